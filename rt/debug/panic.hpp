// The debug build's panic: report a broken invariant and end the process.
#pragma once

#include "builtin/Slice.hpp"

namespace debug {

// Prints "thread {id} panic: {message}\n" to standard error, taking the
// standard-error lock again if this thread already holds it, then the
// thread's error-return trace when it holds entries, then the stack trace
// from the caller of panic, and aborts. A panic raised while this thread is
// already panicking writes "aborting due to recursive panic\n" straight to
// descriptor 2 instead.
[[noreturn, gnu::noinline]] void panic(Bytes message);

// As panic, with the stack trace starting at the frame that returns to
// `first_address` (for handlers that report on behalf of their caller).
[[noreturn]] void panicAt(Bytes message, usize first_address);

}  // namespace debug
