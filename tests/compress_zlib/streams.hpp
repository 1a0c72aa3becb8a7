// Test streams for the zlib decoder: made by the system's zlib (the oracle),
// or written bit by bit for the malformed cases zlib never produces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zlib_test {

using Buffer = std::vector<std::uint8_t>;

// zlib's strategies (checked against zlib.h where it is included: its
// `compress` function would hide the decoder's namespace).
enum Strategy { default_strategy = 0, huffman_only = 2, rle = 3, fixed = 4 };
struct Deflate {
    int level = 6;
    int window_bits = 15;
    int strategy = default_strategy;
    int mem_level = 8;
};
// `data` as one zlib stream made by zlib's deflate.
Buffer zlibCompress(const Buffer& data, const Deflate& how);
// zlib's verdict on `stream`: its output when it is one whole valid stream
// whose output fits in `capacity` bytes, else nothing.
std::optional<Buffer> zlibInflate(const Buffer& stream, std::size_t capacity);
// `data` compressed against the preset dictionary `dictionary`.
Buffer zlibCompressWithDictionary(const Buffer& data, const Buffer& dictionary);
std::uint32_t zlibAdler32(const Buffer& data);
// zlib's uncompress() into `out`, which must be large enough.
void zlibUncompress(const Buffer& stream, Buffer& out);

// The decoder under test, in the same terms as zlibInflate.
std::optional<Buffer> ourInflate(const Buffer& stream, std::size_t capacity);
// The decoder under test straight on the given buffers: the bytes written, or -1.
long ourInflateInPlace(const Buffer& stream, Buffer& out);
std::uint32_t ourAdler32(const Buffer& data);

// Contents of `size` bytes of some kind, the same for the same seed.
Buffer randomBytes(std::size_t size, std::uint32_t seed);
Buffer text(std::size_t size, std::uint32_t seed);
Buffer runs(std::size_t size, std::uint32_t seed);
// Short repeats of recent data at all distances: many matches, few literals.
Buffer repetitive(std::size_t size, std::uint32_t seed);

Buffer readFile(const std::string& path);

// A DEFLATE bit stream: values least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
  public:
    void bits(std::uint32_t value, int count);
    void code(std::uint32_t code, int length);
    // Pads to a byte boundary with zero bits.
    void align();
    void bytes(const Buffer& data);
    Buffer finish();

  private:
    Buffer out_;
    std::uint32_t pending_ = 0;
    int pending_bits_ = 0;
};

// Canonical Huffman codes (RFC 1951, 3.2.2) for the given code lengths.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths);

// `deflate` wrapped as a zlib stream: a header without a preset dictionary
// and the Adler-32 of `output`.
Buffer wrapZlib(const Buffer& deflate, const Buffer& output);

}  // namespace zlib_test
