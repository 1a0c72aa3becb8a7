// Where a loaded executable keeps its call-frame information.
//
// The program headers lead to .eh_frame_hdr (PT_GNU_EH_FRAME), which holds the
// address of .eh_frame and, usually, a table of (start address, FDE address)
// pairs sorted by start address. .eh_frame itself has no program header: its
// bytes are taken to run from its start to the end of the PT_LOAD segment
// that contains it, and a scan stops at its zero terminator.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "elf/elf.hpp"

namespace unwind {

struct Module {
    // The module's program headers and the difference between its load
    // addresses and its link addresses (0 for a static executable).
    Slice<const elf::Phdr> phdrs{};
    uptr load_offset = 0;

    // The address of .eh_frame_hdr, the base of DW_EH_PE_datarel; 0 if none.
    u64 eh_frame_hdr = 0;
    // .eh_frame up to the end of its segment; empty when there is none.
    Bytes eh_frame{};
    // The binary-search table: `table_count` pairs of fixed-size pointers in
    // `table_encoding`. Empty when the header has none in a fixed-size
    // encoding; lookups then scan .eh_frame.
    Bytes table{};
    u64 table_count = 0;
    u8 table_encoding = 0xff;

    // A .debug_frame section (read from the file, say), whose addresses are
    // link addresses; searched when .eh_frame has no entry for an address.
    Bytes debug_frame{};
};

// The difference between load and link addresses, from PT_PHDR (where the
// program headers themselves were loaded); 0 when there is no PT_PHDR.
uptr loadOffsetOf(Slice<const elf::Phdr> phdrs);

// The module of the program headers `phdrs`, loaded `load_offset` above its
// link addresses, with its frame table found from PT_GNU_EH_FRAME. A module
// without one, or with a malformed header, has empty frame information.
Module moduleOf(Slice<const elf::Phdr> phdrs, uptr load_offset);

// The bytes from `address` to the end of the readable PT_LOAD segment that
// contains it; empty when no segment does.
Bytes mappedFrom(const Module& module, u64 address);

// Whether `address` lies in an executable PT_LOAD segment of the module.
bool inCode(const Module& module, u64 address);

// The 8-aligned word at `address` if it lies in one of the module's segments.
bool readMappedWord(const Module& module, u64 address, u64* out);

}  // namespace unwind
