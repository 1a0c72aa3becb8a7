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

    u8 readU8();
    u16 readU16();
    u32 readU32();
    u64 readU64();
    // An unsigned little-endian number of `size` bytes, 1 to 8.
    u64 readUnsigned(u64 size);
    // A target address of `size` bytes (1, 2, 4 or 8); other sizes fail.
    u64 readAddress(u64 size);
    // A section offset: 8 bytes in 64-bit DWARF, else 4.
    u64 readOffset(bool is64) { return is64 ? readU64() : readU32(); }
    u64 readUleb();
    i64 readSleb();
    // The next `count` bytes.
    Bytes readBytes(u64 count);
    // The bytes up to the next zero byte, which is consumed but not returned;
    // no zero byte before the end fails.
    Bytes readString();
    // A 32-bit length, or 0xffffffff and a 64-bit one; the reserved values
    // 0xfffffff0 to 0xfffffffe fail.
    InitialLength readInitialLength();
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
