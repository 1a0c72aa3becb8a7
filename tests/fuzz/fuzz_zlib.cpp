// The zlib decoder on arbitrary streams.
//
// Each stream is decoded into a 1 MiB buffer, and again into a buffer of just
// the size decoded (which must give the same bytes) and one byte shorter
// (which must fail): the short buffers are allocations of their own, so the
// address sanitizer sees a write past them. When the system's zlib is there
// (FUZZ_REFERENCE_ZLIB), its inflate is the reference: a stream it decodes
// whole must decode to the same bytes here, and one accepted here must be
// one it accepts, with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/compress/zlib.hpp"

#if FUZZ_REFERENCE_ZLIB
#include "zlib_reference.hpp"
#endif

namespace {

constexpr usize max_output = usize{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<u8> buffer(max_output);
    Bytes input{data, size};
    Optional<usize> full = compress::inflateZlib(input, {buffer.data(), max_output});
    if (full.present && full.value > max_output) __builtin_trap();

#if FUZZ_REFERENCE_ZLIB
    static std::vector<u8> expected(max_output);
    ReferenceResult ref = referenceInflate(data, size, expected.data(), max_output);
    if (ref.ended && ref.consumed_all && !full.present) __builtin_trap();
    if (full.present) {
        if (!ref.ended || ref.len != full.value) __builtin_trap();
        if (std::memcmp(expected.data(), buffer.data(), full.value) != 0) __builtin_trap();
    }
#endif

    if (!full.present) return 0;
    std::vector<u8> exact(full.value);
    Optional<usize> again = compress::inflateZlib(input, {exact.data(), exact.size()});
    if (!again.present || again.value != full.value) __builtin_trap();
    if (full.value == 0) return 0;
    if (std::memcmp(exact.data(), buffer.data(), full.value) != 0) __builtin_trap();
    std::vector<u8> short_by_one(full.value - 1);
    if (compress::inflateZlib(input, {short_by_one.data(), short_by_one.size()}).present) {
        __builtin_trap();
    }
    return 0;
}
