// A buffered writer on a file descriptor.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"
#include "builtin/Optional.hpp"
#include "builtin/types.hpp"

namespace Io::File {

enum class Mode : u8 {
    // Plain vectored writes at the descriptor's current offset.
    streaming = 0,
    // Vectored writes at `pos`, leaving the descriptor's offset alone.
    positional = 1,
    // As streaming and positional; a reader on the same file may share them.
    streaming_reading = 2,
    positional_reading = 3,
    // Every drain fails.
    failure = 4,
};

struct Writer {
    i32 fd;
    // The system error of the last failed write, kept because the generic
    // writer reports every failure as WriteFailed.
    Optional<Error> write_err;
    Mode mode = Mode::streaming;
    // Bytes written so far; where a positional writer writes next.
    u64 pos = 0;
    // Errors of the send-file, copy-range, file-copy and seek paths.
    Optional<Error> sendfile_err;
    Optional<Error> copy_file_range_err;
    Optional<Error> fcopyfile_err;
    Optional<Error> seek_err;
    Io::Writer interface;
};

// The file writer's operations: drain, send-file, flush, rebase.
extern const Io::Writer::VTable vtable;

// A writer on `fd` in `mode`, with nothing buffered and no buffer lent yet.
constexpr Writer writer(i32 fd, Mode mode) {
    return Writer{.fd = fd,
                  .write_err = {},
                  .mode = mode,
                  .pos = 0,
                  .sendfile_err = {},
                  .copy_file_range_err = {},
                  .fcopyfile_err = {},
                  .seek_err = {},
                  .interface = {.vtable = &vtable, .buffer = {}, .end = 0}};
}

// The file writer whose generic part is `w`.
inline Writer* fromInterface(Io::Writer* w) {
    return reinterpret_cast<Writer*>(reinterpret_cast<u8*>(w) -
                                     __builtin_offsetof(Writer, interface));
}

// What a failed write's error number means; EINTR is retried by the caller.
// Debug build: EFAULT panics, and an error number the run time does not know
// is reported on standard error before it becomes Error::Unexpected.
Error writeError(int errno_value);

}  // namespace Io::File
