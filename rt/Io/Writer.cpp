/*
 * Moves bytes into the lent buffer and, when room runs out, through the table's drain. The text
 * helpers build on one another: printInt makes the digits, alignBufferOptions settles the width,
 * alignBuffer orders text and padding, and writeAll and splatByteAll store them. The default flush
 * and rebase empty the buffer by handing drain a single empty slice and watching `end`.
 */
#include "Io/Writer.hpp"

#include "builtin/StackTrace.hpp"
#include "builtin/safety.hpp"

using builtin::returnError;

namespace Io {

namespace {
usize min(usize a, usize b) {
    return a < b ? a : b;
}
}  // namespace

// The fit is tested again after each drain, since even one that took none of `bytes` may have
// freed room. With a buffer of 8 holding 6, 5 new bytes do not fit; if the drain writes 8 in all,
// it took 2 of them, and the last 3 are buffered.
Error Writer::writeAllDraining(Bytes bytes) {
    for (;;) {
        if (buffer.len - end >= bytes.len) {
            if (bytes.len != 0) __builtin_memcpy(buffer.ptr + end, bytes.ptr, bytes.len);
            end += bytes.len;
            return Error::none;
        }
        const Bytes data[1] = {bytes};
        Result<usize> taken = vtable->drain(this, {data, 1}, 1);
        if (failed(taken.err)) return returnError(taken.err);
        bytes = bytes.from(taken.value);
    }
}

Error Writer::splatByteAll(u8 byte, usize count) {
    while (count != 0) {
        usize room = buffer.len - end;
        // Free room is filled first, so a drain is asked only for the rest: with room for 3 and a
        // count of 10, it is offered 7 repeats.
        if (room != 0) {
            usize n = min(room, count);
            __builtin_memset(buffer.ptr + end, byte, n);
            end += n;
            count -= n;
            continue;
        }
        const Bytes pattern[1] = {{&byte, 1}};
        Result<usize> taken = vtable->drain(this, {pattern, 1}, count);
        if (failed(taken.err)) return returnError(taken.err);
        // Debug build: a drain that claims more than it was handed panics here
        // instead of sending this loop round forever.
        count = builtin::subChecked(count, taken.value);
    }
    return Error::none;
}

Error Writer::alignBuffer(Bytes bytes, usize width, fmt::Alignment alignment, u8 fill) {
    if (bytes.len >= width) {
        if (Error err = writeAll(bytes); failed(err)) return returnError(err);
        return Error::none;
    }
    // The early return above keeps this from wrapping. Centring 7 bytes in a width of 10 gives 3
    // fill bytes, 1 before and 2 after.
    usize padding = width - bytes.len;
    switch (alignment) {
        case fmt::Alignment::left:
            if (Error err = writeAll(bytes); failed(err)) return returnError(err);
            if (Error err = splatByteAll(fill, padding); failed(err)) return returnError(err);
            break;
        case fmt::Alignment::center: {
            // An odd padding puts the extra fill byte after the bytes.
            usize before = padding / 2;
            if (Error err = splatByteAll(fill, before); failed(err)) return returnError(err);
            if (Error err = writeAll(bytes); failed(err)) return returnError(err);
            if (Error err = splatByteAll(fill, padding - before); failed(err)) {
                return returnError(err);
            }
            break;
        }
        case fmt::Alignment::right:
            if (Error err = splatByteAll(fill, padding); failed(err)) return returnError(err);
            if (Error err = writeAll(bytes); failed(err)) return returnError(err);
            break;
    }
    return Error::none;
}

Error Writer::alignBufferOptions(Bytes bytes, fmt::Options options) {
    usize width = options.width.present ? options.width.value : bytes.len;
    if (Error err = alignBuffer(bytes, width, options.alignment, options.fill); failed(err)) {
        return returnError(err);
    }
    return Error::none;
}

// The base must not be small: base 2 could need 64 digits and overrun the array. The sign is part
// of the padded text, so -42 right-aligned in width 5 with fill '0' comes out as "00-42".
Error Writer::printInt(u64 magnitude, bool negative, u8 base, fmt::Options options) {
    // 20 decimal digits hold any u64, and one more byte the sign.
    u8 digits[24];
    usize start = sizeof digits;
    // Remainders give the lowest digit first, so the array fills from its end; the body runs at
    // least once, so that zero prints "0".
    do {
        u8 digit = static_cast<u8>(magnitude % base);
        digits[--start] = static_cast<u8>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) digits[--start] = '-';
    Bytes text{digits + start, sizeof digits - start};
    if (Error err = alignBufferOptions(text, options); failed(err)) return returnError(err);
    return Error::none;
}

Error Writer::flush() {
    if (Error err = vtable->flush(this); failed(err)) return returnError(err);
    return Error::none;
}

namespace writer {

// One drain may write only part, hence the loop; on an error the bytes not written stay buffered.
Error defaultFlush(Writer* w) {
    while (w->end != 0) {
        const Bytes nothing[1] = {};
        Result<usize> taken = w->vtable->drain(w, {nothing, 1}, 1);
        if (failed(taken.err)) return returnError(taken.err);
    }
    return Error::none;
}

Error defaultRebase(Writer* w, usize preserve, usize capacity) {
    if (preserve > w->end) preserve = w->end;
    // Compared by subtraction, because `preserve` + `capacity` could overflow.
    if (capacity > w->buffer.len || preserve > w->buffer.len - capacity) {
        return returnError(Error::WriteFailed);
    }
    while (w->buffer.len - w->end < capacity) {
        // Drain only the bytes in front of the preserved tail, then move the
        // tail down behind whatever the drain could not write.
        usize head = w->end - preserve;
        // Lowering `end` hides the tail from the drain, which must leave bytes past `end` alone.
        // With 90 of 100 bytes used, 20 preserved and 50 wanted, the drain sees 70; if it writes
        // 40, the tail moves from 70 to 30 and `end` becomes 50.
        w->end = head;
        const Bytes nothing[1] = {};
        Result<usize> taken = w->vtable->drain(w, {nothing, 1}, 1);
        if (failed(taken.err)) {
            // Counts the tail again, so that a failed drain loses no buffered bytes.
            w->end = head + preserve;
            return returnError(taken.err);
        }
        if (preserve != 0 && w->end != head) {
            __builtin_memmove(w->buffer.ptr + w->end, w->buffer.ptr + head, preserve);
        }
        w->end += preserve;
    }
    return Error::none;
}

Result<usize> unimplementedSendFile(Writer*, int, u64) {
    return returnError(Error::Unimplemented);
}

}  // namespace writer

}  // namespace Io
