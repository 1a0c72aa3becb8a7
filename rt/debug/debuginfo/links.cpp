#include "debug/debuginfo/links.hpp"

namespace debuginfo {

namespace {

constexpr u32 sht_note = 7;
constexpr u32 pt_note = 4;

// Offsets of the fields read here, in the file header, a section header and
// a program header (System V gABI, ELF64).
constexpr usize file_header_size = 64;
constexpr usize e_phoff = 32;
constexpr usize e_phentsize = 54;
constexpr usize e_phnum = 56;
constexpr usize sh_addralign = 48;
constexpr usize phdr_size = 56;
constexpr usize p_offset = 8;
constexpr usize p_filesz = 32;
constexpr usize p_align = 48;

// Little-endian reads of bytes the caller has checked lie inside.
u64 load(const u8* p, usize size) {
    u64 value = 0;
    for (usize i = 0; i < size; ++i) value |= static_cast<u64>(p[i]) << (8 * i);
    return value;
}

// The bytes [offset, offset + size) of `bytes`, if they lie inside.
Optional<Bytes> range(Bytes bytes, u64 offset, u64 size) {
    if (offset > bytes.len || size > bytes.len - offset) return {};
    return Bytes{bytes.ptr + offset, static_cast<usize>(size)};
}

constexpr u64 alignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Notes are padded to 8 bytes only in a section or segment aligned to 8
// (.note.gnu.property, for instance); everywhere else to 4.
u64 noteAlignment(u64 declared) {
    return declared == 8 ? 8 : 4;
}

bool equals(Bytes a, Bytes b) {
    if (a.len != b.len) return false;
    for (usize i = 0; i < a.len; ++i) {
        if (a.ptr[i] != b.ptr[i]) return false;
    }
    return true;
}

Bytes buildIdInSections(const elf::File& file) {
    for (u64 i = 1; i < file.section_count; ++i) {
        Optional<elf::Section> section = elf::sectionAt(file, i);
        if (!section.present || section.value.type != sht_note || section.value.compressed) {
            continue;
        }
        // openFile checked that the whole section header table lies inside
        // the file.
        const u8* header = file.bytes.ptr + file.section_headers + i * file.section_header_size;
        Bytes id =
            buildIdInNotes(section.value.data, noteAlignment(load(header + sh_addralign, 8)));
        if (!id.empty()) return id;
    }
    return {};
}

// Only the header fields the program headers need are checked: a file without
// section headers (which openFile refuses) can still carry a build id.
Bytes buildIdInSegments(Bytes bytes) {
    constexpr u8 magic[4] = {0x7f, 'E', 'L', 'F'};
    if (bytes.len < file_header_size) return {};
    for (usize i = 0; i < sizeof magic; ++i) {
        if (bytes.ptr[i] != magic[i]) return {};
    }
    // ELFCLASS64, ELFDATA2LSB.
    if (bytes.ptr[4] != 2 || bytes.ptr[5] != 1) return {};
    u64 phoff = load(bytes.ptr + e_phoff, 8);
    u64 entry_size = load(bytes.ptr + e_phentsize, 2);
    u64 count = load(bytes.ptr + e_phnum, 2);
    if (entry_size < phdr_size) return {};
    for (u64 i = 0; i < count; ++i) {
        // phoff is untrusted: i * entry_size is below 2^32, the sum may wrap.
        u64 at = phoff + i * entry_size;
        if (at < phoff) return {};
        Optional<Bytes> header = range(bytes, at, phdr_size);
        if (!header.present) return {};
        const u8* h = header.value.ptr;
        if (load(h, 4) != pt_note) continue;
        Optional<Bytes> notes = range(bytes, load(h + p_offset, 8), load(h + p_filesz, 8));
        if (!notes.present) continue;
        Bytes id = buildIdInNotes(notes.value, noteAlignment(load(h + p_align, 8)));
        if (!id.empty()) return id;
    }
    return {};
}

}  // namespace

Bytes buildIdInNotes(Bytes notes, u64 alignment) {
    constexpr u8 gnu[4] = {'G', 'N', 'U', 0};
    constexpr usize header_size = 12;
    u64 pos = 0;
    while (notes.len - pos >= header_size) {
        const u8* header = notes.ptr + pos;
        u64 name_size = load(header, 4);
        u64 desc_size = load(header + 4, 4);
        u64 type = load(header + 8, 4);
        // Each term is below 2^33 and pos is at most notes.len: no sum wraps.
        u64 name_at = pos + header_size;
        u64 desc_at = alignUp(name_at + name_size, alignment);
        u64 desc_end = desc_at + desc_size;
        if (desc_end > notes.len) return {};
        if (type == nt_gnu_build_id && desc_size != 0 &&
            equals(Bytes{notes.ptr + name_at, static_cast<usize>(name_size)},
                   Bytes{gnu, sizeof gnu})) {
            return Bytes{notes.ptr + desc_at, static_cast<usize>(desc_size)};
        }
        pos = alignUp(desc_end, alignment);
        // The last note's padding may be missing.
        if (pos > notes.len) return {};
    }
    return {};
}

Bytes buildId(Bytes bytes) {
    if (Optional<elf::File> file = elf::openFile(bytes); file.present) {
        Bytes id = buildIdInSections(file.value);
        if (!id.empty()) return id;
    }
    return buildIdInSegments(bytes);
}

Optional<DebugLink> parseDebugLink(Bytes section) {
    usize name_len = 0;
    while (name_len < section.len && section.ptr[name_len] != 0) ++name_len;
    if (name_len == section.len || name_len == 0) return {};
    DebugLink link;
    link.name = Bytes{section.ptr, name_len};
    // The name is looked for in chosen directories: a path of its own would
    // lead the look-up elsewhere.
    for (usize i = 0; i < name_len; ++i) {
        if (link.name.ptr[i] == '/') return {};
    }
    if ((name_len == 1 && link.name.ptr[0] == '.') ||
        (name_len == 2 && link.name.ptr[0] == '.' && link.name.ptr[1] == '.')) {
        return {};
    }
    Optional<Bytes> crc = range(section, alignUp(name_len + 1, 4), 4);
    if (!crc.present) return {};
    link.crc = static_cast<u32>(load(crc.value.ptr, 4));
    return link;
}

Optional<DebugLink> debugLink(const elf::File& file) {
    Optional<elf::Section> section = elf::findSection(file, literalBytes(".gnu_debuglink"));
    if (!section.present || section.value.compressed) return {};
    return parseDebugLink(section.value.data);
}

bool hasDebugInfo(const elf::File& file) {
    Optional<elf::Section> info = elf::findSection(file, literalBytes(".debug_info"));
    return info.present && !info.value.compressed && !info.value.data.empty();
}

}  // namespace debuginfo
