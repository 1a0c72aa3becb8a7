// Which unit of .debug_info describes the code at an address.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/abbrev.hpp"

namespace dwarf {

// The .debug_info offset of the unit whose range in .debug_aranges holds
// `address`.
Optional<u64> unitOffsetFromAranges(Bytes aranges, u64 address);

// Whether .debug_aranges has a set for the unit at `unit_offset` of
// .debug_info. The walk starts at offset `from` of .debug_aranges (a set's
// start) and wraps around; a set found leaves `from` after it, so that units
// asked about in the order of their sets take one step each.
bool arangesListUnit(Bytes aranges, u64 unit_offset, u64& from);

// Loads the unit that describes `address`: the one .debug_aranges names,
// else the first of the units it leaves out whose root entry's pc pair or
// range list holds it. Leaves the unit's abbreviations in `table`; `root`
// receives its root entry.
bool findUnit(const Sections& sections, AbbrevTable& table, u64 address, Unit& unit, Die& root);

}  // namespace dwarf
