// A bounds-checked cursor over call-frame information.
//
// Every read checks that its bytes lie inside the input. A read that does not
// fit sets `failed` and yields 0 (or empty bytes); once failed, every later
// read yields 0 as well, so a parser reads a whole record and looks at
// `failed` once before it believes any of the values.
//
// The bytes are those of the running process (or a copy of a section), so the
// address of a field, which pc-relative pointers are relative to, is the
// address of its byte in memory.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace unwind {

struct Module;

// What the relative pointer encodings are relative to. A base that is 0 is
// unknown: a pointer relative to it fails. `module`, when given, lets an
// indirect pointer be followed (it must lie in one of the module's segments).
struct PointerBases {
    u64 data = 0;  // DW_EH_PE_datarel: the start of .eh_frame_hdr
    u64 text = 0;  // DW_EH_PE_textrel
    u64 func = 0;  // DW_EH_PE_funcrel: the start of the function
    const Module* module = nullptr;
};

struct Cursor {
    Bytes bytes;
    usize pos = 0;
    bool failed = false;

    constexpr Cursor() = default;
    // A cursor at `at` of `input`; beyond the end it has already failed.
    constexpr explicit Cursor(Bytes input, u64 at = 0) : bytes(input) { seek(at); }

    constexpr usize remaining() const { return failed ? 0 : bytes.len - pos; }
    constexpr bool atEnd() const { return remaining() == 0; }
    constexpr bool fits(u64 count) const { return !failed && count <= bytes.len - pos; }
    // The address of the next byte in memory.
    u64 here() const { return reinterpret_cast<uptr>(bytes.ptr) + pos; }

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
    // A sign-extended little-endian number of `size` bytes, 1 to 8.
    i64 readSigned(u64 size);
    // LEB128 numbers must fit 64 bits (at most ten bytes).
    u64 readUleb();
    i64 readSleb();
    Bytes readBytes(u64 count);
    // The bytes up to the next zero byte, which is consumed but not returned.
    Bytes readString();

    // A pointer in `encoding` (DW_EH_PE_*). DW_EH_PE_omit yields 0 without
    // reading; aligned, and a relative encoding whose base is unknown, fail.
    u64 readEncoded(u8 encoding, const PointerBases& bases);
    // Passes over a pointer in `encoding` without resolving it.
    void skipEncoded(u8 encoding);
};

// The size of a pointer's field in `encoding`, or 0 when it has no fixed size
// (LEB128) or the format is not one of the known ones.
usize encodedSize(u8 encoding);

}  // namespace unwind
