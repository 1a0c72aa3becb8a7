// zlib's inflate of a whole stream into a buffer, for comparisons.
#pragma once

#include <cstddef>

struct ReferenceResult {
    // Whether it reached the stream's end, whether it read all of the input
    // to get there, and how many bytes it wrote.
    bool ended = false;
    bool consumed_all = false;
    size_t len = 0;
};

ReferenceResult referenceInflate(const unsigned char* input, size_t size, unsigned char* out,
                                 size_t capacity);
