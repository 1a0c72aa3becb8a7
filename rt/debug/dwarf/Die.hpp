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
    FormValue declaration;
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

// readDie in two steps, for walks that need the values of some entries only.
// The first reads the entry's code: `out` receives its offset, tag and
// children flag, and keeps the values it held (of an earlier entry, say);
// `abbrev` receives the abbreviation (with code 0 for a null entry, which has
// no values). The second reads the values into `out`, or passes over them:
// at once when the abbreviation fixes their size.
bool readDieHead(Reader& r, const AbbrevTable& table, Die& out, Abbrev& abbrev);
bool readDieValues(Reader& r, Encoding encoding, const AbbrevTable& table, const Abbrev& abbrev,
                   Die& out);
bool skipDieValues(Reader& r, Encoding encoding, const AbbrevTable& table, const Abbrev& abbrev);

}  // namespace dwarf
