// The header of a line program in .debug_line, DWARF 2 to 5, and the
// directory and file tables it holds.
//
// The tables are not copied anywhere: the header keeps where they start, and
// an entry is found by reading the table again up to it.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Sections.hpp"

namespace dwarf {

struct LineHeader {
    // Offsets in .debug_line: of the program's unit and one past its end.
    u64 offset = 0;
    u64 end = 0;
    u16 version = 0;
    bool is64 = false;
    u8 address_size = 8;
    u8 min_instruction_length = 1;
    u8 max_ops_per_instruction = 1;
    bool default_is_stmt = true;
    i8 line_base = 0;
    u8 line_range = 1;
    u8 opcode_base = 1;
    // Offset of standard_opcode_lengths: opcode_base - 1 argument counts.
    u64 opcode_lengths = 0;

    // DWARF 5: where the entry formats start, how many (content, form) pairs
    // each has, and where the entries start. Before 5, `directories` and
    // `files` are the starts of include_directories and file_names.
    u64 directory_format = 0;
    u8 directory_format_count = 0;
    u64 directory_count = 0;
    u64 directories = 0;
    u64 file_format = 0;
    u8 file_format_count = 0;
    u64 file_count = 0;
    u64 files = 0;

    // Offset of the first opcode.
    u64 program = 0;
};

// Reads the header at `offset` of .debug_line. The unit must lie inside the
// section, its version be 2 to 5, and its tables fit before its program.
Optional<LineHeader> readLineHeader(const Sections& sections, u64 offset);

// A file of the table: its name, and its directory as the table gives it;
// the directory is empty for DWARF 4's directory 0, the compilation
// directory.
struct FileEntry {
    Bytes name;
    Bytes directory;
};

// File `index` of the header's table, numbered as the version does: from 0
// in DWARF 5, from 1 before.
Optional<FileEntry> headerFile(const Sections& sections, const LineHeader& header, u64 index);

// Directory `index` of a DWARF 2 to 4 header: 0 is the compilation
// directory, given as empty bytes; 1 and up are include_directories.
Optional<Bytes> includeDirectory(const LineHeader& header, Bytes line, u64 index);

}  // namespace dwarf
