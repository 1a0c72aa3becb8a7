// The stack-trace printer's way into an executable's debugging information:
// the sections found in a whole ELF file, compressed ones expanded (zlib and
// zstd), then symbolised at a few addresses, and .debug_frame's records read.
#include <cstddef>
#include <cstdint>

#include "debug/dwarf/source_path.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/File.hpp"
#include "debug/trace/DebugSections.hpp"
#include "debug/unwind/records.hpp"

namespace {

// Builds the value least significant byte first. Bytes past the end count as zero, so any `at` is
// accepted: input 01 02 03 read at 1 gives 0x0302.
u64 wordAt(Bytes input, usize at) {
    u64 value = 0;
    for (usize i = 0; i < 8 && at + i < input.len; ++i) value |= u64{input[at + i]} << (8 * i);
    return value;
}

// Every byte of an expanded or found section is readable.
u64 touch(Bytes bytes) {
    u64 sum = 0;
    for (u8 b : bytes) sum += b;
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes input{data, size};
    Optional<elf::File> opened = elf::openFile(input);
    if (!opened.present) return 0;

    debug::DebugSections sections;
    debug::loadDebugSections(opened.value, sections);
    // The volatile sink keeps the compiler from dropping the sums, and with them the reads.
    volatile u64 sink = touch(sections.dwarf.info) + touch(sections.dwarf.line) +
                        touch(sections.dwarf.abbrev) + touch(sections.debug_frame);

    dwarf::Abbrev storage[dwarf::abbrev_cache_capacity];
    dwarf::Symbolizer s{sections.dwarf,
                        dwarf::AbbrevTable({storage, dwarf::abbrev_cache_capacity})};
    u64 addresses[8] = {};
    usize count = 0;
    addresses[count++] = wordAt(input, 24);  // e_entry
    // An input under eight bytes is read from offset 0, since `size - 8` would wrap around.
    addresses[count++] = wordAt(input, size >= 8 ? size - 8 : 0);
    // Each executable section adds two addresses after the two words above, so three sections fill
    // the array. The 4096 limit bounds the scan whatever count the header claims.
    for (u64 i = 0; i < opened.value.section_count && i < 4096 && count + 2 <= 8; ++i) {
        Optional<elf::Section> section = elf::sectionAt(opened.value, i);
        if (!section.present || (section.value.flags & 4) == 0) continue;  // SHF_EXECINSTR
        addresses[count++] = section.value.address + 1;
        // A section at 0x1000 of 0x300 bytes gives 0x1001 and 0x1100.
        addresses[count++] = section.value.address + section.value.data.len / 3;
    }
    u8 name[256];
    u8 path[512];
    for (usize i = 0; i < count; ++i) {
        dwarf::SymbolInfo info = dwarf::symbolize(s, addresses[i], {name, sizeof name});
        // Reads `name` for the reported length, so a length over 256 would run off the array.
        if (info.name.present) sink = sink + touch({name, info.name.value.len});
        if (info.location.present) {
            dwarf::Written written =
                dwarf::writeSourcePath(info.location.value, {path, sizeof path});
            sink = sink + touch({path, written.len});
        }
    }

    unwind::FrameSection frames{.bytes = sections.debug_frame,
                                .kind = unwind::SectionKind::debug_frame};
    usize offset = 0;
    // The limit of 256 ends the loop whatever record ends are read. A terminator is stepped over,
    // not parsed.
    for (int i = 0; i < 256 && offset < frames.bytes.len; ++i) {
        unwind::Record record;
        if (!unwind::readRecord(frames, offset, &record)) break;
        unwind::Fde fde;
        if (!record.is_cie && !record.terminator) (void)unwind::parseFde(frames, record, &fde);
        offset = record.end;
    }
    (void)sink;
    // Comes last because `frames` still refers to the section bytes; no return lies between
    // loading and here.
    debug::releaseDebugSections(sections);
    return 0;
}
