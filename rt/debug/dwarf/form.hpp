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

// Moves `r` past one value of form `form_code`, failing it where readForm
// would, without keeping the value: for the attributes nobody asked for.
void skipForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const);

// Forms of the constant class, whose value is a number in its own right.
bool isConstantForm(u64 form_code);

}  // namespace dwarf
