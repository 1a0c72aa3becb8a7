#include "debug/dwarf/find_unit.hpp"

#include "debug/dwarf/pc_range.hpp"

namespace dwarf {

namespace {

// One set of .debug_aranges, read for one address.
struct SetScan {
    bool ok = false;  // false: the set is malformed, and so is the rest
    u64 end = 0;      // where the next set starts
    u64 info_offset = 0;
    bool holds = false;
};

SetScan scanSet(Bytes aranges, u64 at, u64 address) {
    SetScan out;
    Reader r(aranges, at);
    InitialLength length = r.readInitialLength();
    if (r.failed || !r.fits(length.length)) return out;
    out.end = r.pos + length.length;
    Reader set(aranges.first(static_cast<usize>(out.end)), r.pos);
    (void)set.readU16();  // version 2, the only one there is
    out.info_offset = set.readOffset(length.is64);
    u64 address_size = set.readU8();
    u64 segment_size = set.readU8();
    u64 tuple_size = segment_size + 2 * address_size;
    if (set.failed || tuple_size == 0) return out;
    out.ok = true;
    // Tuples start at a multiple of their size from the start of the set.
    u64 header = set.pos - at;
    set.skip((tuple_size - header % tuple_size) % tuple_size);
    while (!set.failed && set.remaining() >= tuple_size) {
        set.skip(segment_size);
        u64 start = set.readAddress(address_size);
        u64 size = set.readAddress(address_size);
        if (set.failed || (start == 0 && size == 0)) break;
        if (start <= address && address - start < size) {
            out.holds = true;
            break;
        }
    }
    return out;
}

}  // namespace

Optional<ArangesEntry> arangesEntryOf(Bytes aranges, u64 address) {
    // Each set takes at least its length field, so the walk ends.
    for (u64 at = 0; at < aranges.len;) {
        SetScan set = scanSet(aranges, at, address);
        if (!set.ok) return {};
        if (set.holds) return ArangesEntry{at, set.info_offset};
        at = set.end;
    }
    return {};
}

Optional<u64> unitOffsetFromAranges(Bytes aranges, u64 address) {
    Optional<ArangesEntry> entry = arangesEntryOf(aranges, address);
    if (!entry.present) return {};
    return entry.value.unit;
}

bool arangesSetHolds(Bytes aranges, ArangesEntry entry, u64 address) {
    SetScan set = scanSet(aranges, entry.set, address);
    return set.ok && set.holds && set.info_offset == entry.unit;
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

bool findUnit(const Sections& sections, AbbrevTable& table, u64 address, Unit& unit, Die& root,
              Optional<ArangesEntry>* listed_in) {
    Optional<ArangesEntry> listed = arangesEntryOf(sections.aranges, address);
    if (listed.present && loadUnit(sections, table, listed.value.unit, unit, root) &&
        describesCode(unit)) {
        if (listed_in != nullptr) *listed_in = listed;
        return true;
    }
    if (listed_in != nullptr) *listed_in = {};
    // The units .debug_aranges leaves out, by their roots' ranges. Those it
    // lists were searched there already: compilers list every range of a
    // unit, so the root of a listed unit needs no reading (nor its
    // abbreviations loading) for an address outside all of them. Units and
    // sets are usually in the same order, which makes the check one step for
    // each unit.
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
