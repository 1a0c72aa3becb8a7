// The error-return trace of the debug build.
//
// A thread's trace is a `StackTrace` that its outermost routine owns (the
// start routine, for the main thread) and publishes through `currentTrace()`;
// every routine below reaches it from there, so no routine takes it as an
// argument. Each routine that passes an error up calls `returnError`, which
// records the code address right after that call: read back, the trace is the
// path the error took. The optimised build keeps no trace and `returnError`
// is the identity.
#pragma once

#include "builtin/Error.hpp"
#include "builtin/Slice.hpp"
#include "builtin/build_mode.hpp"
#include "builtin/types.hpp"

namespace builtin {

struct StackTrace {
    // How many entries have been recorded, also those that found no room.
    usize index = 0;
    // Room for the entries; position i holds entry i while i < len.
    Slice<usize> instruction_addresses;
};

// How many entries the start routine's trace has room for.
inline constexpr usize error_trace_room = 32;

#if MARLOBE_DEBUG
// The calling thread's trace, or null when the thread has none.
StackTrace* currentTrace();
// Makes `trace` the calling thread's trace (null: none); returns the old one.
StackTrace* setCurrentTrace(StackTrace* trace);

// Records the return address of this call in the calling thread's trace and
// returns `err`, so that `return returnError(err);` both records and passes up.
[[gnu::noinline]] Error returnError(Error err);

// The trace's `index`, to be put back with `restoreTraceIndex` by a routine
// that drops an error after its clean-up; 0 when the thread has no trace.
usize traceIndex();
void restoreTraceIndex(usize index);
#else
[[gnu::always_inline]] inline Error returnError(Error err) {
    return err;
}
[[gnu::always_inline]] inline usize traceIndex() {
    return 0;
}
[[gnu::always_inline]] inline void restoreTraceIndex(usize) {}
#endif

}  // namespace builtin
