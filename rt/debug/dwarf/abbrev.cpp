#include "debug/dwarf/abbrev.hpp"

#include "debug/dwarf/form.hpp"

namespace dwarf {

namespace {

// Adds a value of `size` to the fixed size of `out`; false when the size
// is not fixed, or too large to count.
bool addFixedSize(Abbrev& out, FormSize size) {
    switch (size.kind) {
        case SizeKind::bytes:
            if (out.value_bytes > 0xffff - size.bytes) return false;
            out.value_bytes = static_cast<u16>(out.value_bytes + size.bytes);
            return true;
        case SizeKind::offset:
            if (out.offsets == 0xff) return false;
            ++out.offsets;
            return true;
        case SizeKind::address:
            if (out.addresses == 0xff) return false;
            ++out.addresses;
            return true;
        case SizeKind::variable:
            return false;
    }
    return false;
}

// Reads the entry at the reader's position, working out from its pair list
// whether its values have a fixed size and whether it has code; false at the
// table's terminating code 0 or on failure.
bool readEntry(Reader& r, Abbrev& out) {
    out.code = r.readUleb();
    if (r.failed || out.code == 0) return false;
    out.tag = r.readUleb();
    out.has_children = r.readU8() != 0;
    out.attributes = r.pos;
    out.fixed_size = true;
    out.value_bytes = 0;
    out.offsets = 0;
    out.addresses = 0;
    out.has_code = false;
    AttributeDef def;
    while (nextAttributeDef(r, def)) {
        if (out.fixed_size && !addFixedSize(out, formSize(def.form))) out.fixed_size = false;
        if (def.name == at::low_pc || def.name == at::ranges) out.has_code = true;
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
    Abbrev entry{};
    // Each entry takes at least three bytes, so the loop ends with the input.
    while (readEntry(r, entry)) {
        if (table.count == table.cache.len) return;
        table.cache[table.count++] = entry;
    }
    table.complete = true;
}

bool findAbbrevSlow(const AbbrevTable& table, u64 code, Abbrev& out) {
    if (!table.loaded || code == 0) return false;
    for (usize i = 0; i < table.count; ++i) {
        if (table.cache[i].code == code) {
            out = table.cache[i];
            return true;
        }
    }
    if (table.complete) return false;
    Reader r(table.section, table.offset);
    // Each entry takes at least three bytes, so the loop ends with the input.
    while (readEntry(r, out)) {
        if (out.code == code) return true;
    }
    return false;
}

Optional<Abbrev> findAbbrev(const AbbrevTable& table, u64 code) {
    Abbrev entry{};
    if (!findAbbrev(table, code, entry)) return {};
    return entry;
}

}  // namespace dwarf
