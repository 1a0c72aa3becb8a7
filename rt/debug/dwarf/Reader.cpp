/*
 * Decodes variable-length integers, byte runs, strings and unit lengths by advancing one shared
 * position. Input that is cut short or invalid sets the failed flag and yields zero or an empty
 * result, so callers can test the flag after a read.
 */
#include "debug/dwarf/Reader.hpp"

namespace dwarf {

u64 Reader::readLongUleb() {
    u64 value = 0;
    for (unsigned shift = 0; !failed; shift += 7) {
        u8 byte = readU8();
        if (failed) break;
        u64 bits = byte & 0x7f;
        // The tenth byte holds bit 63 only; anything more does not fit.
        if (shift == 63 && bits > 1) break;
        // Groups arrive lowest first: e5 8e 26 gives 101 + (14 << 7) + (38 << 14) = 624485.
        value |= bits << shift;
        if ((byte & 0x80) == 0) return value;
        if (shift == 63) break;
    }
    failed = true;
    return 0;
}

i64 Reader::readLongSleb() {
    u64 value = 0;
    for (unsigned shift = 0; !failed; shift += 7) {
        u8 byte = readU8();
        if (failed) break;
        u64 bits = byte & 0x7f;
        if (shift == 63) {
            // Bit 63 and the sign extension above it: all zeros or all ones.
            if ((byte & 0x80) != 0 || (bits != 0 && bits != 0x7f)) break;
            value |= bits << 63;
            return static_cast<i64>(value);
        }
        value |= bits << shift;
        if ((byte & 0x80) == 0) {
            // Bit 6 of the last byte is the sign, copied into all higher bits: 80 7f gives 0x3f80,
            // then -128.
            if ((bits & 0x40) != 0 && shift + 7 < 64) value |= ~u64{0} << (shift + 7);
            return static_cast<i64>(value);
        }
    }
    failed = true;
    return 0;
}

Bytes Reader::readBytes(u64 count) {
    // Checked on the full 64-bit count, before the casts and the pointer arithmetic.
    if (!fits(count)) {
        failed = true;
        return {};
    }
    Bytes out{bytes.ptr + pos, static_cast<usize>(count)};
    pos += static_cast<usize>(count);
    return out;
}

Bytes Reader::readString() {
    if (failed) return {};
    // pos <= len holds for a reader that has not failed.
    for (usize end = pos; end < bytes.len; ++end) {
        if (bytes.ptr[end] == 0) {
            Bytes out{bytes.ptr + pos, end - pos};
            // Steps past the terminator, which the returned bytes leave out.
            pos = end + 1;
            return out;
        }
    }
    failed = true;
    return {};
}

InitialLength Reader::readInitialLength() {
    u32 length = readU32();
    // Values from 0xfffffff0 to 0xfffffffe are reserved and fail; 0xffffffff announces a 64-bit
    // length.
    if (length < 0xfffffff0u) return {length, false};
    if (length == 0xffffffffu) return {readU64(), true};
    failed = true;
    return {};
}

StringAt stringAt(Bytes section, u64 offset) {
    Reader r(section, offset);
    Bytes text = r.readString();
    // The flag separates a present but empty string from a failed read.
    if (r.failed) return {};
    return {text, true};
}

}  // namespace dwarf
