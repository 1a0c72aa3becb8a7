#include "debug/unexpected_errno.hpp"

#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/trace/TtyConfig.hpp"
#include "debug/trace/stack_trace.hpp"

namespace debug {

namespace {
// Set while a report is being written; guarded by the standard-error lock.
constinit bool reporting = false;
}  // namespace

void reportUnexpectedErrno(int errno_value) {
    Progress::stderr_mutex.lock();
    if (reporting) {
        // The report's own write failed in a way this report would describe:
        // saying so again would never end.
        Progress::stderr_mutex.unlock();
        return;
    }
    reporting = true;

    Io::Writer* w = &Progress::stderr_file_writer.interface;
    MutableBytes held_buffer = w->buffer;
    usize held_end = w->end;
    u8 buffer[64];
    w->buffer = {buffer, sizeof buffer};
    w->end = 0;
    usize trace_index = builtin::traceIndex();
    usize caller = reinterpret_cast<usize>(__builtin_return_address(0));
    if (failed(w->print<"unexpected errno: {d}\n">(errno_value)) ||
        failed(writeCurrentStackTrace(*w, detectTtyConfig(), caller)) || failed(w->flush())) {
        // Dropped: a report has no one to report its own failure to.
        builtin::restoreTraceIndex(trace_index);
    }
    w->buffer = held_buffer;
    w->end = held_end;

    reporting = false;
    Progress::stderr_mutex.unlock();
}

}  // namespace debug
