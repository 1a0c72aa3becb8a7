// The DWARF expressions of call-frame information.
//
// The subset is what compilers and hand-written signal trampolines emit:
// constants, register-relative values (DW_OP_breg*), stack operations,
// arithmetic, comparisons and branches, and reads of memory (DW_OP_deref,
// DW_OP_deref_size) through the stack reader. Anything else, a stack under- or
// overflow, a division by zero, or a register that is not known, fails.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/Registers.hpp"
#include "debug/unwind/StackReader.hpp"

namespace unwind {

// How many values the expression stack holds, and how many operations one
// evaluation may run (branches can loop).
inline constexpr usize expression_stack_size = 32;
inline constexpr usize expression_step_limit = 1024;

// Evaluates `expression` with `initial` pushed first when `has_initial` (the
// CFA, for DW_CFA_expression and DW_CFA_val_expression); the result is the
// value on top of the stack at the end.
bool evaluate(Bytes expression, const Registers& regs, const StackReader& memory, bool has_initial,
              u64 initial, u64* out);

}  // namespace unwind
