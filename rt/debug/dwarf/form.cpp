/*
 * Decodes attribute values, and steps over those whose size their form does not fix. readForm
 * resolves an indirection, then readDirect picks the read by form and leaves either a number or a
 * span of bytes. skipVariableForm reads plain LEB128 numbers itself and hands the rest to
 * readForm, so that skipping and reading move the reader alike. The sizes in formSizeOf must match
 * what readDirect consumes, or skipForm would stop short of or beyond the next value.
 */
#include "debug/dwarf/form.hpp"

#include "debug/dwarf/constants.hpp"

namespace dwarf {

namespace {

FormValue readDirect(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const) {
    FormValue v;
    v.form = form_code;
    switch (form_code) {
        case form::addr:
            v.value = r.readAddress(encoding.address_size);
            break;
        case form::data1:
        case form::ref1:
        case form::flag:
        case form::strx1:
        case form::addrx1:
            v.value = r.readU8();
            break;
        case form::data2:
        case form::ref2:
        case form::strx2:
        case form::addrx2:
            v.value = r.readU16();
            break;
        case form::strx3:
        case form::addrx3:
            v.value = r.readUnsigned(3);
            break;
        case form::data4:
        case form::ref4:
        case form::ref_sup4:
        case form::strx4:
        case form::addrx4:
            v.value = r.readU32();
            break;
        case form::data8:
        case form::ref8:
        case form::ref_sig8:
        case form::ref_sup8:
            v.value = r.readU64();
            break;
        case form::data16:
            v.bytes = r.readBytes(16);
            break;
        case form::sdata:
            // Negative numbers are kept as their 64-bit pattern: -1 becomes 0xffffffffffffffff,
            // and a user of a signed value has to cast it back.
            v.value = static_cast<u64>(r.readSleb());
            break;
        case form::udata:
        case form::ref_udata:
        case form::strx:
        case form::addrx:
        case form::loclistx:
        case form::rnglistx:
        case form::gnu_addr_index:
        case form::gnu_str_index:
            v.value = r.readUleb();
            break;
        case form::strp:
        case form::line_strp:
        case form::sec_offset:
        case form::strp_sup:
        case form::gnu_ref_alt:
        case form::gnu_strp_alt:
            v.value = r.readOffset(encoding.is64);
            break;
        case form::ref_addr:
            // DWARF 2 sized these as addresses; later versions as offsets.
            v.value = encoding.version <= 2 ? r.readAddress(encoding.address_size)
                                            : r.readOffset(encoding.is64);
            break;
        case form::string:
            v.bytes = r.readString();
            break;
        case form::block1:
            // The length is read first, as the argument, and is not part of the block: the bytes
            // 03 aa bb cc give the block aa bb cc.
            v.bytes = r.readBytes(r.readU8());
            break;
        case form::block2:
            v.bytes = r.readBytes(r.readU16());
            break;
        case form::block4:
            v.bytes = r.readBytes(r.readU32());
            break;
        case form::block:
        case form::exprloc:
            v.bytes = r.readBytes(r.readUleb());
            break;
        case form::flag_present:
            // The form itself is the value, so no byte is consumed.
            v.value = 1;
            break;
        case form::implicit_const:
            v.value = static_cast<u64>(implicit_const);
            break;
        default:
            r.fail();
            break;
    }
    return v;
}

}  // namespace

FormValue readForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const) {
    if (form_code == form::indirect) {
        // The result carries the real form, not the indirect one: the bytes 0b 2a give a
        // DW_FORM_data1 with value 42.
        form_code = r.readUleb();
        // An indirect form names a form with a value of its own: neither
        // another indirection nor an implicit constant, which has none here.
        if (form_code == form::indirect || form_code == form::implicit_const) {
            r.fail();
            return {};
        }
    }
    FormValue v = readDirect(r, encoding, form_code, implicit_const);
    // readDirect sets the form before it reads, so a failed value would still count as present;
    // the empty one has form 0.
    if (r.failed) return {};
    return v;
}

void skipVariableForm(Reader& r, Encoding encoding, u64 form_code, i64 implicit_const) {
    switch (form_code) {
        case form::sdata:
            (void)r.readSleb();
            return;
        case form::udata:
        case form::ref_udata:
        case form::strx:
        case form::addrx:
        case form::loclistx:
        case form::rnglistx:
        case form::gnu_addr_index:
        case form::gnu_str_index:
            (void)r.readUleb();
            return;
        // Strings, blocks, DW_FORM_ref_addr and DW_FORM_indirect come here, as do unknown forms,
        // which fail the reader in readDirect.
        default:
            (void)readForm(r, encoding, form_code, implicit_const);
            return;
    }
}

// Goes by the form alone, whatever the unit's version. DW_FORM_data16 is left out: its content is
// in the bytes, and its number stays 0.
bool isConstantForm(u64 form_code) {
    switch (form_code) {
        case form::data1:
        case form::data2:
        case form::data4:
        case form::data8:
        case form::sdata:
        case form::udata:
        case form::implicit_const:
            return true;
        default:
            return false;
    }
}

}  // namespace dwarf
