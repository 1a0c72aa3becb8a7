#include "debug/dwarf/symbolize.hpp"

#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/find_unit.hpp"
#include "debug/dwarf/function_name.hpp"

namespace dwarf {

namespace {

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

// findUnit, trying the last lookup's unit first.
bool unitFor(Symbolizer& s, u64 address, Unit& unit) {
    LastUnit& last = s.last_unit;
    if (last.present && sameSections(last.sections, s.sections) &&
        arangesSetHolds(s.sections.aranges, last.entry, address)) {
        unit = last.unit;
        loadAbbrevTable(s.abbrevs, s.sections.abbrev, unit.abbrev_offset);
        return true;
    }
    Die root;
    Optional<ArangesEntry> listed;
    last.present = false;
    if (!findUnit(s.sections, s.abbrevs, address, unit, root, &listed)) return false;
    if (listed.present) {
        last = LastUnit{true, s.sections, listed.value, unit};
    }
    return true;
}

}  // namespace

SymbolInfo symbolize(Symbolizer& s, u64 address, MutableBytes name_buffer) {
    SymbolInfo info;
    Unit unit;
    if (unitFor(s, address, unit)) {
        if (unit.stmt_list.present) {
            info.location = lookupLine(s.sections, unit.stmt_list.value, unit.comp_dir, address);
        }
        info.name = writeFunctionName(s.sections, s.abbrevs, unit, address, name_buffer);
    }
    if (!info.location.present) info.location = lookupLineInAnyProgram(s.sections, address);
    return info;
}

}  // namespace dwarf
