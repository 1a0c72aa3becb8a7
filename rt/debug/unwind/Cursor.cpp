/*
 * Decodes the numbers and pointers of call-frame data on top of the DWARF reader. A pointer goes
 * through three stages: its field is read and widened to 64 bits, the base its encoding names is
 * added, and, if the encoding asks for it, the word at the resulting address is loaded instead. A
 * step that goes wrong sets the cursor's failed flag and yields 0, so a caller must test the flag
 * before it takes a 0 for a value.
 */
#include "debug/unwind/Cursor.hpp"

#include "debug/unwind/Module.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

i64 Cursor::readSigned(u64 size) {
    u64 value = readUnsigned(size);
    if (failed) return 0;
    // For size 2 and a field of 0xfffe, bit 15 is set, so the upper 48 bits are filled and the
    // result is -2. Size 8 is left out because a shift by 64 is undefined.
    if (size < 8 && (value >> (8 * size - 1)) != 0) value |= ~u64{0} << (8 * size);
    return static_cast<i64>(value);
}

usize encodedSize(u8 encoding) {
    switch (encoding & eh_pe::format_mask) {
        case eh_pe::absptr:
        case eh_pe::udata8:
        case eh_pe::sdata8:
            return 8;
        case eh_pe::udata4:
        case eh_pe::sdata4:
            return 4;
        case eh_pe::udata2:
        case eh_pe::sdata2:
            return 2;
        default:
            return 0;
    }
}

namespace {

// The value of the field, before its application (relative base) is added.
u64 readFormat(Cursor& c, u8 format) {
    switch (format) {
        case eh_pe::absptr:
        case eh_pe::udata8:
            return c.readU64();
        case eh_pe::udata2:
            return c.readU16();
        case eh_pe::udata4:
            return c.readU32();
        case eh_pe::uleb128:
            return c.readUleb();
        case eh_pe::sdata2:
            return static_cast<u64>(c.readSigned(2));
        case eh_pe::sdata4:
            return static_cast<u64>(c.readSigned(4));
        case eh_pe::sdata8:
            return static_cast<u64>(c.readSigned(8));
        case eh_pe::sleb128:
            return static_cast<u64>(c.readSleb());
        default:
            c.failed = true;
            return 0;
    }
}

}  // namespace

u64 Cursor::readEncoded(u8 encoding, const PointerBases& bases) {
    if (encoding == eh_pe::omit) return 0;
    if (failed) return 0;
    // Taken before the read moves the cursor: a pc-relative pointer counts from the first byte of
    // its own field.
    u64 field = here();
    u64 value = readFormat(*this, encoding & eh_pe::format_mask);
    if (failed) return 0;

    u64 base = 0;
    switch (encoding & eh_pe::application_mask) {
        case 0:
            break;
        case eh_pe::pcrel:
            base = field;
            break;
        case eh_pe::textrel:
            base = bases.text;
            break;
        case eh_pe::datarel:
            base = bases.data;
            break;
        case eh_pe::funcrel:
            base = bases.func;
            break;
        default:
            failed = true;
            return 0;
    }
    if ((encoding & eh_pe::application_mask) != 0 && base == 0) {
        failed = true;
        return 0;
    }
    // Relative values wrap, as the linker computed them.
    value += base;

    if ((encoding & eh_pe::indirect) != 0) {
        u64 target = 0;
        if (bases.module == nullptr || !readMappedWord(*bases.module, value, &target)) {
            failed = true;
            return 0;
        }
        value = target;
    }
    return value;
}

// The format alone decides how many bytes are passed; base and indirection are ignored, so an
// unknown base cannot make this fail.
void Cursor::skipEncoded(u8 encoding) {
    if (encoding == eh_pe::omit) return;
    (void)readFormat(*this, encoding & eh_pe::format_mask);
}

}  // namespace unwind
