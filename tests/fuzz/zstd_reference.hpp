// libzstd's decoding of a whole input into a buffer, for comparisons.
#pragma once

#include <cstddef>

struct ReferenceResult {
    bool ok = false;
    size_t len = 0;
};

ReferenceResult referenceDecompress(const unsigned char* input, size_t size, unsigned char* out,
                                    size_t capacity);
