// Source positions from the line programs of .debug_line (DWARF 2 to 5).
//
// A line program describes a table of rows (address, file, line, column) in
// sequences of rising addresses. The row for an address is the one whose
// address is <= it while the next row's (in the same sequence) is above it;
// of several rows at one address, the last counts. The caller decides which
// address to look up: a return address less one, or a faulting instruction's
// own address.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/line_header.hpp"

namespace dwarf {

struct SourceLocation {
    // The compilation directory of the program's unit, against which
    // relative directories count; may be empty.
    Bytes comp_dir;
    // The file's directory as the line table gives it: absolute, relative,
    // or empty (DWARF 4's directory 0, which is the compilation directory).
    Bytes directory;
    Bytes file_name;
    // 0 when the compiler gave no line (or column).
    u64 line = 0;
    u64 column = 0;
};

// The row for `address` in the line program at `offset` of .debug_line,
// whose unit's compilation directory is `comp_dir`. A row whose file the
// tables do not hold still gives its line, with an empty file name.
Optional<SourceLocation> lookupLine(const Sections& sections, u64 offset, Bytes comp_dir,
                                    u64 address);
// The same with the program's header read already (readLineHeader).
Optional<SourceLocation> lookupLine(const Sections& sections, const LineHeader& header,
                                    Bytes comp_dir, u64 address);

// lookupLine on each program of .debug_line in turn, for code whose unit is
// unknown; the compilation directory is then unknown too (empty).
Optional<SourceLocation> lookupLineInAnyProgram(const Sections& sections, u64 address);

}  // namespace dwarf
