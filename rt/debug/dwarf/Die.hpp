// Reading one debugging information entry (DIE) of .debug_info.
//
// An entry is read whole, since the next one starts after its last value;
// of its attributes, only those the symboliser uses are kept.
#pragma once

#include "builtin/types.hpp"
#include "debug/dwarf/Reader.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/form.hpp"

namespace dwarf {

struct Die {
    // Offset of the entry in .debug_info.
    u64 offset = 0;
    // 0 for a null entry, which ends a list of siblings.
    u64 tag = 0;
    bool has_children = false;

    FormValue name;
    FormValue low_pc;
    FormValue high_pc;
    FormValue ranges;
    FormValue specification;
    FormValue abstract_origin;
    FormValue sibling;
    // Attributes of a unit's root entry.
    FormValue stmt_list;
    FormValue comp_dir;
    FormValue str_offsets_base;
    FormValue addr_base;
    FormValue rnglists_base;
};

// Reads the entry at the position of `r` (a reader over .debug_info) with the
// abbreviations of `table`, which must be its unit's. False when the entry is
// malformed: a code the table lacks, an unknown form, or a value that does not
// fit inside `r`.
bool readDie(Reader& r, Encoding encoding, const AbbrevTable& table, Die& out);

}  // namespace dwarf
