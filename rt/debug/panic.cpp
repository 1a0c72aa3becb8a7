#include "debug/panic.hpp"

#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/abort.hpp"
#include "debug/trace/TtyConfig.hpp"
#include "debug/trace/stack_trace.hpp"
#include "linux/calls.hpp"
#include "thread/tid.hpp"

namespace debug {

namespace {
// 0 until this thread panics; then a second panic must not try again.
constinit thread_local u8 panic_stage = 0;
Error report(Io::Writer& w, Bytes message, usize first_address) {
    TtyConfig tty = detectTtyConfig();
    if (Error err = w.print<"thread {d} panic: {s}\n">(thread::currentId(), message); failed(err)) {
        return builtin::returnError(err);
    }
    const builtin::StackTrace* trace = builtin::currentTrace();
    if (trace != nullptr && trace->index != 0) {
        // A copy: printing may itself record entries in the live trace.
        builtin::StackTrace entries = *trace;
        if (Error err = w.print<"error return trace:\n">(); failed(err)) {
            return builtin::returnError(err);
        }
        if (Error err = writeErrorReturnTrace(w, tty, entries); failed(err)) {
            return builtin::returnError(err);
        }
        if (Error err = w.print<"stack trace:\n">(); failed(err)) return builtin::returnError(err);
    }
    if (Error err = writeCurrentStackTrace(w, tty, first_address); failed(err)) {
        return builtin::returnError(err);
    }
    if (Error err = w.flush(); failed(err)) return builtin::returnError(err);
    return Error::none;
}

}  // namespace

void panic(Bytes message) {
    panicAt(message, reinterpret_cast<usize>(__builtin_return_address(0)));
}

void panicAt(Bytes message, usize first_address) {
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
    if (failed(report(*w, message, first_address))) {
        // Dropped: the process ends next either way.
        builtin::restoreTraceIndex(trace_index);
    }
    // The lock stays held: no other thread's output should come between the
    // report and the end of the process.
    abort();
}

}  // namespace debug
