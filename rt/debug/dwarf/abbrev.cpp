#include "debug/dwarf/abbrev.hpp"

namespace dwarf {

namespace {

// Reads the entry at the reader's position, skipping its pair list; false at
// the table's terminating code 0 or on failure.
bool readEntry(Reader& r, Abbrev& out) {
    out.code = r.readUleb();
    if (r.failed || out.code == 0) return false;
    out.tag = r.readUleb();
    out.has_children = r.readU8() != 0;
    out.attributes = r.pos;
    AttributeDef def;
    while (nextAttributeDef(r, def)) {
    }
    return !r.failed;
}

}  // namespace

void loadAbbrevTable(AbbrevTable& table, Bytes section, u64 offset) {
    if (table.loaded && table.offset == offset && table.section.ptr == section.ptr &&
        table.section.len == section.len) {
        return;
    }
    table.section = section;
    table.offset = offset;
    table.loaded = true;
    table.count = 0;
    table.complete = false;
    Reader r(section, offset);
    Abbrev entry;
    // Each entry takes at least three bytes, so the loop ends with the input.
    while (readEntry(r, entry)) {
        if (table.count == table.cache.len) return;
        table.cache[table.count++] = entry;
    }
    table.complete = true;
}

Optional<Abbrev> findAbbrev(const AbbrevTable& table, u64 code) {
    if (!table.loaded || code == 0) return {};
    if (code - 1 < table.count && table.cache[code - 1].code == code) {
        return table.cache[code - 1];
    }
    for (usize i = 0; i < table.count; ++i) {
        if (table.cache[i].code == code) return table.cache[i];
    }
    if (table.complete) return {};
    Reader r(table.section, table.offset);
    Abbrev entry;
    while (readEntry(r, entry)) {
        if (entry.code == code) return entry;
    }
    return {};
}

}  // namespace dwarf
