// Moving about the DIE tree of .debug_info: reading an entry by its offset,
// in its own unit, and finding the entries that enclose it.
//
// Entries carry no link to their parents, so the enclosing ones are found by
// walking the unit from its root to the entry, skipping by DW_AT_sibling
// the subtrees that end before it.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/abbrev.hpp"

namespace dwarf {

// Loads into `out` the unit that holds the entry at `offset`: `known` itself
// when it does, else the unit found by walking .debug_info. `table` is left
// holding the abbreviations of the unit found.
bool unitHolding(const Sections& sections, AbbrevTable& table, const Unit& known, u64 offset,
                 Unit& out);

// Reads the entry at `offset` of `unit` (a non-null one).
bool readDieAt(const Sections& sections, AbbrevTable& table, const Unit& unit, u64 offset,
               Die& die);

// How deeply entries may nest for findAncestors (and the function search).
inline constexpr usize max_die_depth = 64;

// The entries that enclose an entry, outermost (the unit's root) first.
// Only the first `count` entries hold anything: the list is scratch space
// on the stack, which is not cleared for each list.
struct Ancestor {
    u64 offset;
    u64 tag;
};
struct AncestorList {
    Ancestor entries[max_die_depth];
    usize count = 0;
};

// Finds the ancestors of the entry at `offset` of `unit`; false when no entry
// starts there, or it is nested deeper than max_die_depth.
bool findAncestors(const Sections& sections, AbbrevTable& table, const Unit& unit, u64 offset,
                   AncestorList& out);

}  // namespace dwarf
