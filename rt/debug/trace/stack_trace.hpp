// Printing stack traces: capture (debug/unwind), symbolise (debug/dwarf,
// debug/elf) and print, one frame a line:
//
//   {file}:{line}:{column}: 0x{address} in {function} ({executable})
//   {the source line}
//   {a caret under the column}
//
// with "???" for whatever is unknown. The printer allocates nothing; it maps
// the executable and the source files it shows, and unmaps them again.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"
#include "builtin/Slice.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/trace/TtyConfig.hpp"

namespace debug {

// The stack of the calling thread, from the frame whose return address is
// `first_address` outwards (0: from the caller of this function).
Error writeCurrentStackTrace(Io::Writer& w, const TtyConfig& tty, usize first_address);

// The stack a signal interrupted, from the interrupted instruction, given a
// SA_SIGINFO handler's context argument.
Error writeStackTraceFromContext(Io::Writer& w, const TtyConfig& tty, const void* ucontext);

// The entries of an error-return trace, newest last, with a note of the
// entries that found no room.
Error writeErrorReturnTrace(Io::Writer& w, const TtyConfig& tty, const builtin::StackTrace& trace);

}  // namespace debug
