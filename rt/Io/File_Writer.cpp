/*
 * Sends a generic writer's output to a file descriptor with vectored writes. The table at the end
 * routes the writer's operations; drain finds the file state around the generic part, gathers
 * buffered and new bytes into one system call, then settles how much of each was written. Flush
 * and rebase use the generic defaults, which come back through drain. A failing call leaves its
 * translated error in `write_err`, while the caller sees only WriteFailed.
 */
#include "Io/File_Writer.hpp"

#include "builtin/StackTrace.hpp"
#include "builtin/build_mode.hpp"
#include "builtin/safety.hpp"
#include "debug/panic.hpp"
#include "debug/unexpected_errno.hpp"
#include "linux/calls.hpp"
#include "linux/numbers.hpp"

using builtin::returnError;

namespace Io::File {

namespace {

// A vectored write takes at most this many pieces in one call.
constexpr int max_pieces = 16;

// `w` must be the `interface` member of a file Writer, since the step back to the whole object
// relies on it. One call may take less than it was given, and the result counts bytes of `data`
// only, so 0 can still mean that buffered bytes went out.
Result<usize> drain(Io::Writer* w, Slice<const Bytes> data, usize splat) {
    Writer* file = fromInterface(w);
    if (file->mode == Mode::failure) return returnError(Error::WriteFailed);

    linux::iovec pieces[max_pieces];
    int count = 0;
    if (w->end != 0) pieces[count++] = {w->buffer.ptr, w->end};
    usize i = 0;
    for (; i + 1 < data.len && count < max_pieces; ++i) {
        // Empty slices are skipped so that they use up none of the pieces.
        if (data[i].len != 0) pieces[count++] = {data[i].ptr, data[i].len};
    }
    // The repeated last slice goes only behind all the others, never in
    // place of one that found no room.
    if (i + 1 == data.len) {
        const Bytes& pattern = data[i];
        // With bytes buffered, no other slices, a one-byte pattern and a splat of 100, 15 copies
        // fit; the caller has to ask again for the other 85.
        for (usize s = 0; s < splat && count < max_pieces && pattern.len != 0; ++s) {
            pieces[count++] = {pattern.ptr, pattern.len};
        }
    }
    if (count == 0) return usize{0};

    long ret;
    for (;;) {
        if (file->mode == Mode::positional || file->mode == Mode::positional_reading) {
            ret = linux::pwritev(file->fd, pieces, count, file->pos);
        } else {
            ret = linux::writev(file->fd, pieces, count);
        }
        // An interrupted call wrote nothing, so the same pieces can go again.
        if (linux::errnoOf(ret) != linux::err::INTR) break;
    }
    if (int errno_value = linux::errnoOf(ret); errno_value != 0) {
        // Buffer and `pos` are still untouched here, so the buffered bytes stay buffered after a
        // failure.
        file->write_err = writeError(errno_value);
        return returnError(Error::WriteFailed);
    }

    usize written = static_cast<usize>(ret);
    file->pos = builtin::addChecked(file->pos, u64{written});
    // With 10 bytes buffered and 5 new ones, a result of 4 keeps 6 buffered and returns 0; a
    // result of 12 empties the buffer and returns 2.
    if (written < w->end) {
        // Keep what the call did not take at the front of the buffer.
        __builtin_memmove(w->buffer.ptr, w->buffer.ptr + written, w->end - written);
        w->end -= written;
        return usize{0};
    }
    written -= w->end;
    w->end = 0;
    return written;
}

}  // namespace

Error writeError(int errno_value) {
    namespace e = linux::err;
    switch (errno_value) {
        case e::INVAL:
            return Error::InvalidArgument;
        case e::AGAIN:
            return Error::WouldBlock;
        case e::BADF:
            return Error::NotOpenForWriting;
        case e::DESTADDRREQ:
            return Error::DestinationAddressRequired;
        case e::DQUOT:
            return Error::DiskQuota;
        case e::FBIG:
            return Error::FileTooBig;
        case e::IO:
            return Error::InputOutput;
        case e::NOSPC:
            return Error::NoSpaceLeft;
        case e::PERM:
            return Error::PermissionDenied;
        case e::ACCES:
            return Error::AccessDenied;
        case e::PIPE:
            return Error::BrokenPipe;
        case e::CONNRESET:
            return Error::ConnectionResetByPeer;
        case e::BUSY:
            return Error::DeviceBusy;
        case e::NXIO:
            return Error::NoDevice;
        case e::MSGSIZE:
            return Error::MessageTooBig;
        case e::NOBUFS:
        case e::NOMEM:
            return Error::SystemResources;
        case e::SRCH:
            return Error::ProcessNotFound;
        case e::FAULT:
            // The buffers handed to a write are the writer's own: a bad address
            // among them is a fault of the program, not of the file.
            if constexpr (builtin::debug_build) {
                debug::panic(
                    literalBytes("invalid buffer address handed to a vectored write (EFAULT)"));
            }
            return Error::Unexpected;
        default:
            if constexpr (builtin::debug_build) debug::reportUnexpectedErrno(errno_value);
            return Error::Unexpected;
    }
}

const Io::Writer::VTable vtable = {
    .drain = drain,
    .sendFile = Io::writer::unimplementedSendFile,
    .flush = Io::writer::defaultFlush,
    .rebase = Io::writer::defaultRebase,
};

}  // namespace Io::File
