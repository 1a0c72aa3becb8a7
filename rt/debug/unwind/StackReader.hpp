// Checked reads of the stack being unwound.
//
// Saved registers, return addresses and signal frames are read through here
// and nowhere else, so that a wrong rule or a corrupt stack makes a read fail
// instead of fault wherever the caller gave the stack's bounds.
#pragma once

#include "builtin/types.hpp"

namespace unwind {

// The addresses the unwinder may read: [low, high). A high of 0 means
// unknown, and only the other checks apply.
struct StackBounds {
    uptr low = 0;
    uptr high = 0;
};

struct StackReader {
    StackBounds bounds;
    // Nothing below the stack pointer of the frame being unwound belongs to
    // it or to its callers.
    u64 floor = 0;

    // Reads `size` (1, 2, 4 or 8) bytes at `address`, which must be non-null,
    // a multiple of `size`, at or above `floor` and within `bounds`.
    bool read(u64 address, usize size, u64* out) const;
    bool readWord(u64 address, u64* out) const { return read(address, 8, out); }
};

}  // namespace unwind
