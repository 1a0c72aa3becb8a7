#include "debug/panic.hpp"

#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/abort.hpp"
#include "linux/calls.hpp"
#include "thread/tid.hpp"

namespace debug {

namespace {
// 0 until this thread panics; then a second panic must not try again.
constinit thread_local u8 panic_stage = 0;
}  // namespace

void panic(Bytes message) {
    if (panic_stage != 0) {
        static constexpr char text[] = "aborting due to recursive panic\n";
        // Nothing is left to report a failure to.
        (void)linux::write(2, text, sizeof text - 1);
        abort();
    }
    panic_stage = 1;

    u8 buffer[256];
    Io::Writer* w = Progress::lockStderrWriter({buffer, sizeof buffer});
    usize trace_index = builtin::traceIndex();
    // Failures of the report's own output are dropped: the process ends next
    // either way.
    if (failed(w->print<"thread {d} panic: {s}\n">(thread::currentId(), message)) ||
        failed(w->flush())) {
        builtin::restoreTraceIndex(trace_index);
    }
    // The lock stays held: no other thread's output should come between the
    // report and the end of the process.
    abort();
}

}  // namespace debug
