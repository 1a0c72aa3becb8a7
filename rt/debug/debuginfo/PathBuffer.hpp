// A file path built piece by piece in a fixed buffer.
//
// A path that does not fit is not cut short: a shorter path names a different
// file, which the look-up would then open in its place. Once a piece does not
// fit (or holds a zero byte, which would end the path early) the buffer is
// marked failed, further pieces are ignored, and path() gives null, so the
// candidate is skipped.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace debuginfo {

struct PathBuffer {
    // Linux's PATH_MAX, terminating zero included: no longer path can be
    // opened.
    static constexpr usize capacity = 4096;

    char text[capacity];  // text[0, len) is the path so far
    usize len = 0;
    bool failed = false;

    void clear() {
        len = 0;
        failed = false;
    }
    PathBuffer& append(Bytes piece);
    // `piece` is zero-terminated; it is read no further than would fit.
    PathBuffer& append(const char* piece);
    // Each byte as two lower-case hexadecimal digits.
    PathBuffer& appendHex(Bytes bytes);

    // The path, zero-terminated, or null when the buffer failed.
    const char* path();
    // The path so far, without a terminator; empty when the buffer failed.
    Bytes bytes() const;
};

}  // namespace debuginfo
