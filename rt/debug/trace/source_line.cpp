#include "debug/trace/source_line.hpp"

#include "builtin/StackTrace.hpp"
#include "debug/trace/MappedFile.hpp"

using builtin::returnError;

namespace debug {

namespace {

// The position just after the `count`th line feed of `text` at or after
// `from` (count >= 1); the text's length when it has fewer. Eight bytes at a
// time where eight are left: a word's line feeds are counted at once.
usize afterLineFeeds(Bytes text, usize from, u64 count) {
    constexpr u64 ones = 0x0101010101010101;
    constexpr u64 lows = 0x7f7f7f7f7f7f7f7f;
    constexpr u64 feeds = ones * '\n';
    usize at = from;
    for (; text.len - at >= 8; at += 8) {
        u64 word = 0;
        __builtin_memcpy(&word, text.ptr + at, 8);
        word ^= feeds;
        // The high bit of each byte that was a line feed, and of no other;
        // their count is the top byte of the sum of the bytes.
        u64 matches = ~(((word & lows) + lows) | word | lows);
        u64 found = ((matches >> 7) * ones) >> 56;
        if (found >= count) break;
        count -= found;
    }
    for (; at < text.len; ++at) {
        if (text.ptr[at] == '\n' && --count == 0) return at + 1;
    }
    return text.len;
}

// The bytes of line `line` of `text`, without its line feed; empty when the
// text has fewer lines. The search starts at line `known` (from 1), which
// starts at `known_start` and is not after line `line`.
Bytes findLine(Bytes text, u64 line, u64 known, usize known_start, bool* found) {
    *found = false;
    // A start beyond the text (from another text) would read past it.
    if (known_start > text.len || known > line) {
        known = 1;
        known_start = 0;
    }
    usize start = known_start;
    // A text that ends before the line (or at a line feed just before it)
    // has no such line.
    if (line > known) start = afterLineFeeds(text, start, line - known);
    if (start >= text.len) return {};
    // The line ends at its line feed, which is the last byte when none
    // comes after, or at the end of the text.
    usize end = afterLineFeeds(text, start, 1);
    if (end != text.len || text.ptr[end - 1] == '\n') --end;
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

// The bytes of the file at `path` (empty when it cannot be read), from
// `last` or read and then held there (`*held` true). A path too long to hold
// is mapped for this line only, into `own`, which the caller unmaps.
Bytes sourceBytes(SourceFile& last, const char* path, MappedFile& own, bool* held) {
    *held = true;
    if (holds(last, path)) return last.file.bytes;
    usize len = 0;
    while (len < SourceFile::path_capacity && path[len] != 0) ++len;
    if (len == SourceFile::path_capacity) {
        *held = false;
        own = mapFile(path);
        return own.bytes;
    }
    releaseSourceFile(last);
    for (usize i = 0; i <= len; ++i) last.path[i] = path[i];
    last.file = readFile(path, {last.text, SourceFile::text_capacity});
    last.held = true;
    last.line = 1;
    last.line_start = 0;
    return last.file.bytes;
}

}  // namespace

void releaseSourceFile(SourceFile& last) {
    unmapFile(last.file.mapping);
    last.file = {};
    last.held = false;
}

Error writeSourceLine(Io::Writer& w, const TtyConfig& tty, SourceFile& last, const char* path,
                      u64 line, u64 column) {
    if (line == 0) return Error::none;
    MappedFile own;
    bool held = false;
    Bytes text = sourceBytes(last, path, own, &held);
    bool found = false;
    // Frames in one file often come in the order of their lines: a line
    // after the last one shown is searched for from there.
    bool resume = held && line >= last.line;
    Bytes source =
        findLine(text, line, resume ? last.line : 1, resume ? last.line_start : 0, &found);
    if (found && held) {
        last.line = line;
        last.line_start = static_cast<usize>(source.ptr - text.ptr);
    }
    Error err = Error::none;
    if (found) {
        const u8 newline = '\n';
        err = w.writeAll(source);
        if (!failed(err)) err = w.writeAll({&newline, 1});
        if (!failed(err) && column != 0) err = writeCaret(w, tty, source, column);
        if (!failed(err)) err = w.writeAll({&newline, 1});
    }
    unmapFile(own);
    if (failed(err)) return returnError(err);
    return Error::none;
}

}  // namespace debug
