// One line of a source file, with a caret under a column.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"
#include "debug/trace/TtyConfig.hpp"

namespace debug {

// Writes line `line` (from 1) of the file at `path` (zero-terminated) and, on
// the next line, a caret under column `column` (from 1; 0: no caret). Writes
// nothing when the file cannot be read or has no such line.
Error writeSourceLine(Io::Writer& w, const TtyConfig& tty, const char* path, u64 line, u64 column);

}  // namespace debug
