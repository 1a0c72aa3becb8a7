// A bounds-checked cursor over bytes, for the ELF and DWARF parsers.
//
// Every read checks that its bytes lie inside the input. A read that does not
// fit sets `failed`, yields 0 (or empty bytes) and leaves the position where it
// was; once failed, every later read yields 0 as well. A parser therefore reads
// a whole record without checking each field and looks at `failed` once, at
// the end of the record or unit, before it believes any of the values.
//
// Integers are little-endian. LEB128 numbers must fit 64 bits: at most ten
// bytes, the tenth carrying nothing beyond bit 63; longer encodings fail.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace dwarf {

// A unit's "initial length": how many bytes follow the length field, and
// whether the unit is 64-bit DWARF (8-byte section offsets) or 32-bit.
struct InitialLength {
    u64 length = 0;
    bool is64 = false;
};

struct Reader {
    Bytes bytes;
    usize pos = 0;
    bool failed = false;

    constexpr Reader() = default;
    // A cursor at `at` of `input`; one beyond the end has already failed.
    constexpr explicit Reader(Bytes input, u64 at = 0) : bytes(input) { seek(at); }

    // Bytes left after the position (0 once failed).
    constexpr usize remaining() const { return failed ? 0 : bytes.len - pos; }
    constexpr bool atEnd() const { return remaining() == 0; }
    // True when `count` more bytes can be read.
    constexpr bool fits(u64 count) const { return !failed && count <= bytes.len - pos; }
    constexpr void fail() { failed = true; }

    // Moves to `at`; a position beyond the end fails.
    constexpr void seek(u64 at) {
        if (failed || at > bytes.len) {
            failed = true;
            return;
        }
        pos = static_cast<usize>(at);
    }
    constexpr void skip(u64 count) {
        if (!fits(count)) {
            failed = true;
            return;
        }
        pos += static_cast<usize>(count);
    }

    // The reads the parsers make for every entry and row are defined here,
    // so that they inline: the bounds check once, then plain loads.
    u8 readU8() {
        if (!fits(1)) {
            failed = true;
            return 0;
        }
        return bytes.ptr[pos++];
    }
    // An unsigned little-endian number of `size` bytes, 1 to 8.
    u64 readUnsigned(u64 size) {
        switch (size) {
            case 1:
                return readFixed<1>();
            case 2:
                return readFixed<2>();
            case 4:
                return readFixed<4>();
            case 8:
                return readFixed<8>();
            default:
                break;
        }
        if (size == 0 || size > 8 || !fits(size)) {
            failed = true;
            return 0;
        }
        const u8* at = bytes.ptr + pos;
        u64 value = 0;
        for (u64 i = 0; i < size; ++i) value |= static_cast<u64>(at[i]) << (8 * i);
        pos += static_cast<usize>(size);
        return value;
    }
    u16 readU16() { return static_cast<u16>(readFixed<2>()); }
    u32 readU32() { return static_cast<u32>(readFixed<4>()); }
    u64 readU64() { return readFixed<8>(); }
    // A target address of `size` bytes (1, 2, 4 or 8); other sizes fail.
    u64 readAddress(u64 size) {
        switch (size) {
            case 1:
                return readFixed<1>();
            case 2:
                return readFixed<2>();
            case 4:
                return readFixed<4>();
            case 8:
                return readFixed<8>();
            default:
                failed = true;
                return 0;
        }
    }
    // A section offset: 8 bytes in 64-bit DWARF, else 4.
    u64 readOffset(bool is64) { return is64 ? readU64() : readU32(); }
    // Most LEB128 numbers (codes, forms, attribute names, small constants)
    // take one byte.
    u64 readUleb() {
        if (fits(1) && bytes.ptr[pos] < 0x80) return bytes.ptr[pos++];
        return readLongUleb();
    }
    i64 readSleb() {
        if (fits(1) && bytes.ptr[pos] < 0x80) {
            u8 byte = bytes.ptr[pos++];
            // Bit 6 is the sign.
            return (byte & 0x40) != 0 ? static_cast<i64>(byte) - 0x80 : byte;
        }
        return readLongSleb();
    }
    // The next `count` bytes.
    Bytes readBytes(u64 count);
    // The bytes up to the next zero byte, which is consumed but not returned;
    // no zero byte before the end fails.
    Bytes readString();
    // A 32-bit length, or 0xffffffff and a 64-bit one; the reserved values
    // 0xfffffff0 to 0xfffffffe fail.
    InitialLength readInitialLength();

  private:
    // A little-endian number of a size known here: one load, the host being
    // little-endian too.
    template <usize size>
    u64 readFixed() {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
        if (!fits(size)) {
            failed = true;
            return 0;
        }
        u64 value = 0;
        __builtin_memcpy(&value, bytes.ptr + pos, size);
        pos += size;
        return value;
    }
    // readUleb and readSleb for numbers of any length.
    u64 readLongUleb();
    i64 readLongSleb();
};

// True when `a` and `b` hold the same bytes.
constexpr bool equalBytes(Bytes a, Bytes b) {
    if (a.len != b.len) return false;
    for (usize i = 0; i < a.len; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The zero-terminated string at `offset` of a string section such as
// .debug_str; empty bytes and `ok` false when it does not lie inside.
struct StringAt {
    Bytes text;
    bool ok = false;
};
StringAt stringAt(Bytes section, u64 offset);

}  // namespace dwarf
