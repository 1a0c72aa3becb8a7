// Formatted output to standard error, for the program and its reports.
#pragma once

#include "Io/Writer.hpp"
#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "builtin/types.hpp"
#include "fmt/FixedString.hpp"

namespace debug {

// Takes the standard-error writer (see Progress::lockStderrWriter).
inline Io::Writer* lockStderrWriter(MutableBytes buffer) {
    return Progress::lockStderrWriter(buffer);
}

// Gives the standard-error writer back (see Progress::unlockStderrWriter).
inline void unlockStderrWriter() {
    Progress::unlockStderrWriter();
}

// Prints `args` by the template `text` to standard error under the
// standard-error lock, through a 64-byte buffer in this call's frame. Errors
// are dropped: nothing leaves the print, and the error-return trace is as it
// was at entry.
template <fmt::FixedString text, typename... Args>
void print(const Args&... args) {
    usize trace_index = builtin::traceIndex();
    u8 buffer[64];
    Io::Writer* w = lockStderrWriter({buffer, sizeof buffer});
    Error err = w->print<text>(args...);
    unlockStderrWriter();
    if (failed(err)) {
        // Dropped, after the release, so that the release still sees the
        // entries of the failed expansion.
        builtin::restoreTraceIndex(trace_index);
    }
}

}  // namespace debug
