// zlib stream decoding: the RFC 1950 header and Adler-32 trailer around
// RFC 1951 DEFLATE blocks.
//
// Huffman codes are decoded through a table indexed by the next few input
// bits (codes no longer than the table's index width resolve in one look-up);
// longer codes, which are rare, are walked bit by bit through the code-length
// counts. A 64-bit buffer holds the input bits, and one refill covers a whole
// length/distance pair (at most 15 + 5 + 15 + 13 = 48 bits), so the inner loop
// reads the input a word at a time.
#include "debug/compress/zlib.hpp"

namespace compress {
namespace {

constexpr u32 max_code_bits = 15;
constexpr u32 litlen_symbols = 288;  // 286 and 287 belong to the fixed code but are invalid
constexpr u32 dist_symbols = 32;     // likewise 30 and 31
constexpr u32 codelen_symbols = 19;

// A canonical Huffman code, as decoding tables.
template <u32 FastBits, u32 MaxSymbols>
struct HuffmanTable {
    static constexpr u32 fast_bits = FastBits;
    static constexpr u32 fast_size = u32{1} << FastBits;
    // Indexed by the next `FastBits` input bits: the symbol in bits 0-8 and the
    // code's length in bits 9-12, for codes of at most `FastBits` bits; 0 where
    // those bits begin a longer code or no code.
    u16 fast[fast_size];
    // Number of codes of each length (count[0] unused).
    u16 count[max_code_bits + 1];
    // Symbols ordered by code length, then by value: canonical code order.
    u16 symbols[MaxSymbols];
};

using LitLenTable = HuffmanTable<10, litlen_symbols>;
using DistTable = HuffmanTable<8, dist_symbols>;
using CodeLenTable = HuffmanTable<7, codelen_symbols>;

enum class Completeness { required, single_code_allowed };

// Builds `table` from the code lengths of symbols 0..n-1 (0: symbol unused).
// Over-subscribed lengths are rejected; lengths that leave codes unassigned
// are accepted only when `completeness` allows the cases DEFLATE permits for
// distance codes: no code at all, or one code of one bit.
template <typename Table>
constexpr bool buildTable(Table& table, const u8* lengths, u32 n, Completeness completeness) {
    for (u32 len = 0; len <= max_code_bits; ++len) table.count[len] = 0;
    for (u32 s = 0; s < n; ++s) ++table.count[lengths[s]];
    table.count[0] = 0;

    i32 left = 1;
    u32 used = 0;
    for (u32 len = 1; len <= max_code_bits; ++len) {
        left = left * 2 - table.count[len];
        if (left < 0) return false;
        used += table.count[len];
    }
    if (left > 0) {
        const bool single = used == 0 || (used == 1 && table.count[1] == 1);
        if (completeness != Completeness::single_code_allowed || !single) return false;
    }

    u16 offsets[max_code_bits + 2] = {};
    for (u32 len = 1; len <= max_code_bits; ++len)
        offsets[len + 1] = static_cast<u16>(offsets[len] + table.count[len]);
    for (u32 s = 0; s < n; ++s)
        if (lengths[s] != 0) table.symbols[offsets[lengths[s]]++] = static_cast<u16>(s);

    for (u32 i = 0; i < Table::fast_size; ++i) table.fast[i] = 0;
    u32 code = 0;
    u32 index = 0;
    for (u32 len = 1; len <= Table::fast_bits; ++len) {
        for (u32 k = 0; k < table.count[len]; ++k, ++code, ++index) {
            // Codes are sent from their most significant bit: the table is
            // indexed by the bits in arrival order, i.e. the code reversed.
            u32 reversed = 0;
            for (u32 b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const u16 entry = static_cast<u16>(table.symbols[index] | (len << 9));
            for (u32 i = reversed; i < Table::fast_size; i += u32{1} << len) table.fast[i] = entry;
        }
        code <<= 1;
    }
    return true;
}

struct FixedTables {
    LitLenTable litlen;
    DistTable dist;
};

constexpr FixedTables makeFixedTables() {
    FixedTables tables{};
    u8 lengths[litlen_symbols] = {};
    for (u32 s = 0; s < litlen_symbols; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    buildTable(tables.litlen, lengths, litlen_symbols, Completeness::required);
    for (u32 s = 0; s < dist_symbols; ++s) lengths[s] = 5;
    buildTable(tables.dist, lengths, dist_symbols, Completeness::required);
    return tables;
}

constexpr FixedTables fixed_tables = makeFixedTables();

constexpr u16 length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The input as a little-endian bit stream. `buf` holds exactly `count`
// unconsumed bits, the next one in bit 0; the bits above them are zero.
struct BitReader {
    const u8* next;
    const u8* end;
    u64 buf = 0;
    u32 count = 0;

    // Tops the buffer up to at least 56 bits, or with all of the remaining input.
    [[gnu::always_inline]] void refill() {
        if (count > 56) return;
        if (end - next >= 8) {
            u64 word;
            __builtin_memcpy(&word, next, 8);
            buf |= word << count;
            const u32 bytes = (63 - count) >> 3;
            next += bytes;
            count += bytes * 8;
            buf &= (u64{1} << count) - 1;
            return;
        }
        while (count <= 56 && next != end) {
            buf |= u64{*next++} << count;
            count += 8;
        }
    }
    [[gnu::always_inline]] u32 peek(u32 n) const {
        return static_cast<u32>(buf & ((u64{1} << n) - 1));
    }
    [[gnu::always_inline]] void consume(u32 n) {
        buf >>= n;
        count -= n;
    }
    // Drops the bits up to the next byte boundary and returns the whole bytes
    // still buffered to the input, so that byte-wise reading can take over.
    void alignAndUnread() {
        consume(count & 7);
        next -= count / 8;
        buf = 0;
        count = 0;
    }
};

// The code of `table` at the start of the `available` bits `bits`: its
// symbol and, in bits 16 and up, its length; or -1 when the bits form no code
// or end inside one. Takes the bits by value so that the caller's bit buffer
// can stay in registers.
template <typename Table>
[[gnu::noinline]] i32 decodeSlow(u64 bits, u32 available, const Table& table) {
    i32 code = 0;   // the bits read so far, first one most significant
    i32 first = 0;  // the first code of the current length
    i32 index = 0;  // where the current length's symbols start
    for (u32 len = 1; len <= max_code_bits; ++len) {
        if (len > available) return -1;
        code |= static_cast<i32>((bits >> (len - 1)) & 1);
        const i32 count = table.count[len];
        if (code - first < count)
            return table.symbols[index + code - first] | static_cast<i32>(len << 16);
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

template <typename Table>
[[gnu::always_inline]] inline i32 decodeSymbol(BitReader& in, const Table& table) {
    const u32 entry = table.fast[in.peek(Table::fast_bits)];
    if (entry != 0) {
        const u32 len = entry >> 9;
        if (len > in.count) return -1;
        in.consume(len);
        return static_cast<i32>(entry & 0x1ff);
    }
    const i32 found = decodeSlow(in.buf, in.count, table);
    if (found < 0) return -1;
    in.consume(static_cast<u32>(found) >> 16);
    return found & 0xffff;
}

struct Output {
    u8* base;
    usize size;
    usize pos = 0;
};

bool copyStored(BitReader& in, Output& out) {
    in.alignAndUnread();
    if (in.end - in.next < 4) return false;
    const u32 len = in.next[0] | u32{in.next[1]} << 8;
    const u32 nlen = in.next[2] | u32{in.next[3]} << 8;
    if ((len ^ nlen) != 0xffff) return false;
    in.next += 4;
    if (static_cast<usize>(in.end - in.next) < len || out.size - out.pos < len) return false;
    if (len != 0) __builtin_memcpy(out.base + out.pos, in.next, len);
    in.next += len;
    out.pos += len;
    return true;
}

// Copies `len` bytes from `dist` bytes back; the caller has checked both.
[[gnu::always_inline]] inline void copyMatch(u8* dst, usize dist, u32 len) {
    const u8* src = dst - dist;
    if (dist >= 8) {
        // Each 8-byte step reads only bytes already written.
        for (; len >= 8; len -= 8, src += 8, dst += 8) __builtin_memcpy(dst, src, 8);
    }
    for (; len != 0; --len) *dst++ = *src++;
}

[[gnu::always_inline]] inline bool decodeCodesLocal(BitReader& in, Output& out,
                                                    const LitLenTable& litlen,
                                                    const DistTable& dist) {
    for (;;) {
        in.refill();
        i32 symbol = decodeSymbol(in, litlen);
        if (symbol < 0) return false;
        if (symbol < 256) {
            if (out.pos == out.size) return false;
            out.base[out.pos++] = static_cast<u8>(symbol);
            continue;
        }
        if (symbol == 256) return true;
        const u32 length_code = static_cast<u32>(symbol) - 257;
        if (length_code >= 29) return false;
        u32 extra = length_extra[length_code];
        if (extra > in.count) return false;
        const u32 len = length_base[length_code] + in.peek(extra);
        in.consume(extra);

        const i32 dist_code = decodeSymbol(in, dist);
        if (dist_code < 0 || dist_code >= 30) return false;
        extra = dist_extra[dist_code];
        if (extra > in.count) return false;
        const usize distance = dist_base[dist_code] + in.peek(extra);
        in.consume(extra);

        if (distance > out.pos || len > out.size - out.pos) return false;
        copyMatch(out.base + out.pos, distance, len);
        out.pos += len;
    }
}

// Decodes the symbols of one Huffman-coded block, through its end-of-block code.
// Works on copies of the reader and the output position: the output is bytes,
// which may alias anything, so state behind a reference would be reloaded
// after every byte written.
bool decodeCodes(BitReader& reader, Output& output, const LitLenTable& litlen,
                 const DistTable& dist) {
    BitReader in = reader;
    Output out = output;
    const bool ok = decodeCodesLocal(in, out, litlen, dist);
    reader = in;
    output = out;
    return ok;
}

// Reads a dynamic block's code descriptions and decodes the block.
bool decodeDynamic(BitReader& in, Output& out) {
    in.refill();
    if (in.count < 14) return false;
    const u32 hlit = in.peek(5) + 257;
    in.consume(5);
    const u32 hdist = in.peek(5) + 1;
    in.consume(5);
    const u32 hclen = in.peek(4) + 4;
    in.consume(4);
    if (hlit > 286 || hdist > 30) return false;

    constexpr u8 codelen_order[codelen_symbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    u8 lengths[litlen_symbols + dist_symbols] = {};
    for (u32 i = 0; i < hclen; ++i) {
        in.refill();
        if (in.count < 3) return false;
        lengths[codelen_order[i]] = static_cast<u8>(in.peek(3));
        in.consume(3);
    }
    CodeLenTable codelen;
    if (!buildTable(codelen, lengths, codelen_symbols, Completeness::required)) return false;

    const u32 total = hlit + hdist;
    for (u32 i = 0; i < codelen_symbols; ++i) lengths[i] = 0;
    for (u32 i = 0; i < total;) {
        in.refill();
        const i32 symbol = decodeSymbol(in, codelen);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<u8>(symbol);
            continue;
        }
        u8 value = 0;
        u32 repeat;
        if (symbol == 16) {
            if (i == 0 || in.count < 2) return false;
            value = lengths[i - 1];
            repeat = 3 + in.peek(2);
            in.consume(2);
        } else if (symbol == 17) {
            if (in.count < 3) return false;
            repeat = 3 + in.peek(3);
            in.consume(3);
        } else {
            if (in.count < 7) return false;
            repeat = 11 + in.peek(7);
            in.consume(7);
        }
        if (repeat > total - i) return false;
        for (; repeat != 0; --repeat) lengths[i++] = value;
    }
    // A block without an end-of-block code could never end.
    if (lengths[256] == 0) return false;

    LitLenTable litlen;
    DistTable dist;
    if (!buildTable(litlen, lengths, hlit, Completeness::required)) return false;
    if (!buildTable(dist, lengths + hlit, hdist, Completeness::single_code_allowed)) return false;
    return decodeCodes(in, out, litlen, dist);
}

// Decodes DEFLATE blocks through the final one.
bool inflateBlocks(BitReader& in, Output& out) {
    for (;;) {
        in.refill();
        if (in.count < 3) return false;
        const u32 header = in.peek(3);
        in.consume(3);
        bool ok = false;
        switch (header >> 1) {
            case 0:
                ok = copyStored(in, out);
                break;
            case 1:
                ok = decodeCodes(in, out, fixed_tables.litlen, fixed_tables.dist);
                break;
            case 2:
                ok = decodeDynamic(in, out);
                break;
            default:
                break;
        }
        if (!ok) return false;
        if (header & 1) return true;
    }
}

}  // namespace

u32 adler32(Bytes bytes) {
    constexpr u32 modulus = 65521;
    // The largest run of bytes whose sums cannot overflow 32 bits before reduction.
    constexpr usize max_run = 5552;
    u32 a = 1;
    u32 b = 0;
    const u8* p = bytes.ptr;
    usize remaining = bytes.len;
    while (remaining != 0) {
        usize run = remaining < max_run ? remaining : max_run;
        remaining -= run;
        for (; run >= 4; run -= 4, p += 4) {
            a += p[0];
            b += a;
            a += p[1];
            b += a;
            a += p[2];
            b += a;
            a += p[3];
            b += a;
        }
        for (; run != 0; --run) {
            a += *p++;
            b += a;
        }
        a %= modulus;
        b %= modulus;
    }
    return b << 16 | a;
}

Optional<usize> inflateZlib(Bytes input, MutableBytes out) {
    if (input.len < 2) return {};
    const u32 cmf = input.ptr[0];
    const u32 flg = input.ptr[1];
    // Method 8 (DEFLATE) with a window of at most 32 KiB, a valid header
    // check, and no preset dictionary (nothing here could supply one).
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0)
        return {};

    BitReader in{input.ptr + 2, input.ptr + input.len};
    Output output{out.ptr, out.len};
    if (!inflateBlocks(in, output)) return {};

    in.alignAndUnread();
    if (in.end - in.next != 4) return {};
    const u32 expected =
        u32{in.next[0]} << 24 | u32{in.next[1]} << 16 | u32{in.next[2]} << 8 | u32{in.next[3]};
    if (adler32({output.base, output.pos}) != expected) return {};
    return output.pos;
}

}  // namespace compress
