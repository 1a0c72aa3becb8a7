// A bounds-checked cursor over call-frame information: dwarf::Reader's
// sticky-failure reads (see debug/dwarf/Reader.hpp) and pointer encodings.
//
// The bytes are those of the running process (or a copy of a section), so the
// address of a field, which pc-relative pointers are relative to, is the
// address of its byte in memory.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Reader.hpp"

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

// The bounds-checked reads of the DWARF reader, plus what call-frame
// information adds: signed fixed-size numbers and pointer encodings.
struct Cursor : dwarf::Reader {
    using Reader::Reader;

    // The address of the next byte in memory.
    u64 here() const { return reinterpret_cast<uptr>(bytes.ptr) + pos; }

    // A sign-extended little-endian number of `size` bytes, 1 to 8.
    i64 readSigned(u64 size);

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
