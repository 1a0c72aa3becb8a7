/*
 * Finds a loaded module's frame information by walking its program headers in memory. moduleOf
 * locates the header segment, and readHeader takes from it the address of .eh_frame and, if
 * usable, the search table. Addresses decoded from that data go through mappedFrom, which checks
 * them against the segments, before they are used as memory.
 */
#include "debug/unwind/Module.hpp"

#include "debug/unwind/Cursor.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

uptr loadOffsetOf(Slice<const elf::Phdr> phdrs) {
    for (const elf::Phdr& ph : phdrs) {
        // Headers loaded at 0x7f0000000040 with a link address of 0x40 give an offset of
        // 0x7f0000000000.
        if (ph.type == elf::pt_phdr) return reinterpret_cast<uptr>(phdrs.ptr) - ph.vaddr;
    }
    return 0;
}

Bytes mappedFrom(const Module& module, u64 address) {
    for (const elf::Phdr& ph : module.phdrs) {
        if (ph.type != pt_load || (ph.flags & pf_r) == 0) continue;
        u64 start = ph.vaddr + module.load_offset;
        // The first test keeps address - start from wrapping, and comparing that difference with
        // memsz avoids computing the segment's end, which could overflow.
        if (address < start || address - start >= ph.memsz) continue;
        return {reinterpret_cast<const u8*>(address),
                static_cast<usize>(ph.memsz - (address - start))};
    }
    return {};
}

bool inCode(const Module& module, u64 address) {
    for (const elf::Phdr& ph : module.phdrs) {
        if (ph.type != pt_load || (ph.flags & pf_x) == 0) continue;
        u64 start = ph.vaddr + module.load_offset;
        if (address >= start && address - start < ph.memsz) return true;
    }
    return false;
}

bool readMappedWord(const Module& module, u64 address, u64* out) {
    if ((address & 7) != 0) return false;
    Bytes bytes = mappedFrom(module, address);
    if (bytes.len < 8) return false;
    *out = *reinterpret_cast<const u64*>(bytes.ptr);
    return true;
}

namespace {

// Reads the header at `hdr` (of `size` bytes) into `module`; false if it is
// malformed, in which case the module keeps no frame information.
bool readHeader(Module& module, u64 hdr, u64 size) {
    Bytes mapped = mappedFrom(module, hdr);
    if (mapped.len < size) return false;
    Cursor c({mapped.ptr, static_cast<usize>(size)});
    PointerBases bases{.data = hdr, .module = &module};

    u8 version = c.readU8();
    u8 eh_frame_encoding = c.readU8();
    u8 count_encoding = c.readU8();
    u8 table_encoding = c.readU8();
    u64 eh_frame = c.readEncoded(eh_frame_encoding, bases);
    if (c.failed || version != 1 || eh_frame_encoding == eh_pe::omit) return false;

    module.eh_frame_hdr = hdr;
    module.eh_frame = mappedFrom(module, eh_frame);
    if (module.eh_frame.empty()) return false;

    // The table is optional; without one, or in a variable-size encoding,
    // lookups scan .eh_frame.
    if (count_encoding == eh_pe::omit || table_encoding == eh_pe::omit) return true;
    u64 count = c.readEncoded(count_encoding, bases);
    usize entry = 2 * encodedSize(table_encoding);
    // Dividing avoids an overflow of count * entry: with sdata4 pairs of 8 bytes and 80 bytes
    // left, at most 10 pairs are accepted. A table rejected here still returns true, since
    // .eh_frame is already set and can be scanned.
    if (c.failed || entry == 0 || count > c.remaining() / entry) return true;
    module.table = c.readBytes(count * entry);
    module.table_count = count;
    module.table_encoding = table_encoding;
    return true;
}

}  // namespace

Module moduleOf(Slice<const elf::Phdr> phdrs, uptr load_offset) {
    Module module;
    module.phdrs = phdrs;
    module.load_offset = load_offset;
    for (const elf::Phdr& ph : phdrs) {
        if (ph.type != pt_gnu_eh_frame) continue;
        if (!readHeader(module, ph.vaddr + load_offset, ph.memsz)) {
            // readHeader may have filled in eh_frame_hdr before it failed, so the half-set module
            // is dropped for a fresh one.
            Module bare;
            bare.phdrs = phdrs;
            bare.load_offset = load_offset;
            return bare;
        }
        break;
    }
    return module;
}

}  // namespace unwind
