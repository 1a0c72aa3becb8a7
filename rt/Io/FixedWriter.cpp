/*
 * Keeps output in the caller's memory alone: the generic writer copies bytes in while they fit,
 * and a drain has nowhere to send them, so it fails.
 */
#include "Io/FixedWriter.hpp"

#include "builtin/StackTrace.hpp"

namespace Io {

namespace {

Result<usize> drainFull(Writer*, Slice<const Bytes>, usize) {
    return builtin::returnError(Error::WriteFailed);
}

Error flushNothing(Writer*) {
    return Error::none;
}

// `preserve` is ignored because nothing ever leaves the buffer.
Error rebaseFull(Writer* w, usize, usize capacity) {
    if (w->buffer.len - w->end >= capacity) return Error::none;
    return builtin::returnError(Error::WriteFailed);
}

constexpr Writer::VTable fixed_vtable = {
    .drain = drainFull,
    .sendFile = writer::unimplementedSendFile,
    .flush = flushNothing,
    .rebase = rebaseFull,
};

}  // namespace

FixedWriter::FixedWriter(MutableBytes buffer) : interface {
    .vtable = &fixed_vtable, .buffer = buffer, .end = 0
} {
}

}  // namespace Io
