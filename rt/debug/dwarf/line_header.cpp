/*
 * Turns a line program's header into offsets and counts, and later finds single directory or file
 * entries by reading the tables again from those offsets. readLineHeader walks both tables once,
 * which is how it learns where the file table starts and whether the tables end before the
 * program. headerFile and includeDirectory rely on that check, so they need a header it returned,
 * together with the same .debug_line bytes. Version 5 tables describe their own layout and go
 * through skipFormat, skipEntries and entry5; older ones have a fixed layout and are read in
 * place.
 */
#include "debug/dwarf/line_header.hpp"

#include "debug/dwarf/Reader.hpp"
#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/form.hpp"

namespace dwarf {

namespace {

Encoding encodingOf(const LineHeader& header) {
    return {header.version, header.address_size, header.is64};
}

// Skips a DWARF 5 entry format: `count` (content type, form) pairs.
void skipFormat(Reader& r, u8 count) {
    for (u8 i = 0; i < count && !r.failed; ++i) {
        (void)r.readUleb();
        (void)r.readUleb();
    }
}

// Skips `count` DWARF 5 entries of the format at `format`. The count comes
// from the input, but the loop ends with the input: every entry has the same
// forms, so either each takes bytes or none does (forms without data), and
// then there is nothing to skip.
void skipEntries(Reader& r, Bytes line, u64 format, u8 format_count, u64 count, Encoding encoding) {
    for (u64 i = 0; i < count && !r.failed; ++i) {
        usize before = r.pos;
        // The format is stored once, ahead of the entries, so each entry reads it again from the
        // start with a reader of its own.
        Reader f(line, format);
        for (u8 k = 0; k < format_count && !r.failed; ++k) {
            (void)f.readUleb();
            u64 form_code = f.readUleb();
            if (f.failed) {
                // A broken format is passed on to `r`, so callers need to check only that one
                // reader.
                r.fail();
                break;
            }
            (void)readForm(r, encoding, form_code, 0);
        }
        if (r.pos == before) return;
    }
}

// The text of a path value of a DWARF 5 entry.
Bytes pathText(const Sections& sections, const FormValue& v) {
    StringAt text;
    // A form not listed here gives an empty path, not a failure: the entry still counts as read.
    switch (v.form) {
        case form::string:
            return v.bytes;
        case form::line_strp:
            text = stringAt(sections.line_str, v.value);
            break;
        case form::strp:
            text = stringAt(sections.str, v.value);
            break;
        default:
            return {};
    }
    return text.ok ? text.text : Bytes{};
}

// Entry `index` of a DWARF 5 table: its path and directory index.
struct Entry5 {
    Bytes path;
    u64 directory = 0;
    bool ok = false;
};
Entry5 entry5(const Sections& sections, const LineHeader& header, u64 format, u8 format_count,
              u64 entries, u64 count, u64 index) {
    Entry5 out;
    if (index >= count) return out;
    // Bounded by the program's start, as in readLineHeader, so an entry cannot be read out of the
    // opcodes.
    Reader r(sections.line.first(static_cast<usize>(header.program)), entries);
    skipEntries(r, sections.line, format, format_count, index, encodingOf(header));
    Reader f(sections.line, format);
    for (u8 k = 0; k < format_count && !r.failed; ++k) {
        u64 content = f.readUleb();
        u64 form_code = f.readUleb();
        if (f.failed) return out;
        // Each value is read even when its content type is not used, because the next one starts
        // where it ends.
        FormValue v = readForm(r, encodingOf(header), form_code, 0);
        if (content == lnct::path) out.path = pathText(sections, v);
        // Without a constant directory index the entry keeps directory 0.
        if (content == lnct::directory_index && isConstantForm(v.form)) out.directory = v.value;
    }
    out.ok = !r.failed;
    return out;
}

}  // namespace

Optional<LineHeader> readLineHeader(const Sections& sections, u64 offset) {
    LineHeader h;
    h.offset = offset;
    Reader r(sections.line, offset);
    InitialLength length = r.readInitialLength();
    if (r.failed || !r.fits(length.length)) return {};
    h.end = r.pos + length.length;
    h.is64 = length.is64;
    // From here the reader ends with this unit, so a wrong length inside the header cannot lead
    // into the next unit.
    r = Reader(sections.line.first(static_cast<usize>(h.end)), r.pos);
    h.version = r.readU16();
    if (h.version < 2 || h.version > 5) return {};
    if (h.version >= 5) {
        h.address_size = r.readU8();
        (void)r.readU8();  // segment_selector_size
    }
    u64 header_length = r.readOffset(h.is64);
    if (!r.fits(header_length)) return {};
    // header_length counts from just after its own field, so the sum has to be taken before
    // anything more is read.
    h.program = r.pos + header_length;
    h.min_instruction_length = r.readU8();
    if (h.version >= 4) h.max_ops_per_instruction = r.readU8();
    h.default_is_stmt = r.readU8() != 0;
    // The byte is signed: 0xfb gives -5, which lets special opcodes move the line backwards.
    h.line_base = static_cast<i8>(r.readU8());
    h.line_range = r.readU8();
    h.opcode_base = r.readU8();
    h.opcode_lengths = r.pos;
    // There is no count for opcode 0, so an opcode_base of 13 has 12 bytes here. The test for 0
    // keeps -1 from becoming a huge skip.
    r.skip(h.opcode_base == 0 ? 0 : h.opcode_base - 1);
    // line_range is a divisor when the program runs, so 0 is refused here.
    if (r.failed || h.line_range == 0 || h.opcode_base == 0) return {};
    // Also a divisor later, but 0 is read as one operation per instruction and does not reject the
    // header.
    if (h.max_ops_per_instruction == 0) h.max_ops_per_instruction = 1;

    // The tables must end before the program starts.
    r = Reader(sections.line.first(static_cast<usize>(h.program)), r.pos);
    if (h.version >= 5) {
        Encoding encoding = encodingOf(h);
        h.directory_format_count = r.readU8();
        h.directory_format = r.pos;
        skipFormat(r, h.directory_format_count);
        h.directory_count = r.readUleb();
        h.directories = r.pos;
        skipEntries(r, sections.line, h.directory_format, h.directory_format_count,
                    h.directory_count, encoding);
        h.file_format_count = r.readU8();
        h.file_format = r.pos;
        skipFormat(r, h.file_format_count);
        h.file_count = r.readUleb();
        h.files = r.pos;
        skipEntries(r, sections.line, h.file_format, h.file_format_count, h.file_count, encoding);
    } else {
        h.directories = r.pos;
        while (!r.failed && !r.readString().empty()) ++h.directory_count;
        // The empty string that ended the directories has been consumed, so the file table starts
        // right here.
        h.files = r.pos;
        while (!r.failed && !r.readString().empty()) {
            (void)r.readUleb();  // directory index
            (void)r.readUleb();  // modification time
            (void)r.readUleb();  // length
            ++h.file_count;
        }
    }
    if (r.failed) return {};
    return h;
}

Optional<Bytes> includeDirectory(const LineHeader& header, Bytes line, u64 index) {
    if (index == 0) return Bytes{};
    if (index > header.directory_count) return {};
    Reader r(line.first(static_cast<usize>(header.program)), header.directories);
    // Strings vary in length, so those before it are read one by one: index 3 passes over two. The
    // check against directory_count bounds the loop.
    for (u64 i = 1; i < index; ++i) (void)r.readString();
    Bytes dir = r.readString();
    if (r.failed) return {};
    return dir;
}

Optional<FileEntry> headerFile(const Sections& sections, const LineHeader& header, u64 index) {
    if (header.version >= 5) {
        Entry5 file = entry5(sections, header, header.file_format, header.file_format_count,
                             header.files, header.file_count, index);
        if (!file.ok) return {};
        Entry5 dir =
            entry5(sections, header, header.directory_format, header.directory_format_count,
                   header.directories, header.directory_count, file.directory);
        if (!dir.ok) return {};
        return FileEntry{file.path, dir.path};
    }
    if (index == 0 || index > header.file_count) return {};
    Reader r(sections.line.first(static_cast<usize>(header.program)), header.files);
    for (u64 i = 1; i < index; ++i) {
        (void)r.readString();
        (void)r.readUleb();
        (void)r.readUleb();
        (void)r.readUleb();
    }
    Bytes name = r.readString();
    u64 dir_index = r.readUleb();
    if (r.failed) return {};
    Optional<Bytes> dir = includeDirectory(header, sections.line, dir_index);
    // A file whose directory cannot be found is given up as a whole, as in the DWARF 5 branch.
    if (!dir.present) return {};
    return FileEntry{name, dir.value};
}

}  // namespace dwarf
