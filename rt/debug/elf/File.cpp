/*
 * Reads the section header table of an ELF image in memory and hands out sections as slices of it,
 * copying no contents. openFile checks the header and the extent of the table once and records
 * where it lies. The lookups decode one header at a time through readSection from those recorded
 * values, so they need a File that openFile filled in. When it leaves section_names empty, lookups
 * by name find nothing, while sectionAt still works by index.
 */
#include "debug/elf/File.hpp"

#include "debug/dwarf/Reader.hpp"
#include "debug/elf/format.hpp"

namespace elf {

namespace {

using dwarf::Reader;

// The bytes [offset, offset + size) of `bytes`, if they lie inside.
Optional<Bytes> range(Bytes bytes, u64 offset, u64 size) {
    // Comparing size with the room left after offset avoids a sum that could wrap: in 100 bytes,
    // offset 90 with size 20 fails because 20 > 10.
    if (offset > bytes.len || size > bytes.len - offset) return {};
    return Bytes{bytes.ptr + offset, static_cast<usize>(size)};
}

struct RawSection {
    u32 name = 0;
    Section section;
};

// Section header `index`, with its bytes checked against the file.
Optional<RawSection> readSection(Bytes bytes, u64 headers, u64 header_size, u64 index) {
    namespace sh = format::section_header;
    // Callers keep index below a count whose table is known to fit in the bytes, so this
    // arithmetic cannot wrap.
    Reader r(bytes, headers + index * header_size);
    usize start = r.pos;
    RawSection raw;
    raw.name = r.readU32();
    raw.section.type = r.readU32();
    raw.section.flags = r.readU64();
    raw.section.address = r.readU64();
    u64 offset = r.readU64();
    u64 size = r.readU64();
    raw.section.link = r.readU32();
    // Steps over the 56 - (40 + 4) = 12 bytes between sh_link and sh_entsize.
    r.skip(sh::entsize - (sh::link + 4));
    raw.section.entry_size = r.readU64();
    if (r.failed || r.pos - start != sh::size) return {};
    raw.section.compressed = (raw.section.flags & format::shf_compressed) != 0;
    // A section without file space is returned with empty data, and its offset and size go
    // unchecked.
    if (raw.section.type != format::sht_nobits) {
        Optional<Bytes> data = range(bytes, offset, size);
        if (!data.present) return {};
        raw.section.data = data.value;
    }
    return raw;
}

}  // namespace

Optional<File> openFile(Bytes bytes) {
    namespace fh = format::file_header;
    if (bytes.len < fh::size) return {};
    for (usize i = 0; i < sizeof format::magic; ++i) {
        if (bytes[i] != format::magic[i]) return {};
    }
    if (bytes[fh::ident_class] != format::class64 || bytes[fh::ident_data] != format::data_lsb ||
        bytes[fh::ident_version] != format::version_current) {
        return {};
    }
    Reader r(bytes, fh::machine);
    u16 machine = r.readU16();
    u32 version = r.readU32();
    r.seek(fh::shoff);
    u64 shoff = r.readU64();
    r.seek(fh::shentsize);
    u16 shentsize = r.readU16();
    u16 shnum = r.readU16();
    u16 shstrndx = r.readU16();
    if (r.failed || machine != format::machine_x86_64 || version != format::version_current) {
        return {};
    }
    // Longer entries are accepted and stepped over whole. Refusing shorter ones also keeps zero
    // out of the division below.
    if (shoff == 0 || shentsize < format::section_header::size) return {};

    File file;
    file.bytes = bytes;
    file.section_headers = shoff;
    file.section_header_size = shentsize;
    // With more sections than e_shnum can hold, e_shnum is 0 and section 0's
    // sh_size holds the count; likewise sh_link for the name table's index.
    u64 count = shnum;
    u64 names_index = shstrndx;
    if (count == 0 || names_index == format::shn_xindex) {
        if (!range(bytes, shoff, format::section_header::size).present) return {};
        // sh_link directly follows sh_size (32 + 8 = 40), so two reads in a row fetch both.
        Reader first(bytes, shoff + format::section_header::size_field);
        u64 first_size = first.readU64();
        u32 first_link = first.readU32();
        if (first.failed) return {};
        if (count == 0) count = first_size;
        if (names_index == format::shn_xindex) names_index = first_link;
    }
    // The whole table must lie inside the file; a count that large cannot.
    if (count > bytes.len / shentsize || !range(bytes, shoff, count * shentsize).present) {
        return {};
    }
    file.section_count = count;
    // A missing, unreadable or compressed name table does not fail the open.
    if (names_index != format::shn_undef && names_index < count) {
        Optional<RawSection> names = readSection(bytes, shoff, shentsize, names_index);
        if (names.present && !names.value.section.compressed) {
            file.section_names = names.value.section.data;
        }
    }
    return file;
}

Optional<Section> sectionAt(const File& file, u64 index) {
    if (index >= file.section_count) return {};
    Optional<RawSection> raw =
        readSection(file.bytes, file.section_headers, file.section_header_size, index);
    if (!raw.present) return {};
    return raw.value.section;
}

Optional<Section> findSection(const File& file, Bytes name) {
    Optional<Section> found;
    findSections(file, {&name, 1}, {&found, 1});
    return found;
}

void findSections(const File& file, Slice<const Bytes> names, Slice<Optional<Section>> out) {
    usize wanted = names.len < out.len ? names.len : out.len;
    if (file.section_names.empty() || wanted == 0) return;
    usize missing = wanted;
    for (u64 i = 0; i < file.section_count && missing > 0; ++i) {
        Optional<RawSection> raw =
            readSection(file.bytes, file.section_headers, file.section_header_size, i);
        // A malformed header is passed over, so later sections can still be found.
        if (!raw.present) continue;
        dwarf::StringAt candidate = dwarf::stringAt(file.section_names, raw.value.name);
        if (!candidate.ok) continue;
        for (usize k = 0; k < wanted; ++k) {
            // There is no break after a match, so a name listed twice fills both its slots.
            if (!out[k].present && dwarf::equalBytes(candidate.text, names[k])) {
                out[k] = raw.value.section;
                --missing;
            }
        }
    }
}

}  // namespace elf
