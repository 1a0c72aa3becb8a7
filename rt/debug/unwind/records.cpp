/*
 * Decodes the records of .eh_frame and .debug_frame into offsets, CIEs and FDEs. readRecord()
 * reads the length and id and settles the record's kind and bounds; parseCie() and parseFde() then
 * read the fields from the body it found. parseFde() parses its CIE first, because the CIE says
 * how the FDE's addresses are encoded and whether augmentation data follows. Output is written
 * only on success.
 */
#include "debug/unwind/records.hpp"

#include "debug/unwind/constants.hpp"

namespace unwind {

namespace {

// In place of a 32-bit length this value announces that a 64-bit length follows.
constexpr u32 length_escape = 0xffffffff;
constexpr u64 debug_frame_cie_id32 = 0xffffffff;
constexpr u64 debug_frame_cie_id64 = ~u64{0};

bool startsWith(Bytes text, u8 first, u8 second) {
    return text.len >= 2 && text.ptr[0] == first && text.ptr[1] == second;
}

// The encoding of addresses of `size` bytes in a .debug_frame CIE.
bool encodingOfSize(u64 size, u8* out) {
    switch (size) {
        case 8:
            *out = eh_pe::absptr;
            return true;
        case 4:
            *out = eh_pe::udata4;
            return true;
        case 2:
            *out = eh_pe::udata2;
            return true;
        default:
            return false;
    }
}

// Reads the 'z' augmentation data that follows the CIE's fixed fields.
bool readAugmentation(Cursor& c, Bytes augmentation, Cie* cie) {
    u64 length = c.readUleb();
    if (c.failed || !c.fits(length)) return false;
    usize end = c.pos + static_cast<usize>(length);
    cie->has_augmentation_data = true;
    // Index 0 is the 'z' itself. The data items follow in the order of the letters: for "zR" the
    // data is the single encoding byte.
    for (usize i = 1; i < augmentation.len; ++i) {
        u8 letter = augmentation.ptr[i];
        if (letter == 'R') {
            cie->pointer_encoding = c.readU8();
        } else if (letter == 'P') {
            // The personality routine: not needed to unwind.
            c.skipEncoded(c.readU8());
        } else if (letter == 'L') {
            (void)c.readU8();  // the FDEs' LSDA encoding; their data is skipped whole
        } else if (letter == 'S') {
            cie->signal_frame = true;
        } else {
            // An augmentation not known here; 'z' says how much to skip.
            break;
        }
        // A letter whose data runs past the declared length makes the CIE malformed.
        if (c.failed || c.pos > end) return false;
    }
    // The instructions begin here however much of the data the loop has read.
    c.seek(end);
    return !c.failed;
}

}  // namespace

bool readRecord(const FrameSection& section, usize offset, Record* out) {
    Cursor c(section.bytes, offset);
    u64 length = c.readU32();
    bool is64 = length == length_escape;
    if (is64) length = c.readU64();
    if (c.failed) return false;
    if (length == 0) {
        *out = Record{.terminator = true, .end = c.pos};
        return true;
    }
    if (!c.fits(length)) return false;
    usize end = c.pos + static_cast<usize>(length);

    usize id_field = c.pos;
    bool debug = section.kind == SectionKind::debug_frame;
    // The id in .eh_frame stays four bytes even after a 64-bit length; in .debug_frame it widens
    // with the length.
    u64 id = debug && is64 ? c.readU64() : c.readU32();
    // A length too short to hold the id would otherwise take bytes of the next record.
    if (c.failed || c.pos > end) return false;

    Record record{.end = end, .body = c.pos};
    if (debug) {
        record.is_cie = id == (is64 ? debug_frame_cie_id64 : debug_frame_cie_id32);
        if (!record.is_cie) {
            // Checked before the cast to usize; whether a CIE really starts there is left to
            // parseCie().
            if (id >= section.bytes.len) return false;
            record.cie_offset = static_cast<usize>(id);
        }
    } else {
        record.is_cie = id == 0;
        if (!record.is_cie) {
            // The distance back from the id field to the CIE.
            if (id > id_field) return false;
            // An FDE at offset 0x18 has its id field at 0x1c; an id of 0x1c therefore names the
            // CIE at offset 0.
            record.cie_offset = id_field - static_cast<usize>(id);
        }
    }
    *out = record;
    return true;
}

bool parseCie(const FrameSection& section, usize offset, Cie* out) {
    Record record;
    if (!readRecord(section, offset, &record) || record.terminator || !record.is_cie) return false;
    // The view starts at the section but is cut at the record's end, so positions stay section
    // offsets and reads cannot run into the next record.
    Cursor c({section.bytes.ptr, record.end}, record.body);

    Cie cie;
    cie.address_bias = section.address_bias;
    u8 version = c.readU8();
    Bytes augmentation = c.readString();
    if (c.failed) return false;
    bool debug = section.kind == SectionKind::debug_frame;
    if (version != 1 && version != 3 && !(debug && version == 4)) return false;
    if (version == 4) {
        // Version 4 states its address size, which replaces the default absolute encoding;
        // segmented addresses are refused.
        u8 address_size = c.readU8();
        u8 segment_size = c.readU8();
        if (c.failed || segment_size != 0) return false;
        if (!encodingOfSize(address_size, &cie.pointer_encoding)) return false;
    }
    // The old GCC "eh" augmentation: a pointer to exception tables.
    if (startsWith(augmentation, 'e', 'h')) c.skip(8);

    cie.code_alignment = c.readUleb();
    cie.data_alignment = c.readSleb();
    // Version 1 stores the column as one plain byte, later versions as ULEB128. Reading the wrong
    // form would misplace every later field for columns of 128 and up.
    cie.return_column = version == 1 ? c.readU8() : c.readUleb();
    if (c.failed) return false;

    if (augmentation.len > 0 && augmentation.ptr[0] == 'z') {
        if (!readAugmentation(c, augmentation, &cie)) return false;
    } else if (augmentation.len > 0 && !startsWith(augmentation, 'e', 'h')) {
        // Without 'z' an unknown augmentation's data cannot be skipped.
        return false;
    }
    // Everything left in the record counts as instructions, including any nop padding.
    cie.instructions = c.readBytes(c.remaining());
    if (c.failed) return false;
    *out = cie;
    return true;
}

bool parseFde(const FrameSection& section, const Record& record, Fde* out) {
    if (record.terminator || record.is_cie) return false;
    Fde fde;
    if (!parseCie(section, record.cie_offset, &fde.cie)) return false;

    Cursor c({section.bytes.ptr, record.end}, record.body);
    u8 encoding = fde.cie.pointer_encoding;
    // The range has the format of the start but is never relative.
    fde.pc_begin = c.readEncoded(encoding, section.bases) + fde.cie.address_bias;
    // Masking drops the base and the indirection: 0x1b, a pc-relative sdata4, becomes 0x0b, so the
    // length is read as a plain number.
    u64 range = c.readEncoded(encoding & eh_pe::format_mask, section.bases);
    if (fde.cie.has_augmentation_data) c.skip(c.readUleb());
    fde.instructions = c.readBytes(c.remaining());
    // The sum is smaller than the start only if it wrapped. A range of zero passes, but such an
    // FDE covers no address.
    if (c.failed || fde.pc_begin + range < fde.pc_begin) return false;
    fde.pc_end = fde.pc_begin + range;
    fde.bases = section.bases;
    // Function-relative pointers need this start, which is known only now, so it goes into the
    // FDE's own copy of the bases.
    fde.bases.func = fde.pc_begin;
    *out = fde;
    return true;
}

}  // namespace unwind
