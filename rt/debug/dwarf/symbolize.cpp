/*
 * Finds the function name and source position for an address. unitFor has to come first: it picks
 * the unit and says whether `last_unit` describes it, which decides if the line header and walk
 * start kept there may be used. When the unit gives no position, each line program is tried
 * instead.
 */
#include "debug/dwarf/symbolize.hpp"

#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/find_unit.hpp"
#include "debug/dwarf/function_name.hpp"

namespace dwarf {

namespace {

// Compares where the bytes are, not what they hold, so it costs the same for sections of any size.
bool sameBytes(Bytes a, Bytes b) {
    return a.ptr == b.ptr && a.len == b.len;
}

bool sameSections(const Sections& a, const Sections& b) {
    return sameBytes(a.info, b.info) && sameBytes(a.abbrev, b.abbrev) && sameBytes(a.str, b.str) &&
           sameBytes(a.line, b.line) && sameBytes(a.line_str, b.line_str) &&
           sameBytes(a.aranges, b.aranges) && sameBytes(a.ranges, b.ranges) &&
           sameBytes(a.rnglists, b.rnglists) && sameBytes(a.addr, b.addr) &&
           sameBytes(a.str_offsets, b.str_offsets);
}

// findUnit, trying the last lookup's unit first; true with `remembered`
// when `s.last_unit` holds the unit found.
bool unitFor(Symbolizer& s, u64 address, Unit& unit, bool& remembered) {
    LastUnit& last = s.last_unit;
    remembered = false;
    if (last.present && sameSections(last.sections, s.sections) &&
        arangesSetHolds(s.sections.aranges, last.entry, address)) {
        unit = last.unit;
        // A search in between may have left another unit's abbreviations in the table.
        loadAbbrevTable(s.abbrevs, s.sections.abbrev, unit.abbrev_offset);
        remembered = true;
        return true;
    }
    Die root;
    Optional<ArangesEntry> listed;
    // Cleared before the search, so a failed or unlisted result leaves no old unit behind.
    last.present = false;
    if (!findUnit(s.sections, s.abbrevs, address, unit, root, &listed)) return false;
    if (listed.present) {
        // The line header and walk start begin empty, as the old ones belonged to another unit.
        last = LastUnit{true, s.sections, listed.value, unit, {}, {}};
        remembered = true;
    }
    return true;
}

// The position from the unit's line program, whose header is read once for
// the lookups that share a remembered unit.
Optional<SourceLocation> unitLine(Symbolizer& s, const Unit& unit, bool remembered, u64 address) {
    u64 offset = unit.stmt_list.value;
    if (!remembered) return lookupLine(s.sections, offset, unit.comp_dir, address);
    Optional<LineHeader>& header = s.last_unit.line_header;
    // A header that cannot be read stays absent and is tried again next time.
    if (!header.present) header = readLineHeader(s.sections, offset);
    if (!header.present) return {};
    return lookupLine(s.sections, header.value, unit.comp_dir, address);
}

}  // namespace

SymbolInfo symbolize(Symbolizer& s, u64 address, MutableBytes name_buffer) {
    SymbolInfo info;
    Unit unit;
    bool remembered = false;
    if (unitFor(s, address, unit, remembered)) {
        if (unit.stmt_list.present) info.location = unitLine(s, unit, remembered, address);
        info.name = writeFunctionName(s.sections, s.abbrevs, unit, address, name_buffer,
                                      remembered ? &s.last_unit.walk_start : nullptr);
    }
    if (!info.location.present) info.location = lookupLineInAnyProgram(s.sections, address);
    return info;
}

}  // namespace dwarf
