// The system's libzstd, the zstd fuzzer's reference. Only its shared library
// may be installed, without a header: the two functions used are declared
// here as its documented interface gives them.
#include "zstd_reference.hpp"

extern "C" {
size_t ZSTD_decompress(void* dst, size_t dst_capacity, const void* src, size_t src_size);
unsigned ZSTD_isError(size_t code);
}

ReferenceResult referenceDecompress(const unsigned char* input, size_t size, unsigned char* out,
                                    size_t capacity) {
    size_t written = ZSTD_decompress(out, capacity, input, size);
    if (ZSTD_isError(written) != 0) return {};
    return {.ok = true, .len = written};
}
