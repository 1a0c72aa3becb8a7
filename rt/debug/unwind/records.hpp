// The records of a call-frame section: CIEs (what a group of functions has in
// common: alignment factors, return-address column, pointer encoding, initial
// instructions) and FDEs (one function's address range and instructions).
//
// .eh_frame and .debug_frame differ in how a record names its CIE and in the
// CIE's fields; both are read here. In .eh_frame a CIE has id 0 and an FDE
// holds the distance back from its own CIE-pointer field to its CIE; in
// .debug_frame a CIE has id 0xffffffff (all ones, 64-bit DWARF) and an FDE
// holds its CIE's offset in the section, and its addresses are link addresses.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/Cursor.hpp"

namespace unwind {

enum class SectionKind : u8 { eh_frame, debug_frame };

// A call-frame section and what its pointers are relative to.
struct FrameSection {
    Bytes bytes{};
    SectionKind kind = SectionKind::eh_frame;
    PointerBases bases{};
    // Added to the addresses of .debug_frame (its load offset).
    u64 address_bias = 0;
};

struct Cie {
    u64 code_alignment = 1;
    i64 data_alignment = 0;
    u64 return_column = 16;
    // How FDE addresses are encoded (the 'R' augmentation; absolute if none).
    u8 pointer_encoding = 0;
    // Added to FDE addresses and DW_CFA_set_loc operands.
    u64 address_bias = 0;
    // The 'S' augmentation: the FDEs of this CIE describe a signal frame.
    bool signal_frame = false;
    // FDEs carry augmentation data (the 'z' augmentation).
    bool has_augmentation_data = false;
    Bytes instructions{};
};

struct Fde {
    Cie cie;
    u64 pc_begin = 0;
    u64 pc_end = 0;  // one past the last address
    Bytes instructions{};
    PointerBases bases{};  // for DW_CFA_set_loc
};

// The head of the record at some offset: where it ends and what it is.
struct Record {
    bool terminator = false;  // a zero length: the end of .eh_frame
    bool is_cie = false;
    usize end = 0;         // offset of the next record
    usize body = 0;        // offset of the first field after the CIE id/pointer
    usize cie_offset = 0;  // for an FDE: its CIE
};

// False when the record at `offset` does not fit or names no valid CIE.
bool readRecord(const FrameSection& section, usize offset, Record* out);

// The CIE at `offset`; false when it is not one or is malformed.
bool parseCie(const FrameSection& section, usize offset, Cie* out);

// The FDE of `record` (read by readRecord), with its CIE.
bool parseFde(const FrameSection& section, const Record& record, Fde* out);

}  // namespace unwind
