// Units of .debug_info: their headers, their root entries, and what the
// attribute values of their entries mean.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/form.hpp"

namespace dwarf {

struct Unit {
    // Offsets in .debug_info: of the unit header, one past the unit's last
    // byte (the next unit's header), and of the root entry.
    u64 offset = 0;
    u64 end = 0;
    u64 die_offset = 0;
    u64 abbrev_offset = 0;
    // DW_UT_* (DWARF 5); units of earlier versions count as DW_UT_compile.
    u8 unit_type = 0;
    Encoding encoding;

    // From the root entry (loadUnit).
    u64 root_tag = 0;
    Optional<u64> str_offsets_base;
    Optional<u64> addr_base;
    Optional<u64> rnglists_base;
    // The base of the unit's range lists: its DW_AT_low_pc, else 0.
    u64 base_address = 0;
    // Offset of the unit's line program in .debug_line.
    Optional<u64> stmt_list;
    Bytes name;
    Bytes comp_dir;
};

// The header of the unit at `offset` of .debug_info. The whole unit must lie
// inside the section, and its version be 2 to 5.
Optional<Unit> readUnitHeader(Bytes info, u64 offset);

// True for units that describe code: compile, partial and skeleton units.
bool describesCode(const Unit& unit);

// Reads the header and root entry of the unit at `offset`, loading the unit's
// abbreviations into `table`; `root` receives the root entry.
bool loadUnit(const Sections& sections, AbbrevTable& table, u64 offset, Unit& unit, Die& root);

// The unit holding the entry at `offset` of .debug_info, found by walking
// the unit headers from the start of the section.
Optional<Unit> findUnitHeaderOf(Bytes info, u64 offset);

// A reader over the unit's bytes, at its root entry.
Reader unitReader(const Sections& sections, const Unit& unit);

// The text of a string-class value: DW_FORM_string, strp, line_strp and the
// strx forms (through DW_AT_str_offsets_base).
Optional<Bytes> stringValue(const Sections& sections, const Unit& unit, const FormValue& v);

// The address of an address-class value: DW_FORM_addr and the addrx forms.
Optional<u64> addressValue(const Sections& sections, const Unit& unit, const FormValue& v);

// Entry `index` of the unit's addresses in .debug_addr (DW_AT_addr_base).
Optional<u64> indexedAddress(const Sections& sections, const Unit& unit, u64 index);

// The .debug_info offset of the entry a reference-class value names: the
// unit-relative forms within the unit, and DW_FORM_ref_addr. References into
// other files (supplementary or type-signature ones) have none.
Optional<u64> referenceValue(const Unit& unit, const FormValue& v);

// A section offset: DW_FORM_sec_offset, or data4/data8 as DWARF 2 and 3 use.
Optional<u64> sectionOffsetValue(const FormValue& v);

}  // namespace dwarf
