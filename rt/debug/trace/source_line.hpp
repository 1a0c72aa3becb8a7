// One line of a source file, with a caret under a column.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"
#include "debug/trace/MappedFile.hpp"
#include "debug/trace/TtyConfig.hpp"

namespace debug {

// The source file read last, kept for the next line: the frames of a trace
// often lie in one file, which is then opened and read once. A file that
// fits `text`, as most do, is read into it; a larger one is mapped.
struct SourceFile {
    // Room for the path and its terminator, and for the file's bytes.
    static constexpr usize path_capacity = 1024;
    static constexpr usize text_capacity = 4096;
    char path[path_capacity];
    // Whether `path` holds a path, and `file` the file's bytes (none when
    // it could not be read).
    bool held = false;
    FileBytes file;
    u8 text[text_capacity];
    // A line of `file` found before, and where it starts.
    u64 line = 1;
    usize line_start = 0;
};

// Writes line `line` (from 1) of the file at `path` (zero-terminated) and, on
// the next line, a caret under column `column` (from 1; 0: no caret). Writes
// nothing when the file cannot be read or has no such line. The file is
// taken from `last` when it is the one held there, and is held there after.
Error writeSourceLine(Io::Writer& w, const TtyConfig& tty, SourceFile& last, const char* path,
                      u64 line, u64 column);

// Unmaps the file `last` holds.
void releaseSourceFile(SourceFile& last);

}  // namespace debug
