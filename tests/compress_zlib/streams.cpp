/*
 * Turns test contents into zlib streams and gives the reference answers the decoder is compared
 * with. Contents come from generators seeded by the caller; the system's zlib compresses them in
 * one call, inflates them again or computes their checksum. For streams that have to break the
 * format, BitWriter collects raw DEFLATE bits, canonicalCodes supplies the Huffman codes, and
 * wrapZlib then adds the header and trailer. A failure of zlib while producing a stream throws,
 * whereas a stream that does not inflate is an ordinary result.
 */
#include "streams.hpp"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace zlib_test {

static_assert(huffman_only == Z_HUFFMAN_ONLY && rle == Z_RLE && fixed == Z_FIXED &&
              default_strategy == Z_DEFAULT_STRATEGY);

Buffer zlibCompress(const Buffer& data, const Deflate& how) {
    z_stream z{};
    if (deflateInit2(&z, how.level, Z_DEFLATED, how.window_bits, how.mem_level, how.strategy) !=
        Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound is asked for after deflateInit2, so it takes the chosen window and memory level
    // into account; with that much room a single Z_FINISH call can end the stream.
    Buffer out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::optional<Buffer> zlibInflate(const Buffer& stream, std::size_t capacity) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    Buffer out(capacity);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    // Z_STREAM_END alone would accept bytes after the trailer, so unread input also counts as a
    // failure. An output buffer that is too small stops zlib short of Z_STREAM_END.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

Buffer zlibCompressWithDictionary(const Buffer& data, const Buffer& dictionary) {
    z_stream z{};
    // The dictionary has to be set between the init and the first deflate call, because the stream
    // header records its use.
    if (deflateInit(&z, 6) != Z_OK ||
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        throw std::runtime_error("deflateSetDictionary");
    Buffer out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::uint32_t zlibAdler32(const Buffer& data) {
    return static_cast<std::uint32_t>(
        ::adler32(::adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

void zlibUncompress(const Buffer& stream, Buffer& out) {
    uLongf len = out.size();
    if (::uncompress(out.data(), &len, stream.data(), stream.size()) != Z_OK)
        throw std::runtime_error("uncompress");
}

Buffer randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

Buffer text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {
        "the ",       "stack ", "trace ",   "of ",       "a ",      "process ",   "that ",
        "crashed ",   "reads ", "its ",     "own ",      "debug ",  "sections, ", "line ",
        "tables ",    "and ",   "units.\n", "frame ",    "0x7ffd ", "in ",        "main ",
        "(marlobe) ", "at ",    "src/",     "main.cpp:", "42\n",    "Compile ",   "unit "};
    std::mt19937 rng(seed);
    Buffer out;
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(size);
    return out;
}

Buffer runs(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out;
    out.reserve(size);
    while (out.size() < size) {
        // One run in three is drawn from up to 5000 bytes, the others from up to 40, clipped to
        // the space left.
        const std::size_t len = rng() % 3 == 0 ? rng() % 5000 : rng() % 40;
        const auto value = static_cast<std::uint8_t>(rng() % 4);
        out.insert(out.end(), std::min(len + 1, size - out.size()), value);
    }
    return out;
}

Buffer repetitive(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out;
    out.reserve(size);
    while (out.size() < size) {
        if (out.size() < 16 || rng() % 8 == 0) {
            out.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        // Distances reach 40000, past DEFLATE's 32768-byte window, so some repeats are out of a
        // match's reach.
        const std::size_t dist = 1 + rng() % std::min<std::size_t>(out.size(), 40000);
        const std::size_t len = std::min<std::size_t>(3 + rng() % 300, size - out.size());
        // Copied byte by byte, so that a distance below the length repeats fresh bytes: distance 2
        // after "ab" and length 5 gives "ababa".
        for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
    }
    return out;
}

Buffer readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return Buffer(std::istreambuf_iterator<char>(file), {});
}

void BitWriter::bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        // Between calls fewer than 8 bits are pending. For example, bits(6, 3) appends 0, 1, 1.
        pending_ |= ((value >> i) & 1u) << pending_bits_;
        if (++pending_bits_ == 8) {
            out_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
    }
}

void BitWriter::code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
}

void BitWriter::align() {
    if (pending_bits_ != 0) bits(0, 8 - pending_bits_);
}

void BitWriter::bytes(const Buffer& data) {
    align();
    out_.insert(out_.end(), data.begin(), data.end());
}

Buffer BitWriter::finish() {
    align();
    return out_;
}

std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int len : lengths) ++count[len];
    // Length 0 means an unused symbol; counting those would shift the codes of the used ones.
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for 1, 2 and 3 bits, hence the codes
        // 10, 0, 110, 111. An over-subscribed set is not refused, which the malformed test streams
        // rely on.
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

Buffer wrapZlib(const Buffer& deflate, const Buffer& output) {
    Buffer out{0x78, 0x9c};
    out.insert(out.end(), deflate.begin(), deflate.end());
    const uLong adler =
        ::adler32(::adler32(0, nullptr, 0), output.data(), static_cast<uInt>(output.size()));
    // The trailer is big-endian, unlike the multi-byte fields inside DEFLATE.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

}  // namespace zlib_test
