// The generic buffered writer.
//
// A writer is a buffer lent by its user and a table of operations that says
// where the bytes go. Writes copy into the buffer while they fit; when they do
// not, the table's drain takes the buffered bytes together with the new ones.
// Every operation reports one error only, WriteFailed; what went wrong below
// is kept by the implementation (a file writer records the system error).
#pragma once

#include "builtin/Error.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "fmt/FixedString.hpp"
#include "fmt/Options.hpp"
#include "fmt/Template.hpp"

namespace Io {

struct Writer {
    struct VTable {
        // Writes the buffered bytes, then `data` in order with its last slice
        // repeated `splat` times, as far as it can in one go; drops what was
        // written from the front of the buffer and returns how many bytes of
        // `data` (not of the buffer) it took. `data` is never empty.
        Result<usize> (*drain)(Writer* w, Slice<const Bytes> data, usize splat);
        // Copies up to `limit` bytes from descriptor `in_fd` to the writer's
        // destination; returns the count. Error::Unimplemented tells the caller
        // to fall back to reading and writing itself.
        Result<usize> (*sendFile)(Writer* w, int in_fd, u64 limit);
        // Writes out everything that is buffered.
        Error (*flush)(Writer* w);
        // Makes room for `capacity` free bytes after the buffered ones while
        // keeping at least the last `preserve` buffered bytes in the buffer.
        Error (*rebase)(Writer* w, usize preserve, usize capacity);
    };

    const VTable* vtable;
    // The buffer lent to the writer; its first `end` bytes are buffered output.
    MutableBytes buffer;
    usize end = 0;

    // Takes every byte of `bytes`, in order: copied behind the buffered bytes
    // when they all fit, otherwise handed to the drain until all are taken.
    // The copy is inline, so that a piece of known length costs a few moves.
    Error writeAll(Bytes bytes) {
        if (buffer.len - end >= bytes.len) {
            if (bytes.len != 0) __builtin_memcpy(buffer.ptr + end, bytes.ptr, bytes.len);
            end += bytes.len;
            return Error::none;
        }
        return writeAllDraining(bytes);
    }
    // writeAll for bytes that do not all fit behind the buffered ones.
    Error writeAllDraining(Bytes bytes);
    // Writes `byte` `count` times.
    Error splatByteAll(u8 byte, usize count);
    // Writes `bytes` within `width`, filled out with `fill` by `alignment`.
    Error alignBuffer(Bytes bytes, usize width, fmt::Alignment alignment, u8 fill);
    // alignBuffer with the width (else the length of `bytes`), alignment and
    // fill of `options`; the precision has no effect on bytes.
    Error alignBufferOptions(Bytes bytes, fmt::Options options);
    // Writes a number in `base` (10 or 16, lower-case digits) under `options`.
    Error printInt(u64 magnitude, bool negative, u8 base, fmt::Options options);
    // Writes out everything buffered through the table's flush.
    Error flush();

    // Formatted output of `args` by `text` (Io/print.hpp).
    template <fmt::FixedString text, typename... Args>
    Error print(const Args&... args);
    // Writes one value by a specifier (Io/print.hpp).
    template <fmt::SpecifierName specifier, typename T>
    Error printValue(fmt::Options options, const T& value, usize max_depth);
};

// Drain helpers that implementations of the table may share.
namespace writer {
// Flush by draining until nothing is buffered.
Error defaultFlush(Writer* w);
// Rebase by draining until the free room is large enough.
Error defaultRebase(Writer* w, usize preserve, usize capacity);
// sendFile for a writer that has no faster way.
Result<usize> unimplementedSendFile(Writer* w, int in_fd, u64 limit);
}  // namespace writer

}  // namespace Io
