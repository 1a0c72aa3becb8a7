// Which unit of .debug_info describes the code at an address.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/abbrev.hpp"

namespace dwarf {

// A set of .debug_aranges: where it starts, and the .debug_info offset of
// the unit it gives the ranges of.
struct ArangesEntry {
    u64 set = 0;
    u64 unit = 0;
};

// The first set of .debug_aranges with a range that holds `address`.
Optional<ArangesEntry> arangesEntryOf(Bytes aranges, u64 address);

// The .debug_info offset of the unit whose range in .debug_aranges holds
// `address`.
Optional<u64> unitOffsetFromAranges(Bytes aranges, u64 address);

// Whether the set `entry` names has a range that holds `address`.
bool arangesSetHolds(Bytes aranges, ArangesEntry entry, u64 address);

// Whether .debug_aranges has a set for the unit at `unit_offset` of
// .debug_info. The walk starts at offset `from` of .debug_aranges (a set's
// start) and wraps around; a set found leaves `from` after it, so that units
// asked about in the order of their sets take one step each.
bool arangesListUnit(Bytes aranges, u64 unit_offset, u64& from);

// Loads the unit that describes `address`: the one .debug_aranges names,
// else the first of the units it leaves out whose root entry's pc pair or
// range list holds it. Leaves the unit's abbreviations in `table`; `root`
// receives its root entry and `listed_in`, when given, the set that named
// the unit (none when the unit was found by its root).
bool findUnit(const Sections& sections, AbbrevTable& table, u64 address, Unit& unit, Die& root,
              Optional<ArangesEntry>* listed_in = nullptr);

}  // namespace dwarf
