// Which code an entry covers: DW_AT_low_pc with DW_AT_high_pc, or DW_AT_ranges
// (a DWARF 4 list in .debug_ranges, a DWARF 5 one in .debug_rnglists).
#pragma once

#include "builtin/types.hpp"
#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/Unit.hpp"

namespace dwarf {

// True when `address` lies in the code of `die`, an entry of `unit`. An entry
// with neither a pc pair nor a range list covers nothing.
bool dieContains(const Sections& sections, const Unit& unit, const Die& die, u64 address);

// True when `address` lies in one of the ranges of the list that the
// DW_AT_ranges value `ranges` of an entry of `unit` names.
bool rangeListContains(const Sections& sections, const Unit& unit, const FormValue& ranges,
                       u64 address);

}  // namespace dwarf
