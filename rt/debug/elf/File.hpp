// Sections of an ELF64 little-endian x86-64 file held in memory.
//
// The file's bytes are untrusted: every offset and size is checked against
// them, and anything that does not fit (a short file, a section beyond the
// end, an offset whose sum with its size overflows, a bad name index) makes
// the lookup report "not found" rather than read outside the bytes. Returned
// bytes point into the file's bytes and live as long as they do.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace elf {

struct File {
    Bytes bytes;
    // Where the section header table starts, how many entries it has and
    // how long each is; the whole table lies inside `bytes`.
    u64 section_headers = 0;
    u64 section_count = 0;
    u64 section_header_size = 0;
    // The section-name string table; empty when the file has none.
    Bytes section_names;
};

struct Section {
    // The section's bytes in the file; empty for a section that occupies no
    // file space (SHT_NOBITS).
    Bytes data;
    u64 address = 0;
    u64 flags = 0;
    u32 type = 0;
    u32 link = 0;
    u64 entry_size = 0;
    // SHF_COMPRESSED: `data` is a compression header and compressed bytes,
    // which this reader does not expand; callers skip such a section.
    bool compressed = false;
};

// Checks the file header and the section header table.
Optional<File> openFile(Bytes bytes);

// Section `index` of the section header table.
Optional<Section> sectionAt(const File& file, u64 index);

// The first section called `name`.
Optional<Section> findSection(const File& file, Bytes name);

// findSection for several names in one pass over the section header table:
// out[i] receives the first section called names[i], or stays absent. Names
// beyond out.len are not looked for.
void findSections(const File& file, Slice<const Bytes> names, Slice<Optional<Section>> out);

}  // namespace elf
