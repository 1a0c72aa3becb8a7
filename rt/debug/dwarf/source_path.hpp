// The full path of a source file, from the pieces a line table gives.
#pragma once

#include "builtin/Slice.hpp"
#include "debug/dwarf/TextBuffer.hpp"
#include "debug/dwarf/line_table.hpp"

namespace dwarf {

// Writes the path of `location`'s file into `out`: an absolute file name as
// it is; else directory "/" name, with the compilation directory in front
// when the directory is relative or empty. No "/" is added after a piece that
// ends in one. Nothing is written past `out`; a path that does not fit is cut
// and reported truncated. No terminating zero byte is written.
Written writeSourcePath(const SourceLocation& location, MutableBytes out);

}  // namespace dwarf
