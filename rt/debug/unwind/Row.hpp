// One row of the call-frame table: how to find the canonical frame address
// (CFA, the caller's stack pointer before the call) and, for each register,
// where the caller's value is.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

enum class RuleKind : u8 {
    // No instruction named the register: the callee left it as it was, except
    // for the stack pointer, which is the CFA, and the return address, which
    // is unknown.
    unspecified,
    undefined,       // no value: for the return address, the end of the stack
    same_value,      // as in the callee
    offset,          // saved at CFA + offset
    val_offset,      // is CFA + offset
    in_register,     // is in register `reg` of the callee
    expression,      // saved at the address the expression computes from CFA
    val_expression,  // is the value the expression computes from CFA
    unsupported,     // held in a register the unwinder does not track
};

struct Rule {
    RuleKind kind = RuleKind::unspecified;
    u8 reg = 0;
    i64 offset = 0;
    Bytes expression{};
};

struct CfaRule {
    // CFA = register + offset, or the value of an expression.
    bool is_expression = false;
    u8 reg = 0;
    i64 offset = 0;
    Bytes expression{};
};

struct Row {
    CfaRule cfa;
    Rule rules[reg::count];
};

}  // namespace unwind
