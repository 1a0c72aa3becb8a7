// The interpreter of call-frame instructions.
//
// A function's table is built by running its CIE's initial instructions and
// then its FDE's, each advance moving the row's location forward; the row in
// effect at an address is the one reached when the next advance would pass it.
#pragma once

#include "builtin/types.hpp"
#include "debug/unwind/Row.hpp"
#include "debug/unwind/records.hpp"

namespace unwind {

// How deep DW_CFA_remember_state may nest; a deeper program is rejected.
inline constexpr usize max_remembered_rows = 8;

// The row of `fde`'s table in effect at `pc`, which must lie in the FDE's
// range. False when the instructions are malformed, use an opcode not known
// here, or define the CFA by a register that is not tracked (above 16).
bool rowAt(const Fde& fde, u64 pc, Row* out);

}  // namespace unwind
