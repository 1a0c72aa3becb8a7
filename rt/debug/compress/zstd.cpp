// Zstandard decoding: frames, blocks, literals (Huffman-coded) and sequences
// (FSE-coded), RFC 8878.
//
// Bounds: every read of the input is checked against the end of the piece it
// belongs to (frame, block, section, stream), and every write against the end
// of `out`. Bit streams read zero bits past their ends and report it through
// a negative bit position, which the callers treat as malformed input.
#include "debug/compress/zstd.hpp"

namespace compress {
namespace {

constexpr usize kBlockMax = usize{128} << 10;
constexpr u64 kWindowMax = u64{1} << 30;
constexpr u32 kMagic = 0xFD2FB528u;
constexpr u32 kSkippableMagic = 0x184D2A50u;  // low four bits free
constexpr u32 kHuffmanMaxBits = 11;

inline u32 load16(const u8* p) {
    return u32{p[0]} | (u32{p[1]} << 8);
}
inline u32 load24(const u8* p) {
    return load16(p) | (u32{p[2]} << 16);
}
inline u32 load32(const u8* p) {
    return load16(p) | (load16(p + 2) << 16);
}
inline u64 load64(const u8* p) {
    return u64{load32(p)} | (u64{load32(p + 4)} << 32);
}

// memcpy, memmove and memset, which must not be given null pointers even for
// no bytes (an empty output buffer has one).
inline void copyBytes(u8* dst, const u8* src, usize n) {
    if (n != 0) __builtin_memcpy(dst, src, n);
}
inline void moveBytes(u8* dst, const u8* src, usize n) {
    if (n != 0) __builtin_memmove(dst, src, n);
}
inline void fillBytes(u8* dst, u8 value, usize n) {
    if (n != 0) __builtin_memset(dst, value, n);
}

// Index of the highest set bit of a nonzero value.
inline u32 highBit(u32 x) {
    return 31 - static_cast<u32>(__builtin_clz(x));
}

// --- Bit streams ------------------------------------------------------------

// A stream read from its end towards its start (Huffman and FSE payloads).
// The stream is one little-endian number whose highest set bit marks its
// end; bits are taken from just below the mark downwards. `pos` counts the
// bits not yet read; `container` holds the eight bytes starting at byte
// `base / 8`.
struct BackwardBits {
    const u8* data = nullptr;
    usize len = 0;
    i64 pos = 0;
    i64 base = 0;
    u64 container = 0;

    bool init(const u8* p, usize n) {
        if (n == 0 || p[n - 1] == 0) return false;
        data = p;
        len = n;
        pos = static_cast<i64>(8 * (n - 1) + highBit(p[n - 1]));
        if (n >= 8) {
            base = static_cast<i64>(8 * (n - 8));
            container = load64(p + n - 8);
        } else {
            base = 0;
            container = 0;
            for (usize i = 0; i < n; ++i) container |= u64{p[i]} << (8 * i);
        }
        return true;
    }

    // Moves the container down so that at least 57 unread bits are in it,
    // or all of them when the start is near. Needs base > 0 (then len >= 8).
    void refill() {
        i64 top = (pos + 7) >> 3;
        i64 byte = top - 8;
        if (byte < 0) byte = 0;
        base = byte * 8;
        container = load64(data + byte);
    }

    // The next `n` (1..57) bits without consuming them; zeros below the start.
    u64 peek(u32 n) const {
        i64 shift = pos - base - static_cast<i64>(n);
        u64 v;
        if (shift >= 0)
            v = container >> shift;
        else
            v = shift <= -64 ? 0 : container << -shift;
        return v & ((u64{1} << n) - 1);
    }

    u64 read(u32 n) {
        if (n == 0) return 0;
        if (pos - base < static_cast<i64>(n) && base > 0) refill();
        u64 v = peek(n);
        pos -= n;
        return v;
    }

    bool overflowed() const { return pos < 0; }
};

// A stream read from its start, least significant bit first (FSE table
// descriptions). Reads past the end give zeros; `consumed()` tells whether
// that happened.
struct ForwardBits {
    const u8* data;
    usize len;
    usize bit = 0;

    u32 peek(u32 n) const {
        usize byte = bit >> 3;
        u64 v = 0;
        for (usize i = 0; i < 4 && byte + i < len; ++i) v |= u64{data[byte + i]} << (8 * i);
        return static_cast<u32>((v >> (bit & 7)) & ((u64{1} << n) - 1));
    }
    void skip(u32 n) { bit += n; }
    // Bytes used, rounded up; more than `len` when reading ran past the end.
    usize consumed() const { return (bit + 7) >> 3; }
};

// --- FSE tables -----------------------------------------------------------

// One state of a decoding table: the symbol it stands for (or, in sequence
// tables, the symbol's base value and its count of extra bits) and how to
// reach the next state: `next` plus `nbBits` bits read from the stream.
struct FseCell {
    u32 value;
    u16 next;
    u8 nbBits;
    u8 extra;
};

constexpr u32 kMaxProbabilities = 256;

// Reads an FSE table description (normalised probabilities) from the start of
// `in`. Returns the bytes it takes, or 0 when malformed.
usize readProbabilities(Bytes in, u32 maxSymbol, u32 maxLog, i16* probs, u32& symbolCount,
                        u32& accuracyLog) {
    if (in.len == 0) return 0;
    ForwardBits bits{in.ptr, in.len};
    accuracyLog = bits.peek(4) + 5;
    bits.skip(4);
    if (accuracyLog > maxLog) return 0;
    i32 remaining = (1 << accuracyLog) + 1;
    i32 threshold = 1 << accuracyLog;
    u32 nbBits = accuracyLog + 1;
    u32 symbol = 0;
    while (remaining > 1) {
        if (symbol > maxSymbol || bits.consumed() > in.len) return 0;
        i32 max = 2 * threshold - 1 - remaining;
        i32 v = static_cast<i32>(bits.peek(nbBits));
        i32 value;
        if ((v & (threshold - 1)) < max) {
            value = v & (threshold - 1);
            bits.skip(nbBits - 1);
        } else {
            value = v & (2 * threshold - 1);
            if (value >= threshold) value -= max;
            bits.skip(nbBits);
        }
        i32 prob = value - 1;
        remaining -= prob < 0 ? -prob : prob;
        probs[symbol++] = static_cast<i16>(prob);
        if (prob == 0) {
            // Two-bit counts of further zero probabilities; 3 means more follow.
            for (;;) {
                if (bits.consumed() > in.len) return 0;
                u32 repeat = bits.peek(2);
                bits.skip(2);
                for (u32 i = 0; i < repeat; ++i) {
                    if (symbol > maxSymbol) return 0;
                    probs[symbol++] = 0;
                }
                if (repeat != 3) break;
            }
        }
        while (remaining < threshold && threshold > 1) {
            --nbBits;
            threshold >>= 1;
        }
    }
    if (remaining != 1 || bits.consumed() > in.len) return 0;
    symbolCount = symbol;
    return bits.consumed();
}

// Builds the decoding table of 2^accuracyLog cells; `value` is the symbol.
bool buildFse(const i16* probs, u32 symbolCount, u32 accuracyLog, FseCell* table) {
    u32 size = u32{1} << accuracyLog;
    u32 high = size - 1;
    u16 next[kMaxProbabilities];
    for (u32 s = 0; s < symbolCount; ++s) {
        if (probs[s] == -1) {
            table[high].value = s;
            if (high == 0) return false;
            --high;
            next[s] = 1;
        } else {
            next[s] = static_cast<u16>(probs[s]);
        }
    }
    u32 mask = size - 1;
    u32 step = (size >> 1) + (size >> 3) + 3;
    u32 position = 0;
    for (u32 s = 0; s < symbolCount; ++s) {
        for (i32 i = 0; i < probs[s]; ++i) {
            table[position].value = s;
            do position = (position + step) & mask;
            while (position > high);
        }
    }
    if (position != 0) return false;
    for (u32 i = 0; i < size; ++i) {
        u32 s = table[i].value;
        u32 x = next[s]++;
        u32 nb = accuracyLog - highBit(x);
        table[i].nbBits = static_cast<u8>(nb);
        table[i].next = static_cast<u16>((x << nb) - size);
        table[i].extra = 0;
    }
    return true;
}

// --- Sequence code tables ---------------------------------------------------

struct CodeInfo {
    u32 base;
    u8 bits;
};

constexpr CodeInfo kLiteralLengthCodes[36] = {
    {0, 0},     {1, 0},      {2, 0},      {3, 0},     {4, 0},   {5, 0},     {6, 0},     {7, 0},
    {8, 0},     {9, 0},      {10, 0},     {11, 0},    {12, 0},  {13, 0},    {14, 0},    {15, 0},
    {16, 1},    {18, 1},     {20, 1},     {22, 1},    {24, 2},  {28, 2},    {32, 3},    {40, 3},
    {48, 4},    {64, 6},     {128, 7},    {256, 8},   {512, 9}, {1024, 10}, {2048, 11}, {4096, 12},
    {8192, 13}, {16384, 14}, {32768, 15}, {65536, 16}};

constexpr CodeInfo kMatchLengthCodes[53] = {
    {3, 0},     {4, 0},     {5, 0},      {6, 0},      {7, 0},     {8, 0},   {9, 0},     {10, 0},
    {11, 0},    {12, 0},    {13, 0},     {14, 0},     {15, 0},    {16, 0},  {17, 0},    {18, 0},
    {19, 0},    {20, 0},    {21, 0},     {22, 0},     {23, 0},    {24, 0},  {25, 0},    {26, 0},
    {27, 0},    {28, 0},    {29, 0},     {30, 0},     {31, 0},    {32, 0},  {33, 0},    {34, 0},
    {35, 1},    {37, 1},    {39, 1},     {41, 1},     {43, 2},    {47, 2},  {51, 3},    {59, 3},
    {67, 4},    {83, 4},    {99, 5},     {131, 7},    {259, 8},   {515, 9}, {1027, 10}, {2051, 11},
    {4099, 12}, {8195, 13}, {16387, 14}, {32771, 15}, {65539, 16}};

constexpr u32 kMaxLiteralLengthCode = 35;
constexpr u32 kMaxMatchLengthCode = 52;
constexpr u32 kMaxOffsetCode = 31;

// The predefined distributions of the three codes.
constexpr i16 kLiteralLengthDefault[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2,  2,  2,  2,
                                           2, 1, 1, 1, 2, 2, 2, 2, 2,  2,  2,  2,
                                           2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr i16 kMatchLengthDefault[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1,  1,  1,  1,  1,  1,  1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr i16 kOffsetDefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,  1,  1,  1,  1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

template <usize N>
constexpr i32 probabilityTotal(const i16 (&probs)[N]) {
    i32 total = 0;
    for (i16 p : probs) total += p < 0 ? -p : p;
    return total;
}
static_assert(probabilityTotal(kLiteralLengthDefault) == 64);
static_assert(probabilityTotal(kMatchLengthDefault) == 64);
static_assert(probabilityTotal(kOffsetDefault) == 32);

enum class Code { literalLength, matchLength, offset };

// A decoded sequence table: states with their codes' base values and extra
// bits filled in.
struct SequenceTable {
    FseCell cells[512];
    u32 accuracyLog = 0;
    bool valid = false;
};

void attachCodes(SequenceTable& t, Code code) {
    u32 size = u32{1} << t.accuracyLog;
    for (u32 i = 0; i < size; ++i) {
        u32 s = t.cells[i].value;
        if (code == Code::literalLength) {
            t.cells[i].value = kLiteralLengthCodes[s].base;
            t.cells[i].extra = kLiteralLengthCodes[s].bits;
        } else if (code == Code::matchLength) {
            t.cells[i].value = kMatchLengthCodes[s].base;
            t.cells[i].extra = kMatchLengthCodes[s].bits;
        } else {
            t.cells[i].value = u32{1} << s;
            t.cells[i].extra = static_cast<u8>(s);
        }
    }
}

// Reads the table of one code in the mode the sequences header gives (0
// predefined, 1 RLE, 2 FSE-coded, 3 repeated). Returns the bytes taken, or
// absent when malformed.
Optional<usize> readSequenceTable(Bytes in, u32 mode, Code code, SequenceTable& t) {
    u32 maxSymbol = code == Code::literalLength ? kMaxLiteralLengthCode
                    : code == Code::matchLength ? kMaxMatchLengthCode
                                                : kMaxOffsetCode;
    usize used = 0;
    if (mode == 0) {
        const i16* probs = code == Code::literalLength ? kLiteralLengthDefault
                           : code == Code::matchLength ? kMatchLengthDefault
                                                       : kOffsetDefault;
        u32 count = code == Code::literalLength ? 36 : code == Code::matchLength ? 53 : 29;
        t.accuracyLog = code == Code::offset ? 5 : 6;
        if (!buildFse(probs, count, t.accuracyLog, t.cells)) return {};
    } else if (mode == 1) {
        if (in.len < 1 || in.ptr[0] > maxSymbol) return {};
        t.accuracyLog = 0;
        t.cells[0] = {in.ptr[0], 0, 0, 0};
        used = 1;
    } else if (mode == 2) {
        i16 probs[kMaxProbabilities];
        u32 count = 0;
        u32 log = 0;
        used = readProbabilities(in, maxSymbol, code == Code::offset ? 8 : 9, probs, count, log);
        if (used == 0) return {};
        t.accuracyLog = log;
        if (!buildFse(probs, count, log, t.cells)) return {};
    } else {
        if (!t.valid) return {};
        return usize{0};
    }
    attachCodes(t, code);
    t.valid = true;
    return used;
}

// --- Huffman ----------------------------------------------------------------

// Cells of the literal decoding table, indexed by the next `maxBits` bits:
// symbol in the low byte, code length in the high byte.
struct HuffmanTable {
    u16 cells[1u << kHuffmanMaxBits];
    u32 maxBits = 0;
    bool valid = false;
};

// Reads a Huffman tree description from the start of `in` into `h`.
// Returns the bytes taken, or 0 when malformed.
usize readHuffmanTable(Bytes in, HuffmanTable& h) {
    if (in.len == 0) return 0;
    u8 weights[256];
    u32 count = 0;
    usize used;
    u32 header = in.ptr[0];
    if (header < 128) {
        // Weights FSE-coded with two interleaved states.
        usize size = header;
        if (size == 0 || size > in.len - 1) return 0;
        Bytes body{in.ptr + 1, size};
        i16 probs[kMaxProbabilities];
        u32 symbols = 0;
        u32 log = 0;
        usize tableBytes = readProbabilities(body, 15, 6, probs, symbols, log);
        if (tableBytes == 0 || tableBytes >= size) return 0;
        FseCell table[64];
        if (!buildFse(probs, symbols, log, table)) return 0;
        BackwardBits bits;
        if (!bits.init(body.ptr + tableBytes, size - tableBytes)) return 0;
        u32 s1 = static_cast<u32>(bits.read(log));
        u32 s2 = static_cast<u32>(bits.read(log));
        // Each state gives a symbol, then steps; when a step runs past the
        // start of the stream, the other state's symbol is the last one.
        for (;;) {
            if (count + 2 > 255) return 0;
            weights[count++] = static_cast<u8>(table[s1].value);
            s1 = table[s1].next + static_cast<u32>(bits.read(table[s1].nbBits));
            if (bits.overflowed()) {
                weights[count++] = static_cast<u8>(table[s2].value);
                break;
            }
            weights[count++] = static_cast<u8>(table[s2].value);
            s2 = table[s2].next + static_cast<u32>(bits.read(table[s2].nbBits));
            if (bits.overflowed()) {
                weights[count++] = static_cast<u8>(table[s1].value);
                break;
            }
        }
        used = 1 + size;
    } else {
        // Weights stored directly, four bits each, the first in the high half.
        count = header - 127;
        usize size = (count + 1) / 2;
        if (size > in.len - 1) return 0;
        for (u32 i = 0; i < count; ++i) {
            u8 b = in.ptr[1 + i / 2];
            weights[i] = static_cast<u8>(i % 2 == 0 ? b >> 4 : b & 15);
        }
        used = 1 + size;
    }
    // The last symbol's weight is implied: it completes the total to a power of two.
    u32 total = 0;
    for (u32 i = 0; i < count; ++i) {
        if (weights[i] > kHuffmanMaxBits) return 0;
        if (weights[i] > 0) total += u32{1} << (weights[i] - 1);
    }
    if (total == 0) return 0;
    u32 maxBits = highBit(total) + 1;
    if (maxBits > kHuffmanMaxBits) return 0;
    u32 rest = (u32{1} << maxBits) - total;
    if ((rest & (rest - 1)) != 0) return 0;
    weights[count++] = static_cast<u8>(highBit(rest) + 1);
    // Codes are handed out from the lowest weight (longest code) up, in symbol
    // order within a weight: each symbol of weight w fills 2^(w-1) cells.
    u32 start[kHuffmanMaxBits + 2] = {};
    for (u32 i = 0; i < count; ++i)
        if (weights[i] > 0) start[weights[i] + 1] += u32{1} << (weights[i] - 1);
    for (u32 w = 2; w <= maxBits + 1; ++w) start[w] += start[w - 1];
    for (u32 s = 0; s < count; ++s) {
        u32 w = weights[s];
        if (w == 0) continue;
        u16 cell = static_cast<u16>(s | ((maxBits + 1 - w) << 8));
        u32 first = start[w];
        u32 n = u32{1} << (w - 1);
        for (u32 i = 0; i < n; ++i) h.cells[first + i] = cell;
        start[w] = first + n;
    }
    h.maxBits = maxBits;
    h.valid = true;
    return used;
}

// Decodes `count` literals from one Huffman stream, which must be used exactly.
bool decodeHuffmanStream(Bytes stream, u8* dst, usize count, const HuffmanTable& h) {
    BackwardBits bits;
    if (!bits.init(stream.ptr, stream.len)) return false;
    const u32 maxBits = h.maxBits;
    const u16* cells = h.cells;
    u8* end = dst + count;
    // Five symbols per refill while the container holds enough bits (a
    // refill leaves at least 57).
    const u64 mask = (u64{1} << maxBits) - 1;
    constexpr i64 kFastBits = 5 * kHuffmanMaxBits;
    while (end - dst >= 5) {
        if (bits.pos - bits.base < kFastBits) {
            if (bits.base == 0) break;
            bits.refill();
            if (bits.pos - bits.base < kFastBits) break;
        }
        const u64 c = bits.container;
        i64 avail = bits.pos - bits.base;
        for (int i = 0; i < 5; ++i) {
            u16 cell = cells[(c >> (avail - maxBits)) & mask];
            *dst++ = static_cast<u8>(cell);
            avail -= cell >> 8;
        }
        bits.pos = bits.base + avail;
    }
    while (dst < end) {
        if (bits.pos - bits.base < static_cast<i64>(maxBits) && bits.base > 0) bits.refill();
        u16 cell = cells[bits.peek(maxBits)];
        *dst++ = static_cast<u8>(cell);
        bits.pos -= cell >> 8;
        if (bits.pos < 0) return false;
    }
    return bits.pos == 0;
}

// --- Blocks -------------------------------------------------------------------

// The state carried from block to block within a frame.
struct FrameState {
    SequenceTable literalLengths;
    SequenceTable matchLengths;
    SequenceTable offsets;
    HuffmanTable huffman;
    u64 repeat[3];

    void reset() {
        literalLengths.valid = matchLengths.valid = offsets.valid = huffman.valid = false;
        repeat[0] = 1;
        repeat[1] = 4;
        repeat[2] = 8;
    }
};

// The output: out[0, pos) is decoded, out[frameStart, pos) is this frame's.
struct Output {
    u8* ptr;
    usize len;
    usize pos;
    usize frameStart;
};

struct Literals {
    const u8* ptr;
    usize len;
    // In the free end of the output (must not be overtaken) rather than in the input.
    bool inOutput;
};

// Reads the literals section at the start of `block`. Returns the bytes it takes, or 0.
usize readLiterals(Bytes block, FrameState& st, Output& out, Literals& lit) {
    if (block.len == 0) return 0;
    const u8* p = block.ptr;
    u32 type = p[0] & 3;
    u32 format = (p[0] >> 2) & 3;
    if (type <= 1) {
        usize header;
        usize size;
        if (format == 0 || format == 2) {
            header = 1;
            size = p[0] >> 3;
        } else if (format == 1) {
            header = 2;
            if (block.len < 2) return 0;
            size = load16(p) >> 4;
        } else {
            header = 3;
            if (block.len < 3) return 0;
            size = load24(p) >> 4;
        }
        if (size > kBlockMax) return 0;
        if (type == 0) {
            if (size > block.len - header) return 0;
            lit = {p + header, size, false};
            return header + size;
        }
        if (block.len - header < 1 || size > out.len - out.pos) return 0;
        u8* dst = out.ptr + out.len - size;
        fillBytes(dst, p[header], size);
        lit = {dst, size, true};
        return header + 1;
    }
    usize header;
    usize size;
    usize compressed;
    bool fourStreams = format != 0;
    if (format <= 1) {
        header = 3;
        if (block.len < 3) return 0;
        u32 h = load24(p);
        size = (h >> 4) & 0x3FF;
        compressed = (h >> 14) & 0x3FF;
    } else if (format == 2) {
        header = 4;
        if (block.len < 4) return 0;
        u32 h = load32(p);
        size = (h >> 4) & 0x3FFF;
        compressed = (h >> 18) & 0x3FFF;
    } else {
        header = 5;
        if (block.len < 5) return 0;
        u64 h = u64{load32(p)} | (u64{p[4]} << 32);
        size = (h >> 4) & 0x3FFFF;
        compressed = (h >> 22) & 0x3FFFF;
    }
    if (size > kBlockMax || compressed > block.len - header || size > out.len - out.pos) return 0;
    Bytes body{p + header, compressed};
    if (type == 2) {
        usize tableBytes = readHuffmanTable(body, st.huffman);
        if (tableBytes == 0) return 0;
        body = {body.ptr + tableBytes, body.len - tableBytes};
    } else if (!st.huffman.valid) {
        return 0;
    }
    u8* dst = out.ptr + out.len - size;
    if (!fourStreams) {
        if (!decodeHuffmanStream(body, dst, size, st.huffman)) return 0;
    } else {
        if (body.len < 6) return 0;
        usize sizes[4] = {load16(body.ptr), load16(body.ptr + 2), load16(body.ptr + 4), 0};
        usize rest = body.len - 6;
        if (sizes[0] + sizes[1] + sizes[2] > rest) return 0;
        sizes[3] = rest - sizes[0] - sizes[1] - sizes[2];
        usize segment = (size + 3) / 4;
        if (3 * segment > size) return 0;
        const u8* src = body.ptr + 6;
        u8* d = dst;
        for (int i = 0; i < 4; ++i) {
            usize n = i < 3 ? segment : size - 3 * segment;
            if (!decodeHuffmanStream({src, sizes[i]}, d, n, st.huffman)) return 0;
            src += sizes[i];
            d += n;
        }
    }
    lit = {dst, size, true};
    return header + compressed;
}

// Copies `length` bytes from `offset` back; the ranges may overlap, the copy
// then repeats the last `offset` bytes.
inline void copyMatch(u8* dst, usize offset, usize length) {
    const u8* src = dst - offset;
    if (offset >= length) {
        __builtin_memcpy(dst, src, length);
    } else if (offset >= 8) {
        while (length >= 8) {
            __builtin_memcpy(dst, src, 8);
            dst += 8;
            src += 8;
            length -= 8;
        }
        while (length-- > 0) *dst++ = *src++;
    } else {
        while (length-- > 0) *dst++ = *src++;
    }
}

// Reads the sequences section `in` and carries out the sequences, interleaved
// with the literals, into the output.
bool runSequences(Bytes in, FrameState& st, Output& out, Literals lit) {
    if (in.len == 0) return false;
    const u8* p = in.ptr;
    usize count;
    usize header;
    if (p[0] < 128) {
        count = p[0];
        header = 1;
    } else if (p[0] < 255) {
        if (in.len < 2) return false;
        count = ((usize{p[0]} - 128) << 8) + p[1];
        header = 2;
    } else {
        if (in.len < 3) return false;
        count = load16(p + 1) + usize{0x7F00};
        header = 3;
    }
    u8* const base = out.ptr;
    usize w = out.pos;
    const u8* litPtr = lit.ptr;
    const u8* const litEnd = lit.ptr + lit.len;
    if (count == 0) {
        if (header != in.len) return false;
    } else {
        if (in.len - header < 1) return false;
        u32 modes = p[header];
        if ((modes & 3) != 0) return false;
        usize used = header + 1;
        auto table = [&](u32 mode, Code code, SequenceTable& t) {
            Optional<usize> n = readSequenceTable({p + used, in.len - used}, mode, code, t);
            if (!n.present) return false;
            used += n.value;
            return true;
        };
        if (!table(modes >> 6, Code::literalLength, st.literalLengths) ||
            !table((modes >> 4) & 3, Code::offset, st.offsets) ||
            !table((modes >> 2) & 3, Code::matchLength, st.matchLengths))
            return false;
        BackwardBits bits;
        if (!bits.init(p + used, in.len - used)) return false;
        const FseCell* ll = st.literalLengths.cells;
        const FseCell* ml = st.matchLengths.cells;
        const FseCell* of = st.offsets.cells;
        u32 llState = static_cast<u32>(bits.read(st.literalLengths.accuracyLog));
        u32 ofState = static_cast<u32>(bits.read(st.offsets.accuracyLog));
        u32 mlState = static_cast<u32>(bits.read(st.matchLengths.accuracyLog));
        u64* rep = st.repeat;
        for (usize i = 0; i < count; ++i) {
            const FseCell& llc = ll[llState];
            const FseCell& mlc = ml[mlState];
            const FseCell& ofc = of[ofState];
            u64 offsetValue = ofc.value + bits.read(ofc.extra);
            usize matchLength = mlc.value + static_cast<usize>(bits.read(mlc.extra));
            usize literalLength = llc.value + static_cast<usize>(bits.read(llc.extra));
            if (i + 1 < count) {
                llState = llc.next + static_cast<u32>(bits.read(llc.nbBits));
                mlState = mlc.next + static_cast<u32>(bits.read(mlc.nbBits));
                ofState = ofc.next + static_cast<u32>(bits.read(ofc.nbBits));
            }
            if (bits.overflowed()) return false;
            u64 offset;
            if (offsetValue > 3) {
                offset = offsetValue - 3;
                rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = offset;
            } else {
                // Repeat offsets; without literals the choices shift by one.
                u32 index = static_cast<u32>(offsetValue) - (literalLength == 0 ? 0 : 1);
                if (index == 0) {
                    offset = rep[0];
                } else {
                    offset = index == 3 ? rep[0] - 1 : rep[index];
                    if (index != 1) rep[2] = rep[1];
                    rep[1] = rep[0];
                    rep[0] = offset;
                }
            }
            // Literals first. When they lie in the output's free end, the write
            // position never passes the read position (checked at each match).
            usize litLeft = static_cast<usize>(litEnd - litPtr);
            if (literalLength > litLeft) return false;
            usize room = lit.inOutput ? static_cast<usize>(litPtr - (base + w)) : out.len - w;
            if (literalLength <= 16 && litLeft >= 16 && room >= 16) {
                // Short runs: one fixed-size copy, which may write past the run
                // but not past the free space (or the unread literals).
                __builtin_memcpy(base + w, litPtr, 16);
            } else if (lit.inOutput) {
                moveBytes(base + w, litPtr, literalLength);
            } else {
                if (literalLength > room) return false;
                copyBytes(base + w, litPtr, literalLength);
            }
            w += literalLength;
            litPtr += literalLength;
            usize limit = lit.inOutput ? static_cast<usize>(litPtr - base) : out.len;
            if (offset == 0 || offset > w - out.frameStart || matchLength > limit - w) return false;
            if (limit - w >= matchLength + 16 && offset >= 8) {
                // Room to spare after the match: copy in whole chunks.
                u8* d = base + w;
                const u8* src = d - offset;
                if (offset >= 16) {
                    for (usize i = 0; i < matchLength; i += 16)
                        __builtin_memcpy(d + i, src + i, 16);
                } else {
                    for (usize i = 0; i < matchLength; i += 8) __builtin_memcpy(d + i, src + i, 8);
                }
                w += matchLength;
                continue;
            }
            copyMatch(base + w, static_cast<usize>(offset), matchLength);
            w += matchLength;
        }
        if (bits.pos != 0) return false;
    }
    usize tail = static_cast<usize>(litEnd - litPtr);
    if (tail > out.len - w) return false;
    moveBytes(base + w, litPtr, tail);
    out.pos = w + tail;
    return true;
}

bool decodeCompressedBlock(Bytes block, FrameState& st, Output& out) {
    Literals lit{};
    usize used = readLiterals(block, st, out, lit);
    if (used == 0) return false;
    return runSequences({block.ptr + used, block.len - used}, st, out, lit);
}

// --- Frames -------------------------------------------------------------------

// Decodes the frame at the start of `in` (its magic number already checked).
// Returns the bytes it takes, or 0 when malformed.
usize decodeFrame(Bytes in, FrameState& st, Output& out) {
    const u8* p = in.ptr;
    usize end = in.len;
    usize at = 4;
    if (end - at < 1) return 0;
    u32 descriptor = p[at++];
    u32 sizeFlag = descriptor >> 6;
    bool singleSegment = (descriptor >> 5) & 1;
    bool hasChecksum = (descriptor >> 2) & 1;
    u32 dictionaryFlag = descriptor & 3;
    if ((descriptor >> 3) & 1) return 0;  // reserved bit
    u64 window = 0;
    if (!singleSegment) {
        if (end - at < 1) return 0;
        u32 w = p[at++];
        u32 log = 10 + (w >> 3);
        if (log > 30) return 0;
        u64 windowBase = u64{1} << log;
        window = windowBase + (windowBase / 8) * (w & 7);
        if (window > kWindowMax) return 0;
    }
    static constexpr u8 kDictionaryBytes[4] = {0, 1, 2, 4};
    usize dictionaryBytes = kDictionaryBytes[dictionaryFlag];
    if (end - at < dictionaryBytes) return 0;
    u32 dictionary = 0;
    for (usize i = 0; i < dictionaryBytes; ++i) dictionary |= u32{p[at + i]} << (8 * i);
    at += dictionaryBytes;
    if (dictionary != 0) return 0;  // no dictionaries here
    usize sizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : usize{1} << sizeFlag;
    if (end - at < sizeBytes) return 0;
    bool hasSize = sizeBytes != 0;
    u64 contentSize = 0;
    if (sizeBytes == 1) contentSize = p[at];
    if (sizeBytes == 2) contentSize = load16(p + at) + 256;
    if (sizeBytes == 4) contentSize = load32(p + at);
    if (sizeBytes == 8) contentSize = load64(p + at);
    at += sizeBytes;
    if (singleSegment) window = contentSize;
    if (hasSize && contentSize > out.len - out.pos) return 0;
    usize blockMax = window < kBlockMax ? static_cast<usize>(window) : kBlockMax;

    st.reset();
    out.frameStart = out.pos;
    for (;;) {
        if (end - at < 3) return 0;
        u32 h = load24(p + at);
        at += 3;
        bool last = h & 1;
        u32 type = (h >> 1) & 3;
        usize size = h >> 3;
        if (size > blockMax) return 0;
        if (type == 0) {
            if (size > end - at || size > out.len - out.pos) return 0;
            copyBytes(out.ptr + out.pos, p + at, size);
            out.pos += size;
            at += size;
        } else if (type == 1) {
            if (end - at < 1 || size > out.len - out.pos) return 0;
            fillBytes(out.ptr + out.pos, p[at], size);
            out.pos += size;
            at += 1;
        } else if (type == 2) {
            if (size > end - at) return 0;
            usize before = out.pos;
            if (!decodeCompressedBlock({p + at, size}, st, out)) return 0;
            if (out.pos - before > blockMax) return 0;
            at += size;
        } else {
            return 0;
        }
        if (last) break;
    }
    usize produced = out.pos - out.frameStart;
    if (hasSize && produced != contentSize) return 0;
    if (hasChecksum) {
        if (end - at < 4) return 0;
        u64 hash = xxhash64({out.ptr + out.frameStart, produced}, 0);
        if (static_cast<u32>(hash) != load32(p + at)) return 0;
        at += 4;
    }
    return at;
}

}  // namespace

Optional<usize> decompressZstd(Bytes input, MutableBytes out) {
    FrameState st;
    Output o{out.ptr, out.len, 0, 0};
    usize at = 0;
    if (input.len == 0) return {};
    while (at < input.len) {
        Bytes rest{input.ptr + at, input.len - at};
        if (rest.len < 4) return {};
        u32 magic = load32(rest.ptr);
        if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
            if (rest.len < 8) return {};
            u32 size = load32(rest.ptr + 4);
            if (size > rest.len - 8) return {};
            at += 8 + usize{size};
            continue;
        }
        if (magic != kMagic) return {};
        usize used = decodeFrame(rest, st, o);
        if (used == 0) return {};
        at += used;
    }
    return o.pos;
}

}  // namespace compress
