#include "debug/dwarf/Die.hpp"

#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/form.hpp"

namespace dwarf {

namespace {

// Where an attribute's value is kept, or null for the attributes not kept.
FormValue* slotOf(Die& die, u64 attribute) {
    switch (attribute) {
        case at::name:
            return &die.name;
        case at::low_pc:
            return &die.low_pc;
        case at::high_pc:
            return &die.high_pc;
        case at::ranges:
            return &die.ranges;
        case at::specification:
            return &die.specification;
        case at::abstract_origin:
            return &die.abstract_origin;
        case at::sibling:
            return &die.sibling;
        case at::declaration:
            return &die.declaration;
        case at::stmt_list:
            return &die.stmt_list;
        case at::comp_dir:
            return &die.comp_dir;
        case at::str_offsets_base:
            return &die.str_offsets_base;
        case at::addr_base:
            return &die.addr_base;
        case at::rnglists_base:
            return &die.rnglists_base;
        default:
            return nullptr;
    }
}

// Leaves `die` without attribute values. A kept value is absent when its
// form is 0, whatever its other fields hold, so only the forms are cleared:
// zeroing the whole entry, once for every entry read, costs more than
// reading most entries does.
void clearValues(Die& die) {
    die.name.form = 0;
    die.low_pc.form = 0;
    die.high_pc.form = 0;
    die.ranges.form = 0;
    die.specification.form = 0;
    die.abstract_origin.form = 0;
    die.sibling.form = 0;
    die.declaration.form = 0;
    die.stmt_list.form = 0;
    die.comp_dir.form = 0;
    die.str_offsets_base.form = 0;
    die.addr_base.form = 0;
    die.rnglists_base.form = 0;
}

// Reads a value that is kept: one whose size its form fixes here (as most
// are: references, offsets, addresses, constants) at once, the others by
// readForm. A read that fails fails `r`, which makes the entry malformed.
void readKept(Reader& r, Encoding encoding, const AttributeDef& def, FormValue& slot) {
    FormSize size = formSize(def.form);
    u64 value = 0;
    switch (size.kind) {
        case SizeKind::bytes:
            // Not the forms of no bytes (their value is not in .debug_info)
            // nor DW_FORM_data16 (whose value is bytes).
            if (size.bytes == 0 || size.bytes > 8) {
                slot = readForm(r, encoding, def.form, def.implicit_const);
                return;
            }
            value = r.readUnsigned(size.bytes);
            break;
        case SizeKind::offset:
            value = r.readOffset(encoding.is64);
            break;
        case SizeKind::address:
            value = r.readAddress(encoding.address_size);
            break;
        case SizeKind::variable:
            slot = readForm(r, encoding, def.form, def.implicit_const);
            return;
    }
    slot.form = def.form;
    slot.value = value;
    slot.bytes = {};
}

}  // namespace

bool readDieHead(Reader& r, const AbbrevTable& table, Die& out, Abbrev& abbrev) {
    out.tag = 0;
    out.has_children = false;
    out.offset = r.pos;
    abbrev.code = 0;
    u64 code = r.readUleb();
    if (r.failed) return false;
    if (code == 0) return true;
    if (!findAbbrev(table, code, abbrev)) return false;
    out.tag = abbrev.tag;
    out.has_children = abbrev.has_children;
    return true;
}

bool readDieValues(Reader& r, Encoding encoding, const AbbrevTable& table, const Abbrev& abbrev,
                   Die& out) {
    clearValues(out);
    Reader attributes(table.section, abbrev.attributes);
    AttributeDef def;
    // Each pair takes at least two bytes of .debug_abbrev, each value either
    // bytes of `r` or none: the loop is bounded by the abbreviation's length.
    while (nextAttributeDef(attributes, def)) {
        if (FormValue* slot = slotOf(out, def.name)) {
            readKept(r, encoding, def, *slot);
        } else {
            skipForm(r, encoding, def.form, def.implicit_const);
        }
        if (r.failed) return false;
    }
    return !attributes.failed && !r.failed;
}

bool skipDieValues(Reader& r, Encoding encoding, const AbbrevTable& table, const Abbrev& abbrev) {
    if (abbrev.fixed_size) {
        u64 address_size = encoding.address_size;
        // readAddress reads these sizes only.
        if (abbrev.addresses != 0 && address_size != 1 && address_size != 2 && address_size != 4 &&
            address_size != 8) {
            return false;
        }
        r.skip(abbrev.value_bytes + abbrev.offsets * u64{encoding.is64 ? 8u : 4u} +
               abbrev.addresses * address_size);
        return !r.failed;
    }
    Reader attributes(table.section, abbrev.attributes);
    AttributeDef def;
    // Bounded by the abbreviation's length, as in readDieValues.
    while (nextAttributeDef(attributes, def)) {
        skipForm(r, encoding, def.form, def.implicit_const);
        if (r.failed) return false;
    }
    return !attributes.failed && !r.failed;
}

bool readDie(Reader& r, Encoding encoding, const AbbrevTable& table, Die& out) {
    Abbrev abbrev{};
    if (!readDieHead(r, table, out, abbrev)) return false;
    if (abbrev.code == 0) {
        clearValues(out);
        return true;
    }
    return readDieValues(r, encoding, table, abbrev, out);
}

}  // namespace dwarf
