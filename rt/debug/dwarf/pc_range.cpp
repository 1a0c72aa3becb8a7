#include "debug/dwarf/pc_range.hpp"

#include "debug/dwarf/constants.hpp"

namespace dwarf {

namespace {

// start <= address < end, for a range given as a start and an end.
bool inRange(u64 start, u64 end, u64 address) {
    return start <= address && address < end;
}

// start <= address < start + length, without forming the sum.
bool inLength(u64 start, u64 length, u64 address) {
    return start <= address && address - start < length;
}

// A DWARF 2 to 4 list of .debug_ranges: (start, end) pairs relative to the
// base address, a pair whose start is all ones setting a new base, and a
// (0, 0) pair ending the list.
bool debugRangesContain(const Sections& sections, const Unit& unit, u64 offset, u64 address) {
    u64 size = unit.encoding.address_size;
    u64 all_ones = size >= 8 ? ~u64{0} : (u64{1} << (8 * size)) - 1;
    u64 base = unit.base_address;
    Reader r(sections.ranges, offset);
    while (!r.failed) {
        u64 start = r.readAddress(size);
        u64 end = r.readAddress(size);
        if (r.failed || (start == 0 && end == 0)) break;
        if (start == all_ones) {
            base = end;
        } else if (inRange(base + start, base + end, address)) {
            return true;
        }
    }
    return false;
}

// A DWARF 5 list of .debug_rnglists, made of DW_RLE_* entries.
bool rnglistContains(const Sections& sections, const Unit& unit, u64 offset, u64 address) {
    u64 size = unit.encoding.address_size;
    u64 base = unit.base_address;
    Reader r(sections.rnglists, offset);
    // Every entry takes at least its kind byte, so the loop ends.
    while (!r.failed) {
        u8 kind = r.readU8();
        bool found = false;
        switch (kind) {
            case rle::end_of_list:
                return false;
            case rle::base_addressx: {
                Optional<u64> a = indexedAddress(sections, unit, r.readUleb());
                if (!a.present) return false;
                base = a.value;
                break;
            }
            case rle::startx_endx: {
                Optional<u64> start = indexedAddress(sections, unit, r.readUleb());
                Optional<u64> end = indexedAddress(sections, unit, r.readUleb());
                if (!start.present || !end.present) return false;
                found = inRange(start.value, end.value, address);
                break;
            }
            case rle::startx_length: {
                Optional<u64> start = indexedAddress(sections, unit, r.readUleb());
                u64 length = r.readUleb();
                if (!start.present) return false;
                found = inLength(start.value, length, address);
                break;
            }
            case rle::offset_pair: {
                u64 start = r.readUleb();
                u64 end = r.readUleb();
                found = inRange(base + start, base + end, address);
                break;
            }
            case rle::base_address:
                base = r.readAddress(size);
                break;
            case rle::start_end: {
                u64 start = r.readAddress(size);
                u64 end = r.readAddress(size);
                found = inRange(start, end, address);
                break;
            }
            case rle::start_length: {
                u64 start = r.readAddress(size);
                u64 length = r.readUleb();
                found = inLength(start, length, address);
                break;
            }
            default:
                return false;
        }
        if (found && !r.failed) return true;
    }
    return false;
}

}  // namespace

bool rangeListContains(const Sections& sections, const Unit& unit, const FormValue& ranges,
                       u64 address) {
    if (unit.encoding.version < 5) {
        Optional<u64> offset = sectionOffsetValue(ranges);
        return offset.present && debugRangesContain(sections, unit, offset.value, address);
    }
    if (ranges.form == form::rnglistx) {
        // The index selects an offset, relative to the base, in the table of
        // offsets that DW_AT_rnglists_base points at.
        if (!unit.rnglists_base.present) return false;
        u64 base = unit.rnglists_base.value;
        u64 size = unit.encoding.is64 ? 8 : 4;
        if (ranges.value > sections.rnglists.len / size) return false;
        Reader r(sections.rnglists, base);
        r.skip(ranges.value * size);
        u64 relative = r.readOffset(unit.encoding.is64);
        if (r.failed) return false;
        return rnglistContains(sections, unit, base + relative, address);
    }
    Optional<u64> offset = sectionOffsetValue(ranges);
    return offset.present && rnglistContains(sections, unit, offset.value, address);
}

bool dieContains(const Sections& sections, const Unit& unit, const Die& die, u64 address) {
    if (die.low_pc.present() && die.high_pc.present()) {
        Optional<u64> low = addressValue(sections, unit, die.low_pc);
        if (!low.present) return false;
        // High pc is an address, or (as a constant) the length from low pc.
        if (isConstantForm(die.high_pc.form)) {
            return inLength(low.value, die.high_pc.value, address);
        }
        Optional<u64> high = addressValue(sections, unit, die.high_pc);
        return high.present && inRange(low.value, high.value, address);
    }
    if (die.ranges.present()) return rangeListContains(sections, unit, die.ranges, address);
    return false;
}

}  // namespace dwarf
