// Attribute values of debugging information entries, read by their form.
//
// A value is kept as read: its form, the number it holds (a constant, an
// address, an offset, an index or a reference) and, for forms that carry
// bytes, those bytes. What the number means (which section an offset or
// index points into) is worked out against the unit afterwards (Unit.hpp),
// since a unit's root entry may use an index before the attribute that gives
// its base.
#pragma once

#include "builtin/types.hpp"
#include "debug/dwarf/Reader.hpp"
#include "debug/dwarf/constants.hpp"

namespace dwarf {

// How a unit encodes its values.
struct Encoding {
    u16 version = 0;
    u8 address_size = 8;
    bool is64 = false;  // 64-bit DWARF: 8-byte section offsets
};

struct FormValue {
    // 0 when the attribute is absent.
    u64 form = 0;
    u64 value = 0;
    // DW_FORM_string: the text; block forms and exprloc: the block;
    // DW_FORM_data16: the 16 bytes.
    Bytes bytes;

    constexpr bool present() const { return form != 0; }
};

// Reads one value of form `form_code` at the reader's position.
// DW_FORM_implicit_const takes `implicit_const` (kept in the abbreviation) and
// reads nothing; DW_FORM_indirect reads the real form first, once. A form this
// reader does not know fails the reader, since the size of its value, and so
// where the next one starts, is unknown.
FormValue readForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const);

// The size of a value of a form, where the form fixes it: so many bytes, or
// the unit's offset or address size. Values that carry their length (LEB128
// numbers, strings, blocks) and the forms this reader does not know have
// none (`variable`).
enum class SizeKind : u8 { bytes, offset, address, variable };
struct FormSize {
    SizeKind kind = SizeKind::variable;
    u8 bytes = 0;  // for SizeKind::bytes
};

// formSize by the form's definition; formSize below looks most forms up in
// a table made from it.
constexpr FormSize formSizeOf(u64 form_code) {
    switch (form_code) {
        case form::flag_present:
        case form::implicit_const:
            return {SizeKind::bytes, 0};
        case form::data1:
        case form::ref1:
        case form::flag:
        case form::strx1:
        case form::addrx1:
            return {SizeKind::bytes, 1};
        case form::data2:
        case form::ref2:
        case form::strx2:
        case form::addrx2:
            return {SizeKind::bytes, 2};
        case form::strx3:
        case form::addrx3:
            return {SizeKind::bytes, 3};
        case form::data4:
        case form::ref4:
        case form::ref_sup4:
        case form::strx4:
        case form::addrx4:
            return {SizeKind::bytes, 4};
        case form::data8:
        case form::ref8:
        case form::ref_sig8:
        case form::ref_sup8:
            return {SizeKind::bytes, 8};
        case form::data16:
            return {SizeKind::bytes, 16};
        case form::strp:
        case form::line_strp:
        case form::sec_offset:
        case form::strp_sup:
        case form::gnu_ref_alt:
        case form::gnu_strp_alt:
            return {SizeKind::offset, 0};
        case form::addr:
            return {SizeKind::address, 0};
        default:
            // DW_FORM_ref_addr's size depends on the version as well.
            return {};
    }
}

// The DWARF 5 forms are numbered 0x01 to 0x2c; others are vendors'.
inline constexpr u64 standard_form_count = 0x2d;
struct FormSizeTable {
    FormSize sizes[standard_form_count];
};
constexpr FormSizeTable makeFormSizeTable() {
    FormSizeTable table{};
    for (u64 f = 0; f < standard_form_count; ++f) table.sizes[f] = formSizeOf(f);
    return table;
}
inline constexpr FormSizeTable form_size_table = makeFormSizeTable();

// A lookup for every attribute of every entry read: a table, not a switch.
constexpr FormSize formSize(u64 form_code) {
    return form_code < standard_form_count ? form_size_table.sizes[form_code]
                                           : formSizeOf(form_code);
}

// skipForm for the forms whose size formSize does not fix.
void skipVariableForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const);

// Moves `r` past one value of form `form_code`, failing it where readForm
// would, without keeping the value: for the attributes nobody asked for.
// Inline, like formSize: it runs for most attributes of the entries read.
inline void skipForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const) {
    FormSize size = formSize(form_code);
    switch (size.kind) {
        case SizeKind::bytes:
            r.skip(size.bytes);
            return;
        case SizeKind::offset:
            r.skip(encoding.is64 ? 8 : 4);
            return;
        case SizeKind::address:
            // readAddress fails the sizes it does not read.
            (void)r.readAddress(encoding.address_size);
            return;
        case SizeKind::variable:
            skipVariableForm(r, encoding, form_code, implicit_const);
            return;
    }
}

// Forms of the constant class, whose value is a number in its own right.
bool isConstantForm(u64 form_code);

}  // namespace dwarf
