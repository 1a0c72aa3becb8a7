// The debug executable's ABI note: built for Linux 6.14.0 (readelf -n shows
// "OS: Linux, ABI: 6.14.0"). Only the debug build compiles this file: the
// optimised object records no target description.
#include "builtin/types.hpp"

namespace start {

namespace {

struct AbiNote {
    u32 name_size;
    u32 desc_size;
    u32 type;
    char name[4];
    u32 desc[4];  // OS (0: Linux), then the kernel's major, minor and patch
};

[[gnu::used, gnu::section(".note.ABI-tag"), gnu::aligned(4)]] constexpr AbiNote abi_note = {
    .name_size = 4, .desc_size = 16, .type = 1, .name = "GNU", .desc = {0, 6, 14, 0}};

}  // namespace

}  // namespace start
