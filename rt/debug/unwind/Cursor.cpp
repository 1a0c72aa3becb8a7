#include "debug/unwind/Cursor.hpp"

#include "debug/unwind/Module.hpp"
#include "debug/unwind/constants.hpp"

namespace unwind {

u8 Cursor::readU8() {
    return static_cast<u8>(readUnsigned(1));
}

u16 Cursor::readU16() {
    return static_cast<u16>(readUnsigned(2));
}

u32 Cursor::readU32() {
    return static_cast<u32>(readUnsigned(4));
}

u64 Cursor::readU64() {
    return readUnsigned(8);
}

u64 Cursor::readUnsigned(u64 size) {
    if (size == 0 || size > 8 || !fits(size)) {
        failed = true;
        return 0;
    }
    u64 value = 0;
    for (u64 i = 0; i < size; ++i) {
        value |= static_cast<u64>(bytes.ptr[pos + i]) << (8 * i);
    }
    pos += static_cast<usize>(size);
    return value;
}

i64 Cursor::readSigned(u64 size) {
    u64 value = readUnsigned(size);
    if (failed) return 0;
    if (size < 8 && (value >> (8 * size - 1)) != 0) value |= ~u64{0} << (8 * size);
    return static_cast<i64>(value);
}

u64 Cursor::readUleb() {
    u64 value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        u8 byte = readU8();
        if (failed) return 0;
        u64 bits = byte & 0x7f;
        // The tenth byte carries bit 63 only.
        if (shift == 63 && bits > 1) break;
        value |= bits << shift;
        if ((byte & 0x80) == 0) return value;
    }
    failed = true;
    return 0;
}

i64 Cursor::readSleb() {
    u64 value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        u8 byte = readU8();
        if (failed) return 0;
        u64 bits = byte & 0x7f;
        if (shift == 63) {
            // Bit 63 and its sign extension: all zeros or all ones, and last.
            if ((byte & 0x80) != 0 || (bits != 0 && bits != 0x7f)) break;
            return static_cast<i64>(value | (bits << 63));
        }
        value |= bits << shift;
        if ((byte & 0x80) == 0) {
            if ((bits & 0x40) != 0 && shift + 7 < 64) value |= ~u64{0} << (shift + 7);
            return static_cast<i64>(value);
        }
    }
    failed = true;
    return 0;
}

Bytes Cursor::readBytes(u64 count) {
    if (!fits(count)) {
        failed = true;
        return {};
    }
    Bytes out{bytes.ptr + pos, static_cast<usize>(count)};
    pos += static_cast<usize>(count);
    return out;
}

Bytes Cursor::readString() {
    for (usize end = pos; !failed && end < bytes.len; ++end) {
        if (bytes.ptr[end] == 0) {
            Bytes out{bytes.ptr + pos, end - pos};
            pos = end + 1;
            return out;
        }
    }
    failed = true;
    return {};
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

void Cursor::skipEncoded(u8 encoding) {
    if (encoding == eh_pe::omit) return;
    (void)readFormat(*this, encoding & eh_pe::format_mask);
}

}  // namespace unwind
