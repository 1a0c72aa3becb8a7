/*
 * Finds the DWARF sections and .debug_frame of an ELF file and hands them out as byte views. An
 * uncompressed section is passed on as the view the lookup gave, without a copy; a compressed one
 * is expanded into its own anonymous mapping, recorded in `out.expanded`. Releasing unmaps those
 * but leaves the views in place, so they must not be read afterwards.
 */
#include "debug/trace/DebugSections.hpp"

#include "debug/compress/zlib.hpp"
#include "debug/compress/zstd.hpp"
#include "linux/calls.hpp"

namespace debug {

namespace {

// Matches the names and the `found` indices in loadDebugSections, and equals max_expanded, so one
// load into an empty table has a slot for each section.
constexpr usize section_count = 11;

// The header in front of a compressed section's data (Elf64_Chdr).
struct CompressionHeader {
    u32 type;
    u32 reserved;
    u64 size;
    u64 align;
};
constexpr u32 elfcompress_zlib = 1;
constexpr u32 elfcompress_zstd = 2;

u64 readU64(const u8* p) {
    u64 v = 0;
    // Little-endian: the last byte is taken first and ends up highest, so 00 10 followed by six
    // zeros gives 0x1000. Going by bytes needs no alignment of `p`.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

u32 readU32(const u8* p) {
    // Widened before shifting, since a byte of 0x80 or more would reach the sign bit of an int.
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// The section's bytes, expanded when compressed; empty when unusable.
Bytes usableBytes(const Optional<elf::Section>& section, DebugSections& out) {
    if (!section.present) return {};
    if (!section.value.compressed) return section.value.data;

    Bytes data = section.value.data;
    if (data.len < sizeof(CompressionHeader)) return {};
    CompressionHeader header{readU32(data.ptr), readU32(data.ptr + 4), readU64(data.ptr + 8),
                             readU64(data.ptr + 16)};
    if (header.type != elfcompress_zlib && header.type != elfcompress_zstd) return {};
    if (header.size == 0 || header.size > max_expanded_section) return {};
    // Checked before mapping, so that each mapping kept has a slot from which it is released.
    if (out.expanded_count == DebugSections::max_expanded) return {};

    long mapped = linux::mmapAnonymous(static_cast<usize>(header.size));
    if (linux::errnoOf(mapped) != 0) return {};
    MutableBytes target{reinterpret_cast<u8*>(mapped), static_cast<usize>(header.size)};
    Bytes payload = data.from(sizeof(CompressionHeader));
    Optional<usize> written = header.type == elfcompress_zlib
                                  ? compress::inflateZlib(payload, target)
                                  : compress::decompressZstd(payload, target);
    // A short result counts as failure too: 4000 bytes written for a declared 4096 are dropped.
    if (!written.present || written.value != target.len) {
        // Unmapping our own fresh mapping cannot fail.
        (void)linux::munmap(target.ptr, target.len);
        return {};
    }
    out.expanded[out.expanded_count++] = target;
    return {target.ptr, target.len};
}

}  // namespace

void loadDebugSections(const elf::File& file, DebugSections& out) {
    // The order is tied to the indices below: .debug_line is entry 3 and is read from found[3].
    const Bytes names[section_count] = {
        literalBytes(".debug_info"),     literalBytes(".debug_abbrev"),
        literalBytes(".debug_str"),      literalBytes(".debug_line"),
        literalBytes(".debug_line_str"), literalBytes(".debug_aranges"),
        literalBytes(".debug_ranges"),   literalBytes(".debug_rnglists"),
        literalBytes(".debug_addr"),     literalBytes(".debug_str_offsets"),
        literalBytes(".debug_frame"),
    };
    // One pass over the section headers finds them all.
    Optional<elf::Section> found[section_count];
    elf::findSections(file, {names, section_count}, {found, section_count});
    out.dwarf.info = usableBytes(found[0], out);
    out.dwarf.abbrev = usableBytes(found[1], out);
    out.dwarf.str = usableBytes(found[2], out);
    out.dwarf.line = usableBytes(found[3], out);
    out.dwarf.line_str = usableBytes(found[4], out);
    out.dwarf.aranges = usableBytes(found[5], out);
    out.dwarf.ranges = usableBytes(found[6], out);
    out.dwarf.rnglists = usableBytes(found[7], out);
    out.dwarf.addr = usableBytes(found[8], out);
    out.dwarf.str_offsets = usableBytes(found[9], out);
    out.debug_frame = usableBytes(found[10], out);
}

void releaseDebugSections(DebugSections& sections) {
    for (usize i = 0; i < sections.expanded_count; ++i) {
        // Unmapping our own mapping cannot fail.
        (void)linux::munmap(sections.expanded[i].ptr, sections.expanded[i].len);
    }
    // A second call then unmaps nothing.
    sections.expanded_count = 0;
}

}  // namespace debug
