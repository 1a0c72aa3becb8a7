// A writer into a fixed buffer: what does not fit is cut off.
#pragma once

#include "Io/Writer.hpp"
#include "builtin/Slice.hpp"

namespace Io {

// Its drain always fails, so a write that does not fit reports WriteFailed
// after taking what fits; the bytes taken are `buffered()`.
struct FixedWriter {
    Writer interface;

    explicit FixedWriter(MutableBytes buffer);

    Bytes buffered() const { return {interface.buffer.ptr, interface.end}; }
};

}  // namespace Io
