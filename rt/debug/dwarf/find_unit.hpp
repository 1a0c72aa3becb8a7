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

// Loads the unit that describes `address`: the one .debug_aranges names,
// else the first whose root entry's pc pair or range list holds it. Leaves
// the unit's abbreviations in `table`; `root` receives its root entry.
bool findUnit(const Sections& sections, AbbrevTable& table, u64 address, Unit& unit, Die& root);

}  // namespace dwarf
