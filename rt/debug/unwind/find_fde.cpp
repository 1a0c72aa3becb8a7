/*
 * Maps a code address to the FDE that describes it. findFde() picks the route for a module: a
 * binary search of the sorted header table or a linear scan of .eh_frame, and then a scan of
 * .debug_frame if that gave nothing. Both routes parse the candidate with the record readers and
 * accept it only if its own range holds the address.
 */
#include "debug/unwind/find_fde.hpp"

#include "debug/unwind/Cursor.hpp"

namespace unwind {

namespace {

bool covers(const Fde& fde, u64 pc) {
    return pc >= fde.pc_begin && pc < fde.pc_end;
}

// The FDE at `address`, which must lie inside `section`.
bool fdeAt(const FrameSection& section, u64 address, Fde* out) {
    u64 start = reinterpret_cast<uptr>(section.bytes.ptr);
    // Subtracting after the first test avoids computing start + len, which could wrap.
    if (address < start || address - start >= section.bytes.len) return false;
    Record record;
    if (!readRecord(section, static_cast<usize>(address - start), &record)) return false;
    return parseFde(section, record, out);
}

// Binary search of the header's table for the last entry that starts at or
// below `pc`.
bool searchTable(const Module& module, const FrameSection& eh_frame, u64 pc, Fde* out) {
    usize field = encodedSize(module.table_encoding);
    usize entry = 2 * field;
    // The zero test must come first, as it guards the division. Dividing the length, rather than
    // multiplying the count, keeps a huge count from overflowing.
    if (field == 0 || module.table.len / entry < module.table_count) return false;
    PointerBases bases = eh_frame.bases;
    u64 low = 0;
    u64 high = module.table_count;
    // Each round halves [low, high): at most 64 rounds.
    while (low < high) {
        u64 mid = low + (high - low) / 2;
        Cursor c(module.table, mid * entry);
        u64 start = c.readEncoded(module.table_encoding, bases);
        if (c.failed) return false;
        // Entries before low start at or below pc, entries from high on start above it. With
        // starts 10, 20, 30 and pc 25, low ends at 2, so entry 1 is chosen.
        if (start <= pc) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // Even the first entry starts above pc.
    if (low == 0) return false;
    // An entry is a start address followed by the FDE's address; adding `field` skips the first.
    Cursor c(module.table, (low - 1) * entry + field);
    u64 address = c.readEncoded(module.table_encoding, bases);
    if (c.failed || !fdeAt(eh_frame, address, out)) return false;
    // The table gives no end address, so pc may still lie in a gap after the function.
    return covers(*out, pc);
}

}  // namespace

bool scanForFde(const FrameSection& section, u64 pc, Fde* out) {
    usize offset = 0;
    // Every record moves the offset forward by at least its length field.
    while (offset < section.bytes.len) {
        Record record;
        if (!readRecord(section, offset, &record) || record.terminator) return false;
        if (!record.is_cie) {
            Fde fde;
            if (parseFde(section, record, &fde) && covers(fde, pc)) {
                *out = fde;
                return true;
            }
        }
        // The end comes from the length alone, so the scan can go on after an FDE that did not
        // parse.
        offset = record.end;
    }
    return false;
}

bool findFde(const Module& module, u64 pc, Fde* out) {
    if (!module.eh_frame.empty()) {
        FrameSection eh_frame{.bytes = module.eh_frame,
                              .kind = SectionKind::eh_frame,
                              .bases = {.data = module.eh_frame_hdr, .module = &module}};
        bool found = module.table_count != 0 ? searchTable(module, eh_frame, pc, out)
                                             : scanForFde(eh_frame, pc, out);
        if (found) return true;
    }
    if (!module.debug_frame.empty()) {
        FrameSection debug_frame{.bytes = module.debug_frame,
                                 .kind = SectionKind::debug_frame,
                                 .address_bias = module.load_offset};
        if (scanForFde(debug_frame, pc, out)) return true;
    }
    return false;
}

}  // namespace unwind
