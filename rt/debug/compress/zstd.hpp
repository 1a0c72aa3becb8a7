// Decoding of Zstandard data (RFC 8878): the format of ELF sections
// compressed with ELFCOMPRESS_ZSTD.
//
// Everything works on the caller's buffers and the stack (about 18 KiB of
// tables); nothing is allocated and no state outlives a call. The output
// buffer is also the window: matches are copied from what was decoded
// before them in the same frame.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace compress {

// Decodes the Zstandard frames of `input`, one after another (skippable frames are skipped), into
// `out`: raw, RLE and compressed blocks; literals raw, RLE, Huffman-coded in one or four streams,
// and with the previous Huffman table (treeless); sequences with predefined, RLE, FSE-coded and
// repeated tables; repeat offsets; the frame's content checksum when present (xxHash64, low 32
// bits). Returns the number of bytes written, or absent when the input is malformed or ends
// early, a checksum or a declared content size does not match, a dictionary is asked for, or the
// output would not fit in `out`. Never reads outside `input` or writes outside `out`; every loop
// is bounded by the input and output sizes.
//
// An input with no frame at all is malformed. The bytes of `out` past the returned count may
// have been overwritten: a compressed block's literals are decoded into the unused end of `out`
// before they are copied into place.
Optional<usize> decompressZstd(Bytes input, MutableBytes out);

// xxHash64 of `bytes` with `seed` (exposed for tests).
u64 xxhash64(Bytes bytes, u64 seed);

}  // namespace compress
