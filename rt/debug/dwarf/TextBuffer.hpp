// Text built up in a buffer that the caller lends: whatever does not fit is
// dropped, and the drop reported.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace dwarf {

// How much text was written, and whether more would have been.
struct Written {
    usize len = 0;
    bool truncated = false;
};

struct TextBuffer {
    MutableBytes out;
    usize len = 0;
    bool truncated = false;

    void append(Bytes text) {
        for (u8 byte : text) {
            if (len == out.len) {
                truncated = true;
                return;
            }
            out[len++] = byte;
        }
    }

    Written written() const { return {len, truncated}; }
};

}  // namespace dwarf
