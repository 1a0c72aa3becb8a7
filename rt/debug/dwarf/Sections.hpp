// The DWARF sections of one executable, as bytes.
//
// A section the file lacks is empty; every lookup treats an empty section as
// "no such information" and falls back where it can (.debug_aranges to the
// units' own ranges, for instance).
#pragma once

#include "builtin/Slice.hpp"
#include "debug/elf/File.hpp"

namespace dwarf {

struct Sections {
    Bytes info;         // .debug_info
    Bytes abbrev;       // .debug_abbrev
    Bytes str;          // .debug_str
    Bytes line;         // .debug_line
    Bytes line_str;     // .debug_line_str
    Bytes aranges;      // .debug_aranges
    Bytes ranges;       // .debug_ranges (DWARF 4)
    Bytes rnglists;     // .debug_rnglists (DWARF 5)
    Bytes addr;         // .debug_addr
    Bytes str_offsets;  // .debug_str_offsets
};

// The DWARF sections of `file`; missing and compressed ones are left empty.
Sections sectionsOf(const elf::File& file);

}  // namespace dwarf
