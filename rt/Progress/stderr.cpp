#include "Progress/stderr.hpp"

#include "builtin/StackTrace.hpp"

namespace Progress {

constinit thread::RecursiveMutex stderr_mutex{};
constinit Io::File::Writer stderr_file_writer = Io::File::writer(2, Io::File::Mode::streaming);

Io::Writer* lockStderrWriter(MutableBytes buffer) {
    stderr_mutex.lock();
    Io::Writer* w = &stderr_file_writer.interface;
    usize trace_index = builtin::traceIndex();
    if (failed(w->flush())) {
        // Dropped: the take never fails. The trace forgets the entries the
        // failed flush recorded, and the bytes that could not be written are
        // discarded: left counted, they would be read from the new buffer,
        // which does not hold them.
        builtin::restoreTraceIndex(trace_index);
        w->end = 0;
    }
    w->buffer = buffer;
    return w;
}

void unlockStderrWriter() {
    Io::Writer* w = &stderr_file_writer.interface;
    usize trace_index = builtin::traceIndex();
    if (failed(w->flush())) {
        // Dropped: the release never fails, and the unwritten bytes are
        // discarded below with the rest of the buffer.
        builtin::restoreTraceIndex(trace_index);
    }
    // Never leave the writer pointing into the lender's buffer once the lock
    // is released.
    w->end = 0;
    w->buffer = {};
    stderr_mutex.unlock();
}

}  // namespace Progress
