#include "debug/dwarf/find_unit.hpp"

#include "debug/dwarf/pc_range.hpp"

namespace dwarf {

Optional<u64> unitOffsetFromAranges(Bytes aranges, u64 address) {
    // Each set takes at least its length field, so the walk ends.
    for (u64 at = 0; at < aranges.len;) {
        Reader r(aranges, at);
        InitialLength length = r.readInitialLength();
        if (r.failed || !r.fits(length.length)) return {};
        u64 end = r.pos + length.length;
        Reader set(aranges.first(static_cast<usize>(end)), r.pos);
        (void)set.readU16();  // version 2, the only one there is
        u64 info_offset = set.readOffset(length.is64);
        u64 address_size = set.readU8();
        u64 segment_size = set.readU8();
        u64 tuple_size = segment_size + 2 * address_size;
        if (set.failed || tuple_size == 0) return {};
        // Tuples start at a multiple of their size from the start of the set.
        u64 header = set.pos - at;
        set.skip((tuple_size - header % tuple_size) % tuple_size);
        while (!set.failed && set.remaining() >= tuple_size) {
            set.skip(segment_size);
            u64 start = set.readAddress(address_size);
            u64 size = set.readAddress(address_size);
            if (set.failed || (start == 0 && size == 0)) break;
            if (start <= address && address - start < size) return info_offset;
        }
        at = end;
    }
    return {};
}

bool arangesListUnit(Bytes aranges, u64 unit_offset, u64& from) {
    // Two rounds: from `from` to the end, then from the start. Each set takes
    // at least its length field, so each round ends.
    for (int round = 0; round < 2; ++round) {
        u64 at = round == 0 ? from : 0;
        u64 stop = round == 0 ? aranges.len : from;
        while (at < stop) {
            Reader r(aranges, at);
            InitialLength length = r.readInitialLength();
            if (r.failed || !r.fits(length.length)) break;
            u64 end = r.pos + length.length;
            (void)r.readU16();  // version
            u64 info_offset = r.readOffset(length.is64);
            if (r.failed || r.pos > end) break;
            at = end;
            if (info_offset == unit_offset) {
                from = at;
                return true;
            }
        }
    }
    return false;
}

bool findUnit(const Sections& sections, AbbrevTable& table, u64 address, Unit& unit, Die& root) {
    Optional<u64> listed = unitOffsetFromAranges(sections.aranges, address);
    if (listed.present && loadUnit(sections, table, listed.value, unit, root) &&
        describesCode(unit)) {
        return true;
    }
    // The units .debug_aranges leaves out, by their roots' ranges. Those it
    // lists were searched there already: compilers give every range of a
    // unit, so a unit's roots need no reading (nor its abbreviations loading)
    // when the address is outside all of them. Units and sets are usually in
    // the same order, which makes the check one step for each.
    u64 next_set = 0;
    // Each unit takes at least its length field, so the walk ends.
    for (u64 at = 0; at < sections.info.len;) {
        Optional<Unit> header = readUnitHeader(sections.info, at);
        if (!header.present) return false;
        if (describesCode(header.value) && !arangesListUnit(sections.aranges, at, next_set) &&
            loadUnit(sections, table, at, unit, root) &&
            dieContains(sections, unit, root, address)) {
            return true;
        }
        at = header.value.end;
    }
    return false;
}

}  // namespace dwarf
