// The debug build's panic: report a broken invariant and end the process.
#pragma once

#include "builtin/Slice.hpp"

namespace debug {

// Prints "thread {id} panic: {message}\n" to standard error, taking the
// standard-error lock again if this thread already holds it, and aborts. A
// panic raised while this thread is already panicking writes
// "aborting due to recursive panic\n" straight to descriptor 2 instead.
[[noreturn]] void panic(Bytes message);

template <usize N>
[[noreturn]] inline void panic(const char (&message)[N]) {
    panic(literalBytes(message));
}

}  // namespace debug
