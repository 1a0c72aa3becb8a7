/*
 * Locates units in .debug_info and turns the attribute values of their entries into text,
 * addresses and section offsets. loadUnit drives it: readUnitHeader fixes the unit's extent and
 * encoding, the abbreviation table is loaded for it, readDie decodes the root entry, and the value
 * functions translate what that entry holds. Indexed strings and addresses resolve through bases
 * kept in the Unit, so one filled by readUnitHeader alone cannot resolve addrx values. A value
 * that is absent, malformed or of an unsuitable form comes back as an empty Optional.
 */
#include "debug/dwarf/Unit.hpp"

#include "debug/dwarf/constants.hpp"

namespace dwarf {

Optional<Unit> readUnitHeader(Bytes info, u64 offset) {
    Reader r(info, offset);
    Unit unit;
    unit.offset = offset;
    InitialLength length = r.readInitialLength();
    if (r.failed || !r.fits(length.length)) return {};
    // The length counts from the end of its own field. A 32-bit unit at offset 0 with length 0x2c
    // leaves the reader at 4, so it ends at 0x30. The fits check above also keeps this sum from
    // wrapping.
    unit.end = r.pos + length.length;
    unit.encoding.is64 = length.is64;
    unit.encoding.version = r.readU16();
    // Version 5 puts the unit type and address size before the abbreviation offset; earlier
    // versions put the address size last. The version's range is checked only after the fields are
    // read.
    if (unit.encoding.version >= 5) {
        unit.unit_type = r.readU8();
        unit.encoding.address_size = r.readU8();
        unit.abbrev_offset = r.readOffset(length.is64);
        switch (unit.unit_type) {
            // These extra fields must be passed over for die_offset to land on the root entry.
            case ut::skeleton:
            case ut::split_compile:
                r.skip(8);  // dwo_id
                break;
            case ut::type:
            case ut::split_type:
                r.skip(8);                        // type_signature
                (void)r.readOffset(length.is64);  // type_offset
                break;
            default:
                break;
        }
    } else {
        unit.unit_type = ut::compile;
        unit.abbrev_offset = r.readOffset(length.is64);
        unit.encoding.address_size = r.readU8();
    }
    // The reader is bounded by the section, not the unit, so a header can run past its own end.
    // With length 3 at offset 0 the unit ends at 7, but a 32-bit version 4 header takes 11 bytes.
    if (r.failed || r.pos > unit.end || unit.encoding.version < 2 || unit.encoding.version > 5) {
        return {};
    }
    unit.die_offset = r.pos;
    return unit;
}

// Relies on readUnitHeader marking units before version 5 as compile units.
bool describesCode(const Unit& unit) {
    return unit.unit_type == ut::compile || unit.unit_type == ut::partial ||
           unit.unit_type == ut::skeleton;
}

// The slice is cut only at its end, so reader positions remain .debug_info offsets.
Reader unitReader(const Sections& sections, const Unit& unit) {
    // readUnitHeader checked that the unit lies inside the section.
    return Reader(sections.info.first(static_cast<usize>(unit.end)), unit.die_offset);
}

// On failure after the header was read, `unit` has already been overwritten and `table` switched
// to this unit's abbreviations.
bool loadUnit(const Sections& sections, AbbrevTable& table, u64 offset, Unit& unit, Die& root) {
    Optional<Unit> header = readUnitHeader(sections.info, offset);
    if (!header.present) return false;
    unit = header.value;
    loadAbbrevTable(table, sections.abbrev, unit.abbrev_offset);
    Reader r = unitReader(sections, unit);
    if (!readDie(r, unit.encoding, table, root) || root.tag == 0) return false;
    unit.root_tag = root.tag;

    // The bases first: the root's own strx and addrx values need them.
    if (Optional<u64> base = sectionOffsetValue(root.str_offsets_base); base.present) {
        unit.str_offsets_base = base.value;
    }
    if (Optional<u64> base = sectionOffsetValue(root.addr_base); base.present) {
        unit.addr_base = base.value;
    }
    if (Optional<u64> base = sectionOffsetValue(root.rnglists_base); base.present) {
        unit.rnglists_base = base.value;
    }
    // An addrx low_pc goes through addr_base, set above. With no usable low_pc the base address
    // keeps its default of 0.
    if (Optional<u64> low = addressValue(sections, unit, root.low_pc); low.present) {
        unit.base_address = low.value;
    }
    if (Optional<u64> line = sectionOffsetValue(root.stmt_list); line.present) {
        unit.stmt_list = line.value;
    }
    if (Optional<Bytes> name = stringValue(sections, unit, root.name); name.present) {
        unit.name = name.value;
    }
    if (Optional<Bytes> dir = stringValue(sections, unit, root.comp_dir); dir.present) {
        unit.comp_dir = dir.value;
    }
    return true;
}

Optional<Unit> findUnitHeaderOf(Bytes info, u64 offset) {
    // Each unit takes at least its length field, so the walk ends.
    for (u64 at = 0; at < info.len;) {
        Optional<Unit> unit = readUnitHeader(info, at);
        // Only this unit's end tells where the next one starts, so a bad header ends the search.
        if (!unit.present) return {};
        // Units lie back to back, so the first one ending beyond `offset` is the only candidate.
        // An offset inside its header names no entry.
        if (offset < unit.value.end) {
            if (offset < unit.value.die_offset) return {};
            return unit;
        }
        at = unit.value.end;
    }
    return {};
}

Optional<Bytes> stringValue(const Sections& sections, const Unit& unit, const FormValue& v) {
    StringAt text;
    switch (v.form) {
        case form::string:
            return v.bytes;
        case form::strp:
            text = stringAt(sections.str, v.value);
            break;
        case form::line_strp:
            text = stringAt(sections.line_str, v.value);
            break;
        case form::strx:
        case form::strx1:
        case form::strx2:
        case form::strx3:
        case form::strx4:
        case form::gnu_str_index: {
            // GNU split DWARF 4 indexes from the start of the section.
            Optional<u64> base = unit.str_offsets_base;
            if (!base.present && unit.encoding.version < 5) base = u64{0};
            if (!base.present) return {};
            u64 size = unit.encoding.is64 ? 8 : 4;
            // Bounding the index first keeps the multiplication below from overflowing. With 64
            // bytes of 4-byte offsets, 17 is refused here, while 16 passes and then fails in the
            // read.
            if (v.value > (sections.str_offsets.len / size)) return {};
            Reader r(sections.str_offsets, base.value);
            // With base 8 and 4-byte offsets, index 3 reads the .debug_str offset stored at 20.
            r.skip(v.value * size);
            u64 offset = r.readOffset(unit.encoding.is64);
            if (r.failed) return {};
            text = stringAt(sections.str, offset);
            break;
        }
        default:
            return {};
    }
    if (!text.ok) return {};
    return text.text;
}

Optional<u64> indexedAddress(const Sections& sections, const Unit& unit, u64 index) {
    if (!unit.addr_base.present) return {};
    u64 size = unit.encoding.address_size;
    // The zero test must come before the division. Sizes other than 1, 2, 4 and 8 fail later, in
    // readAddress.
    if (size == 0 || index > sections.addr.len / size) return {};
    Reader r(sections.addr, unit.addr_base.value);
    r.skip(index * size);
    u64 address = r.readAddress(size);
    if (r.failed) return {};
    return address;
}

Optional<u64> addressValue(const Sections& sections, const Unit& unit, const FormValue& v) {
    switch (v.form) {
        case form::addr:
            return v.value;
        case form::addrx:
        case form::addrx1:
        case form::addrx2:
        case form::addrx3:
        case form::addrx4:
        case form::gnu_addr_index:
            return indexedAddress(sections, unit, v.value);
        default:
            return {};
    }
}

Optional<u64> referenceValue(const Unit& unit, const FormValue& v) {
    switch (v.form) {
        case form::ref1:
        case form::ref2:
        case form::ref4:
        case form::ref8:
        case form::ref_udata:
            // Compared with the unit's size rather than after adding, so a huge value cannot wrap
            // around.
            if (v.value >= unit.end - unit.offset) return {};
            // Relative to the unit header, not the root entry: 0x2a in a unit at 0x30 names the
            // entry at 0x5a.
            return unit.offset + v.value;
        case form::ref_addr:
            // Already a section offset, possibly in another unit, and not checked against the
            // section here.
            return v.value;
        default:
            return {};
    }
}

// Looks at the form alone, and data4 and data8 also carry plain constants, so call it only for
// attributes known to hold section offsets.
Optional<u64> sectionOffsetValue(const FormValue& v) {
    switch (v.form) {
        case form::sec_offset:
        case form::data4:
        case form::data8:
            return v.value;
        default:
            return {};
    }
}

}  // namespace dwarf
