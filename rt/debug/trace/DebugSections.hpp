// The debugging sections of an ELF file as the symboliser reads them, with
// compressed sections expanded.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/elf/File.hpp"

namespace debug {

struct DebugSections {
    dwarf::Sections dwarf;
    Bytes debug_frame;

    // Anonymous mappings holding expanded sections, released by
    // releaseDebugSections.
    static constexpr usize max_expanded = 11;
    MutableBytes expanded[max_expanded];
    usize expanded_count = 0;
};

// The largest expanded size a compressed section may declare: a declared
// size is checked against it before anything is mapped.
inline constexpr u64 max_expanded_section = u64{1} << 30;

// Finds the DWARF sections of `file` and .debug_frame. A section compressed
// with zlib or zstd (SHF_COMPRESSED) is expanded into memory mapped for it;
// one that cannot be expanded (an unknown method, a declared size that is too
// large or not met, malformed data) is left empty, as a missing one is.
void loadDebugSections(const elf::File& file, DebugSections& out);

void releaseDebugSections(DebugSections& sections);

}  // namespace debug
