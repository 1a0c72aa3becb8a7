#include "debug/trace/source_line.hpp"

#include "builtin/StackTrace.hpp"
#include "debug/trace/MappedFile.hpp"

using builtin::returnError;

namespace debug {

namespace {

// The bytes of line `line` of `text`, without its line feed; empty when the
// text has fewer lines. The search starts at line `known` (from 1), which
// starts at `known_start` and is not after line `line`.
Bytes findLine(Bytes text, u64 line, u64 known, usize known_start, bool* found) {
    *found = false;
    usize start = known_start;
    for (u64 current = known; current < line; ++current) {
        while (start < text.len && text.ptr[start] != '\n') ++start;
        if (start == text.len) return {};
        ++start;
    }
    if (start >= text.len) return {};
    usize end = start;
    while (end < text.len && text.ptr[end] != '\n') ++end;
    *found = true;
    return {text.ptr + start, end - start};
}

Error writeCaret(Io::Writer& w, const TtyConfig& tty, Bytes source, u64 column) {
    // Keep the source's tabs under the line so the caret lines up however
    // wide the terminal shows a tab.
    for (u64 i = 1; i < column; ++i) {
        u8 c = i - 1 < source.len && source.ptr[i - 1] == '\t' ? '\t' : ' ';
        if (Error err = w.writeAll({&c, 1}); failed(err)) return returnError(err);
    }
    if (Error err = tty.setColor(w, Color::green); failed(err)) return returnError(err);
    if (Error err = w.writeAll({reinterpret_cast<const u8*>("^"), 1}); failed(err)) {
        return returnError(err);
    }
    if (Error err = tty.setColor(w, Color::reset); failed(err)) return returnError(err);
    return Error::none;
}

// Whether `last` holds the file at `path`.
bool holds(const SourceFile& last, const char* path) {
    if (!last.held) return false;
    for (usize i = 0; i < SourceFile::path_capacity; ++i) {
        if (last.path[i] != path[i]) return false;
        if (path[i] == 0) return true;
    }
    return false;
}

// The file at `path`, from `last` or mapped and then held there; a path too
// long to hold is mapped for this line only (`*owned` true: unmap it after).
MappedFile sourceFile(SourceFile& last, const char* path, bool* owned) {
    *owned = false;
    if (holds(last, path)) return last.file;
    usize len = 0;
    while (len < SourceFile::path_capacity && path[len] != 0) ++len;
    if (len == SourceFile::path_capacity) {
        *owned = true;
        return mapFile(path);
    }
    releaseSourceFile(last);
    for (usize i = 0; i <= len; ++i) last.path[i] = path[i];
    last.file = mapFile(path);
    last.held = true;
    last.line = 1;
    last.line_start = 0;
    return last.file;
}

}  // namespace

void releaseSourceFile(SourceFile& last) {
    unmapFile(last.file);
    last.held = false;
}

Error writeSourceLine(Io::Writer& w, const TtyConfig& tty, SourceFile& last, const char* path,
                      u64 line, u64 column) {
    if (line == 0) return Error::none;
    bool owned = false;
    MappedFile file = sourceFile(last, path, &owned);
    if (!file.mapped()) return Error::none;
    bool found = false;
    // Frames in one file often come in the order of their lines: a line
    // after the last one shown is searched for from there.
    bool resume = !owned && line >= last.line;
    Bytes source =
        findLine(file.bytes, line, resume ? last.line : 1, resume ? last.line_start : 0, &found);
    if (found && !owned) {
        last.line = line;
        last.line_start = static_cast<usize>(source.ptr - file.bytes.ptr);
    }
    Error err = Error::none;
    if (found) {
        const u8 newline = '\n';
        err = w.writeAll(source);
        if (!failed(err)) err = w.writeAll({&newline, 1});
        if (!failed(err) && column != 0) err = writeCaret(w, tty, source, column);
        if (!failed(err)) err = w.writeAll({&newline, 1});
    }
    if (owned) unmapFile(file);
    if (failed(err)) return returnError(err);
    return Error::none;
}

}  // namespace debug
