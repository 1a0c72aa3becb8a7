/*
 * Turns .debug_info offsets into units, entries and chains of enclosing entries. The functions
 * share the caller's abbreviation table and load it for the unit at hand, because an entry's codes
 * mean something only against its own unit's abbreviations. To follow a reference, get the unit
 * from unitHolding first, then pass it to readDieAt or findAncestors.
 */
#include "debug/dwarf/die_tree.hpp"

namespace dwarf {

bool unitHolding(const Sections& sections, AbbrevTable& table, const Unit& known, u64 offset,
                 Unit& out) {
    if (known.die_offset <= offset && offset < known.end) {
        out = known;
        loadAbbrevTable(table, sections.abbrev, known.abbrev_offset);
        return true;
    }
    Optional<Unit> header = findUnitHeaderOf(sections.info, offset);
    if (!header.present) return false;
    Die root;
    return loadUnit(sections, table, header.value.offset, out, root);
}

bool readDieAt(const Sections& sections, AbbrevTable& table, const Unit& unit, u64 offset,
               Die& die) {
    loadAbbrevTable(table, sections.abbrev, unit.abbrev_offset);
    // Seeking past these bounds would decode header bytes, or another unit's entries with this
    // unit's abbreviations.
    if (offset < unit.die_offset || offset >= unit.end) return false;
    Reader r = unitReader(sections, unit);
    r.seek(offset);
    // Tag 0 is the null entry that closes a list of children, not an entry to return.
    return readDie(r, unit.encoding, table, die) && die.tag != 0;
}

bool findAncestors(const Sections& sections, AbbrevTable& table, const Unit& unit, u64 offset,
                   AncestorList& out) {
    loadAbbrevTable(table, sections.abbrev, unit.abbrev_offset);
    out.count = 0;
    Reader r = unitReader(sections, unit);
    Die die;
    Abbrev abbrev{};
    // Every entry takes at least one byte and every skip goes forward, so
    // the walk ends with the unit. Of the entries on the way, only those
    // with children are read whole, for their DW_AT_sibling.
    while (!r.atEnd()) {
        if (!readDieHead(r, table, die, abbrev) || die.offset > offset) return false;
        if (abbrev.code != 0) {
            bool read = die.has_children ? readDieValues(r, unit.encoding, table, abbrev, die)
                                         : skipDieValues(r, unit.encoding, table, abbrev);
            if (!read) return false;
        }
        // Returning before the push below keeps the target out of its own ancestor list.
        if (die.offset == offset) return die.tag != 0;
        if (die.tag == 0) {
            // The count is unsigned, so a surplus null entry must not take it below 0.
            if (out.count > 0) --out.count;
            continue;
        }
        if (!die.has_children) continue;
        Optional<u64> sibling = referenceValue(unit, die.sibling);
        // With an entry at 0x40 and its sibling at 0x90, a target at 0x90 or 0xa0 jumps ahead,
        // while one at 0x60 descends.
        if (sibling.present && sibling.value > die.offset && sibling.value <= offset) {
            // The target lies after this subtree.
            r.seek(sibling.value);
            continue;
        }
        if (out.count == max_die_depth) return false;
        out.entries[out.count++] = {die.offset, die.tag};
    }
    return false;
}

}  // namespace dwarf
