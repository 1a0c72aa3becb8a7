// The symboliser on a whole ELF file: the DWARF sections it finds, the units
// of .debug_info, their line programs and function entries.
#include <cstddef>
#include <cstdint>

#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/line_table.hpp"
#include "debug/dwarf/source_path.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/File.hpp"

namespace {

u64 wordAt(Bytes input, usize at) {
    u64 value = 0;
    for (usize i = 0; i < 8 && at + i < input.len; ++i) value |= u64{input[at + i]} << (8 * i);
    return value;
}

u64 touch(Bytes bytes) {
    u64 sum = 0;
    for (u8 b : bytes) sum += b;
    return sum;
}

// A looked-up position's strings must lie in the sections; writing its path
// reads them all.
u64 usePosition(const Optional<dwarf::SourceLocation>& location) {
    if (!location.present) return 0;
    u8 path[512];
    dwarf::Written written = dwarf::writeSourcePath(location.value, {path, sizeof path});
    if (written.len > sizeof path) __builtin_trap();
    return touch({path, written.len}) + location.value.line + location.value.column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes input{data, size};
    Optional<elf::File> opened = elf::openFile(input);
    if (!opened.present) return 0;

    // The cache on the stack, as the stack-trace printer keeps it.
    dwarf::Abbrev storage[dwarf::abbrev_cache_capacity];
    dwarf::Symbolizer s{dwarf::sectionsOf(opened.value),
                        dwarf::AbbrevTable({storage, dwarf::abbrev_cache_capacity})};

    // Addresses: the entry point, the code sections' starts, middles and
    // ends, and words at the end of the input (which a mutation reaches
    // without moving the file's structures).
    u64 addresses[12] = {};
    usize count = 0;
    addresses[count++] = wordAt(input, 24);  // e_entry
    addresses[count++] = wordAt(input, size >= 8 ? size - 8 : 0);
    addresses[count++] = wordAt(input, size >= 16 ? size - 16 : 0) & 0xffffff;
    for (u64 i = 0; i < opened.value.section_count && i < 4096 && count + 3 <= 12; ++i) {
        Optional<elf::Section> section = elf::sectionAt(opened.value, i);
        if (!section.present || (section.value.flags & 4) == 0) continue;  // SHF_EXECINSTR
        u64 start = section.value.address;
        addresses[count++] = start;
        addresses[count++] = start + section.value.data.len / 2 + 1;
        addresses[count++] = start + section.value.data.len - 1;
    }

    volatile u64 sink = 0;
    u8 name[256];
    for (usize i = 0; i < count; ++i) {
        dwarf::SymbolInfo info = dwarf::symbolize(s, addresses[i], {name, sizeof name});
        sink = sink + usePosition(info.location);
        if (info.name.present) {
            if (info.name.value.len > sizeof name) __builtin_trap();
            sink = sink + touch({name, info.name.value.len});
        }
    }
    sink = sink + usePosition(dwarf::lookupLineInAnyProgram(s.sections, addresses[0]));
    (void)sink;
    return 0;
}
