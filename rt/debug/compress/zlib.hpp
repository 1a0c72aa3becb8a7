// Decoding of zlib streams (RFC 1950 framing around RFC 1951 DEFLATE data):
// the format of ELF sections compressed with ELFCOMPRESS_ZLIB.
//
// Everything works on the caller's buffers and the stack; nothing is
// allocated and no state outlives a call.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace compress {

// Decodes the zlib stream `input` (RFC 1950: header, DEFLATE data of stored, fixed-Huffman and
// dynamic-Huffman blocks, Adler-32 of the output) into `out`. Returns the number of bytes
// written, or absent when the stream is malformed, ends early, its Adler-32 does not match, a
// preset dictionary is asked for, or the output would not fit in `out`. Never reads outside
// `input` or writes outside `out`; every loop is bounded by the input and output sizes.
Optional<usize> inflateZlib(Bytes input, MutableBytes out);

// The Adler-32 checksum of `bytes` (exposed for tests).
u32 adler32(Bytes bytes);

}  // namespace compress
