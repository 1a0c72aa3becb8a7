// Capturing a stack trace: the code addresses of the frames of a stack, from
// the innermost outwards, into an array the caller owns.
//
// Every recorded address but one is a return address, which points just past
// a call: a symboliser should look it up at address - 1 to land on the call
// itself. The exception is the first address of a capture from a signal
// context, which is the interrupted instruction itself and exact. (A frame
// further out that a signal interrupted is recorded as its instruction + 1,
// so that the same "address - 1" rule finds the instruction.)
//
// The walk stops, keeping what it has, at the outermost frame (a return
// address marked undefined, as the process entry does, or a zero one), when
// no way to unwind a frame applies or a read fails, when the array is full,
// or after `max_frames` frames. No memory is allocated and every loop is
// bounded, so malformed call-frame information ends the walk, not the
// process. Reads of saved values are checked against `Options::stack` when
// given; without bounds a corrupt stack can still make a read fault.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/StackReader.hpp"

namespace unwind {

// The most addresses one capture records, and the most frames it visits
// (including the skipped ones).
inline constexpr usize max_frames = 64;
inline constexpr usize max_visited_frames = 256;

struct Options {
    // Whose call-frame information to use: for a static executable, the one
    // module of its program headers (moduleOf).
    Slice<const Module> modules{};
    // The memory saved values may be read from; {0, 0}: not known.
    StackBounds stack{};
    // How many of the innermost frames to leave out.
    usize skip = 0;
};

// Records the stack of the calling thread, starting with the return address
// into the function that called captureFromHere; returns how many addresses
// it wrote to the front of `out`.
[[gnu::noinline]] usize captureFromHere(Slice<usize> out, const Options& options);

// Records the stack that the signal context `ucontext` (a SA_SIGINFO
// handler's third argument) describes, starting with the instruction the
// signal interrupted; returns how many addresses it wrote.
usize captureFromContext(const void* ucontext, Slice<usize> out, const Options& options);

}  // namespace unwind
