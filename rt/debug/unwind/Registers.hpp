// The registers of one frame, in DWARF numbering.
#pragma once

#include "builtin/types.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

// gpr[reg::rip] is the frame's instruction pointer. A register whose value is
// not known (a caller-saved one after a call, say) is not `valid`.
struct Registers {
    u64 gpr[reg::count] = {};
    bool valid[reg::count] = {};

    void set(u8 reg, u64 value) {
        gpr[reg] = value;
        valid[reg] = true;
    }
};

}  // namespace unwind
