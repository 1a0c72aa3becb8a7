/*
 * Runs line programs to find the row that covers an address, then names that row's file.
 * lookupLine takes rows from Program::next, compares each with the one before it, and hands the
 * file number of the match to fileOf. No rows are kept between lookups: each one runs the program
 * from its first opcode. A malformed program ends the rows just as its normal end does, so a match
 * found earlier still counts. Headers must come from readLineHeader, since the state machine
 * divides by line_range and max_ops_per_instruction.
 */
#include "debug/dwarf/line_table.hpp"

#include "debug/dwarf/Reader.hpp"
#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/line_header.hpp"

namespace dwarf {

namespace {

// The machine's registers; the defaults are the values each sequence starts with, except that
// reset takes is_stmt from the header.
struct Row {
    u64 address = 0;
    u64 op_index = 0;
    u64 file = 1;
    u64 line = 1;
    u64 column = 0;
    bool is_stmt = true;
    bool end_sequence = false;
};

// The line-program state machine, run row by row.
struct Program {
    // Held by reference, so both must outlive the Program.
    const Sections& sections;
    const LineHeader& header;
    Reader r;
    Row state;
    // DWARF 2 to 4 programs may add files with DW_LNE_define_file; they are
    // numbered after the header's. The one numbered `wanted` among them (from
    // 1; 0 for none) is kept when the program reaches it.
    u64 wanted = 0;
    u64 defined = 0;
    Optional<FileEntry> wanted_file;

    Program(const Sections& s, const LineHeader& h)
        : sections(s), header(h), r(s.line.first(static_cast<usize>(h.end)), h.program) {
        reset();
    }

    // Runs at the start and after each end_sequence row, so no register carries over into the next
    // sequence.
    void reset() {
        state = Row{};
        state.is_stmt = header.default_is_stmt;
    }

    // Advances the address by `operations` operations (VLIW-aware; x86 has
    // one operation per instruction).
    void advance(u64 operations) {
        u64 max_ops = header.max_ops_per_instruction;
        // With 4 operations per instruction, a minimum length of 16 and op_index 3, advancing by 2
        // gives total 5: the address grows by 16 and op_index becomes 1. With 1 operation per
        // instruction, op_index stays 0.
        u64 total = state.op_index + operations;
        state.address += header.min_instruction_length * (total / max_ops);
        state.op_index = total % max_ops;
    }

    void extended() {
        u64 length = r.readUleb();
        if (!r.fits(length)) {
            r.fail();
            return;
        }
        // The length counts the sub-opcode byte and its operands, so the end is fixed before
        // either is read.
        usize end = r.pos + static_cast<usize>(length);
        if (length == 0) return;
        switch (r.readU8()) {
            case lne::end_sequence:
                state.end_sequence = true;
                break;
            case lne::set_address:
                // The operand's size follows from the length: 9 means one sub-opcode byte and an
                // 8-byte address.
                state.address = r.readAddress(length - 1);
                state.op_index = 0;
                break;
            case lne::define_file: {
                Bytes name = r.readString();
                u64 dir = r.readUleb();
                if (r.failed) break;
                // Each definition is counted, wanted or not, since its number is only its place in
                // the program.
                if (++defined == wanted) {
                    Optional<Bytes> directory = includeDirectory(header, sections.line, dir);
                    if (directory.present) wanted_file = FileEntry{name, directory.value};
                }
                break;
            }
            default:
                // DW_LNE_set_discriminator and vendor opcodes: nothing the
                // symboliser keeps.
                break;
        }
        // Goes to the end that the length gave, whatever the case above read, which is how unknown
        // opcodes are passed over.
        r.seek(end);
    }

    // True after an opcode that appends a row.
    bool standard(u8 opcode) {
        switch (opcode) {
            case lns::copy:
                return true;
            case lns::advance_pc:
                advance(r.readUleb());
                break;
            case lns::advance_line:
                // The signed step is added modulo 2^64, so -3 takes the line back by three.
                state.line += static_cast<u64>(r.readSleb());
                break;
            case lns::set_file:
                state.file = r.readUleb();
                break;
            case lns::set_column:
                state.column = r.readUleb();
                break;
            case lns::negate_stmt:
                state.is_stmt = !state.is_stmt;
                break;
            case lns::const_add_pc:
                // Advances as special opcode 255 would, but appends no row: with opcode_base 13
                // and line_range 14, 242 / 14 is 17 operations.
                advance((255 - header.opcode_base) / header.line_range);
                break;
            case lns::fixed_advance_pc:
                // The operand is added as it is, not scaled by min_instruction_length.
                state.address += r.readU16();
                state.op_index = 0;
                break;
            // Row has no field for these marks, and they take no operands.
            case lns::set_basic_block:
            case lns::set_prologue_end:
            case lns::set_epilogue_begin:
                break;
            case lns::set_isa:
                (void)r.readUleb();
                break;
            default: {
                // An opcode of a later version or a vendor: the header says
                // how many LEB128 arguments it takes.
                Reader lengths(sections.line, header.opcode_lengths + opcode - 1);
                // The array starts with opcode 1, hence the -1 above: opcode 13 reads the byte at
                // index 12.
                u8 count = lengths.readU8();
                if (lengths.failed) r.fail();
                for (u8 i = 0; i < count && !r.failed; ++i) (void)r.readUleb();
                break;
            }
        }
        return false;
    }

    // Runs to the next row; false at the end of the program or when it is
    // malformed. Every opcode takes at least one byte, so the runs end.
    bool next(Row& out) {
        while (!r.failed && !r.atEnd()) {
            u8 opcode = r.readU8();
            bool row = false;
            // Tested first because the header decides where special opcodes begin: with
            // opcode_base 10, opcode 10 is special even though `standard` has a case for that
            // number.
            if (opcode >= header.opcode_base) {
                // One byte moves both address and line. With opcode_base 13, line_base -5 and
                // line_range 14, opcode 75 gives 62: 62 / 14 advances 4 operations, and 62 % 14 =
                // 6 moves the line by 1.
                u64 adjusted = opcode - header.opcode_base;
                advance(adjusted / header.line_range);
                state.line += static_cast<u64>(header.line_base +
                                               static_cast<i64>(adjusted % header.line_range));
                row = true;
            } else if (opcode == 0) {
                extended();
                row = state.end_sequence;
            } else {
                row = standard(opcode);
            }
            // Checked before the row is handed out, so a row made from a cut-off operand is not
            // returned.
            if (r.failed) return false;
            if (row) {
                // Copied before the reset, which would clear the address that closes the sequence.
                out = state;
                if (state.end_sequence) reset();
                return true;
            }
        }
        return false;
    }
};

Optional<FileEntry> fileOf(const Sections& sections, const LineHeader& header, u64 file) {
    if (header.version >= 5 || file <= header.file_count) {
        return headerFile(sections, header, file);
    }
    Program program(sections, header);
    // With 3 files in the header, file 5 is the second one the program defines.
    program.wanted = file - header.file_count;
    Row row;
    // The rows are ignored; the program is run again only for the definitions it meets on the way.
    while (!program.wanted_file.present && program.next(row)) {
    }
    return program.wanted_file;
}

}  // namespace

Optional<SourceLocation> lookupLine(const Sections& sections, u64 offset, Bytes comp_dir,
                                    u64 address) {
    Optional<LineHeader> header = readLineHeader(sections, offset);
    if (!header.present) return {};
    return lookupLine(sections, header.value, comp_dir, address);
}

Optional<SourceLocation> lookupLine(const Sections& sections, const LineHeader& header,
                                    Bytes comp_dir, u64 address) {
    Program program(sections, header);
    Row row;
    Row previous;
    bool have_previous = false;
    bool found = false;
    while (program.next(row)) {
        if (have_previous && previous.address <= address && address < row.address) {
            found = true;
            break;
        }
        // An end_sequence row closes the range before it but opens none, so gaps between sequences
        // match nothing.
        have_previous = !row.end_sequence;
        previous = row;
    }
    if (!found) return {};

    SourceLocation location;
    location.comp_dir = comp_dir;
    location.line = previous.line;
    location.column = previous.column;
    Optional<FileEntry> file = fileOf(sections, header, previous.file);
    if (file.present) {
        location.directory = file.value.directory;
        location.file_name = file.value.name;
    }
    return location;
}

Optional<SourceLocation> lookupLineInAnyProgram(const Sections& sections, u64 address) {
    // Each program takes at least its length field, so the walk ends.
    for (u64 at = 0; at < sections.line.len;) {
        Optional<LineHeader> header = readLineHeader(sections, at);
        // Without a readable header the start of the next unit is unknown, so the search stops.
        if (!header.present) return {};
        Optional<SourceLocation> location = lookupLine(sections, at, {}, address);
        if (location.present) return location;
        at = header.value.end;
    }
    return {};
}

}  // namespace dwarf
