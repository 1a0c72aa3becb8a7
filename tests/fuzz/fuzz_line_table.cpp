// The line-program decoder on its own: the input is .debug_line, every other
// section empty (so forms that point into .debug_str or .debug_line_str
// find nothing).
#include <cstddef>
#include <cstdint>

#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/line_table.hpp"
#include "debug/dwarf/source_path.hpp"

namespace {

u64 use(const Optional<dwarf::SourceLocation>& location) {
    if (!location.present) return 0;
    u8 path[512];
    dwarf::Written written = dwarf::writeSourcePath(location.value, {path, sizeof path});
    u64 sum = location.value.line;
    for (usize i = 0; i < written.len; ++i) sum += path[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dwarf::Sections sections{};
    sections.line = {data, size};
    static const u8 comp_dir[] = {'/', 'w', 'o', 'r', 'k'};
    // Addresses a line program of a small static executable covers, and the
    // extremes.
    static const u64 addresses[] = {0,        1,        0x401000, 0x401100, 0x401fff,
                                    0x410000, 0x420000, 0x1000,   ~u64{0}};
    volatile u64 sink = 0;
    for (u64 address : addresses) {
        sink = sink + use(dwarf::lookupLineInAnyProgram(sections, address));
        sink = sink + use(dwarf::lookupLine(sections, 0, {comp_dir, sizeof comp_dir}, address));
    }
    // A program at an offset the input names in its last bytes.
    if (size >= 2) {
        u64 offset = data[size - 1] | (u64{data[size - 2]} << 8);
        sink = sink + use(dwarf::lookupLine(sections, offset, {}, 0x401000));
    }
    (void)sink;
    return 0;
}
