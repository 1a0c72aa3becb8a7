// zlib's own inflate, the zlib fuzzer's reference. A translation unit of its
// own: zlib.h declares a global function `compress`, the name of the run
// time's namespace.
#include "zlib_reference.hpp"

#include <zlib.h>

ReferenceResult referenceInflate(const unsigned char* input, size_t size, unsigned char* out,
                                 size_t capacity) {
    ReferenceResult result;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) __builtin_trap();
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    int status = inflate(&z, Z_FINISH);
    result.ended = status == Z_STREAM_END;
    result.consumed_all = z.avail_in == 0;
    result.len = capacity - z.avail_out;
    inflateEnd(&z);
    return result;
}
