// One step of the walk: from a frame's registers to its caller's.
//
// A frame is unwound by the first of these that applies:
//  1. call-frame information: the FDE that covers the frame's address (the
//     instruction before a return address, since the call may be the last
//     instruction of its function) gives the CFA and the saved registers;
//  2. the signal restorer: a frame whose address is the kernel's rt_sigreturn
//     restorer has the interrupted registers in the context at its stack
//     pointer;
//  3. the frame-pointer chain: the caller's rbp at [rbp] and the return
//     address at [rbp + 8].
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/Registers.hpp"
#include "debug/unwind/StackReader.hpp"

namespace unwind {

struct Frame {
    Registers regs;
    // The address is the instruction itself rather than a return address:
    // the first frame of a signal context, or one a signal interrupted.
    bool exact = false;
};

// The modules whose call-frame information is searched, and the bounds of
// the stack memory that may be read.
struct Walk {
    Slice<const Module> modules{};
    StackBounds stack{};
};

enum class StepResult : u8 {
    caller,  // the frame now holds its caller
    end,     // the frame is the outermost: no return address, or a zero one
    stop,    // nothing more can be said: no rule applies, or a read failed
};

StepResult stepFrame(const Walk& walk, Frame* frame);

}  // namespace unwind
