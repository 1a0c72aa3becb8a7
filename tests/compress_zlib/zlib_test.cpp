// The zlib decoder against the system's zlib: streams of every block type,
// content and window size made by zlib's deflate; malformed streams written
// bit by bit; and truncated and corrupted streams, on which the decoder must
// agree with zlib's own inflate.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "streams.hpp"

using namespace zlib_test;

namespace {

// BTYPE of a stream's first block: bits 1-2 of the first byte after the header.
int firstBlockType(const Buffer& stream) {
    // Bit 0 of that byte is the final-block flag, hence the shift: a first byte of 0x03 is a final
    // block of type 1. at() throws on a stream that ends within the header.
    return (stream.at(2) >> 1) & 3;
}

struct Config {
    const char* name;
    Deflate how;
    // BTYPE of the first block, -1: any. zlib stores blocks that would not
    // shrink whatever the strategy, so this holds for compressible contents.
    int first_block_type;
};

// The numbers are level, window bits, strategy and, where given, memory level. Level 0 makes zlib
// store the data uncompressed, which is why block type 0 can be required there.
const Config configs[] = {
    {"stored", {0, 15, default_strategy}, 0},
    {"fixed", {6, 15, fixed}, 1},
    {"fast", {1, 15, default_strategy}, -1},
    {"default", {6, 15, default_strategy}, -1},
    {"best", {9, 15, default_strategy}, -1},
    {"huffman_only", {6, 15, huffman_only}, -1},
    {"rle", {6, 15, rle}, -1},
    // Small internal buffers: many short dynamic blocks.
    {"many_blocks", {9, 15, default_strategy, 1}, -1},
};

struct Content {
    const char* name;
    // The generators share this signature, so the round-trip test can call each with a size and a
    // seed.
    Buffer (*make)(std::size_t, std::uint32_t);
};
const Content contents[] = {
    {"random", randomBytes}, {"text", text}, {"runs", runs}, {"repetitive", repetitive}};

// Decodes with three capacities: exactly enough, 100 bytes spare, and one byte short, where the
// decoder must refuse rather than hand back a partial result. A failed ASSERT leaves only this
// helper; the calling test goes on with its next case.
void expectDecodes(const Buffer& stream, const Buffer& data) {
    const auto exact = ourInflate(stream, data.size());
    ASSERT_TRUE(exact.has_value());
    ASSERT_EQ(*exact, data);
    const auto roomy = ourInflate(stream, data.size() + 100);
    ASSERT_TRUE(roomy.has_value());
    ASSERT_EQ(*roomy, data);
    // With no data, size() - 1 would wrap round to a huge capacity.
    if (!data.empty()) {
        EXPECT_FALSE(ourInflate(stream, data.size() - 1).has_value());
    }
}

TEST(RoundTrip, EveryStrategyContentAndSize) {
    // The sizes sit around the format's limits: 258 is the longest match, 32768 the largest window
    // and 65535 the longest stored block. The largest ones need several stored blocks.
    const std::size_t sizes[] = {0,    1,     2,     3,     7,     258,    259,
                                 1000, 32768, 65535, 65536, 65537, 140000, 300001};
    for (const Config& config : configs) {
        for (const Content& content : contents) {
            for (std::size_t size : sizes) {
                SCOPED_TRACE(std::string(config.name) + " " + content.name + " " +
                             std::to_string(size));
                // Seeding with the size makes a failing case reproducible from the trace line
                // alone.
                const Buffer data = content.make(size, static_cast<std::uint32_t>(size));
                const Buffer stream = zlibCompress(data, config.how);
                // Random bytes and very short contents may not shrink, and zlib may then store
                // them under the fixed strategy too. The stored configuration is therefore checked
                // for all contents, the fixed one only for compressible ones.
                const bool compressible = content.make != randomBytes && size > 16;
                if (config.first_block_type == 0 || (config.first_block_type > 0 && compressible)) {
                    ASSERT_EQ(firstBlockType(stream), config.first_block_type);
                }
                expectDecodes(stream, data);
            }
        }
    }
}

TEST(RoundTrip, EveryWindowSize) {
    // This generator repeats data from up to 40000 bytes back, farther than the largest window, so
    // each window size limits which matches zlib can use.
    const Buffer data = repetitive(200000, 7);
    for (int window_bits = 9; window_bits <= 15; ++window_bits) {
        for (int level : {1, 9}) {
            SCOPED_TRACE("windowBits " + std::to_string(window_bits) + " level " +
                         std::to_string(level));
            const Buffer stream = zlibCompress(data, {level, window_bits, default_strategy});
            // The header's high nibble holds the window size as its base-2 logarithm minus 8: 1
            // for 9 bits, 7 for 15. This confirms that zlib really used the size asked for.
            ASSERT_EQ(stream[0] >> 4, window_bits - 8);
            expectDecodes(stream, data);
        }
    }
}

TEST(Adler32, MatchesZlib) {
    // All-0xff bytes give the largest sums: the reduction points matter.
    for (std::size_t size : {0, 1, 3, 4, 5, 5551, 5552, 5553, 11104, 11105, 1000000}) {
        for (std::uint8_t fill : {0x00, 0xff, 0x5a}) {
            Buffer data(size, fill);
            // The fill 0x5a only marks the third case, whose contents are random bytes instead of
            // one repeated value.
            if (fill == 0x5a) data = randomBytes(size, static_cast<std::uint32_t>(size));
            EXPECT_EQ(ourAdler32(data), zlibAdler32(data))
                << "size " << size << " fill " << int{fill};
        }
    }
}

// ---- Streams written bit by bit ----

constexpr int eob = 256;

// A dynamic block's code descriptions, written as given: no field is checked
// or derived beyond what the description asks for.
struct DynamicHeader {
    std::vector<int> litlen;
    std::vector<int> dist;
    // Code-length code lengths by symbol (0..18); by default 4 bits for 0-12
    // and 5 bits for 13-18, a complete code.
    std::vector<int> codelen = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    // The code-length symbols and their extra bits; by default one symbol per length.
    std::vector<std::pair<int, int>> program = {};
    // A value of 0 or more replaces the count in the written field only; the list of lengths that
    // follows stays the same.
    int hlit = -1;  // field values; -1: from the lengths
    int hdist = -1;
};

// Writes the block header in the order the decoder reads it: final flag, block type, the three
// counts, the code-length code, and then the literal/length and distance code lengths encoded with
// that code. The caller writes the block's symbols afterwards.
void writeDynamicHeader(BitWriter& w, bool final, const DynamicHeader& h) {
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    // The count fields hold the number of codes less the smallest number allowed: 286
    // literal/length lengths are written as 29, and 2 distance lengths as 1.
    w.bits(h.hlit >= 0 ? h.hlit : static_cast<int>(h.litlen.size()) - 257, 5);
    w.bits(h.hdist >= 0 ? h.hdist : static_cast<int>(h.dist.size()) - 1, 5);
    // All 19 code-length lengths are sent, none trimmed from the end, so the field is 15.
    w.bits(19 - 4, 4);
    // RFC 1951 fixes this sequence. `codelen` itself is indexed by symbol, and each length takes 3
    // bits, so it can be at most 7.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.bits(h.codelen[s], 3);
    const auto codes = canonicalCodes(h.codelen);
    auto program = h.program;
    if (program.empty()) {
        // Both sets of lengths form one sequence with no mark between them; the decoder splits it
        // by the counts above. That is also why a repeat may run from one set into the other.
        for (int len : h.litlen) program.push_back({len, 0});
        for (int len : h.dist) program.push_back({len, 0});
    }
    for (auto [symbol, extra] : program) {
        w.code(codes[symbol], h.codelen[symbol]);
        // The extra bits hold a repeat count: 16 repeats the previous length 3 to 6 times, 17
        // gives 3 to 10 zeros and 18 gives 11 to 138 zeros. `extra` is the count less the smallest
        // one.
        if (symbol == 16) w.bits(extra, 2);
        if (symbol == 17) w.bits(extra, 3);
        if (symbol == 18) w.bits(extra, 7);
    }
}

// Writes symbols of a Huffman code.
struct Coder {
    std::vector<int> lengths;
    // Computed from `lengths`, which must therefore stay declared first. Giving just the lengths,
    // as in Coder{lengths}, is enough.
    std::vector<std::uint32_t> codes = canonicalCodes(lengths);
    // A symbol whose length is 0 has no code, and putting it would write no bits at all.
    void put(BitWriter& w, int symbol) const { w.code(codes.at(symbol), lengths.at(symbol)); }
};

// Literal/length lengths: 8 bits for literals 2-255, 9 bits for literals 0
// and 1 and for the given symbols (the code is complete with two of them).
std::vector<int> flatLitLen(std::initializer_list<int> more) {
    // With two symbols in `more` the code is exactly full: counted in 512ths, 254 codes of 8 bits
    // take 508 and four codes of 9 bits take 4. Other counts leave it incomplete or
    // over-subscribed.
    std::vector<int> lengths(286, 0);
    for (int s = 0; s < 256; ++s) lengths[s] = 8;
    lengths[0] = lengths[1] = 9;
    for (int s : more) lengths[s] = 9;
    return lengths;
}

// The fixed code has 8 bits for literals 0-143, starting at 0x30, and 9 bits for 144-255, starting
// at 0x190. 'a' (97) becomes 0x91.
void fixedLiteral(BitWriter& w, int byte) {
    if (byte < 144)
        w.code(0x30 + byte, 8);
    else
        w.code(0x190 + byte - 144, 9);
}
// Symbols 256-279 have 7 bits counting from 0, so the end of block is seven zero bits. From 280 on
// they have 8 bits starting at 0xc0, which also gives 286 and 287 a code although they stand for
// no length.
void fixedSymbol(BitWriter& w, int symbol) {
    if (symbol < 256)
        fixedLiteral(w, symbol);
    else if (symbol < 280)
        w.code(symbol - 256, 7);
    else
        w.code(0xc0 + symbol - 280, 8);
}

Buffer bytesOf(const char* s) {
    return Buffer(s, s + std::strlen(s));
}

struct Crafted {
    const char* name;
    // Writes the DEFLATE blocks only; the test adds the zlib header and trailer.
    std::function<void(BitWriter&)> write;
    std::optional<Buffer> expected;  // nothing: malformed
    // For a malformed stream: what a decoder that missed the fault would
    // most likely produce. The trailer holds its Adler-32, so that such a
    // decoder's slip shows as a result rather than as a checksum failure.
    Buffer lenient = {};
};

std::vector<Crafted> craftedStreams() {
    std::vector<Crafted> cases;
    // `out` is copied into a Buffer at once, so it may point into a temporary string. `name` is
    // kept as a pointer and must outlive the case, as a literal does.
    auto ok = [&](const char* name, const char* out, std::function<void(BitWriter&)> write) {
        cases.push_back({name, std::move(write), bytesOf(out)});
    };
    auto bad = [&](const char* name, const char* lenient, std::function<void(BitWriter&)> write) {
        cases.push_back({name, std::move(write), std::nullopt, bytesOf(lenient)});
    };

    ok("stored empty", "", [](BitWriter& w) {
        // The three header bits are the final flag and then the type: 1 is a final stored block, 2
        // a fixed block with more to follow, 3 a final fixed block. bytes() pads to the byte
        // boundary, where a stored block's length and its complement begin.
        w.bits(1, 3);
        w.bytes({0, 0, 0xff, 0xff});
    });
    ok("stored after fixed, mid-byte", "ab", [](BitWriter& w) {
        // The fixed block ends after 18 bits and the next header after 21, so the decoder has to
        // skip 3 bits to reach the stored length.
        w.bits(2, 3);
        fixedLiteral(w, 'a');
        fixedSymbol(w, eob);
        w.bits(1, 3);
        w.bytes({1, 0, 0xfe, 0xff, 'b'});
    });
    bad("stored length check wrong", "x", [](BitWriter& w) {
        w.bits(1, 3);
        // 0xffff is the complement of 0, not of the length 1.
        w.bytes({1, 0, 0xff, 0xff, 'x'});
    });
    bad("stored longer than the input", "x", [](BitWriter& w) {
        w.bits(1, 3);
        // The length and its complement agree, but only one data byte follows. The four checksum
        // bytes would make up exactly five, leaving no trailer for a decoder that reads on into
        // them.
        w.bytes({5, 0, 0xfa, 0xff, 'x'});
    });
    bad("block type 3", "", [](BitWriter& w) { w.bits(7, 3); });
    bad("no final block", "", [](BitWriter& w) {
        // The checksum of empty output is 1, so the trailer 00 00 00 01 is read as a second stored
        // block, which ends in the middle of its length check.
        w.bits(0, 3);
        w.bytes({0, 0, 0xff, 0xff});
    });
    ok("fixed match of distance 1", "aaaaa", [](BitWriter& w) {
        w.bits(3, 3);
        fixedLiteral(w, 'a');
        // The match is longer than its distance, so it has to read bytes it has just written
        // itself: one 'a' and four copies.
        fixedSymbol(w, 258);  // length 4
        w.code(0, 5);         // distance 1
        fixedSymbol(w, eob);
    });
    ok("fixed longest match", std::string(259, 'z').c_str(), [](BitWriter& w) {
        w.bits(3, 3);
        fixedLiteral(w, 'z');
        fixedSymbol(w, 285);  // length 258
        w.code(0, 5);
        fixedSymbol(w, eob);
    });
    bad("fixed match before the output", "", [](BitWriter& w) {
        w.bits(3, 3);
        // Length 3 at distance 1, with nothing written yet to copy from.
        fixedSymbol(w, 257);
        w.code(0, 5);
        fixedSymbol(w, eob);
    });
    bad("fixed distance 2 after one byte", "a", [](BitWriter& w) {
        w.bits(3, 3);
        fixedLiteral(w, 'a');
        fixedSymbol(w, 257);
        // Distance code 1 means distance 2, one byte before the start of the output.
        w.code(1, 5);
        fixedSymbol(w, eob);
    });
    // The fixed code assigns bit patterns to these two symbols, but the format gives them no
    // length, so the decoder has to refuse them after decoding them.
    for (int symbol : {286, 287}) {
        bad(symbol == 286 ? "fixed length symbol 286" : "fixed length symbol 287", "a",
            [symbol](BitWriter& w) {
                w.bits(3, 3);
                fixedLiteral(w, 'a');
                fixedSymbol(w, symbol);
                w.code(0, 5);
                fixedSymbol(w, eob);
            });
    }
    // Likewise for distances: five bits can hold 30 and 31, but the format defines distances only
    // up to code 29.
    for (int code : {30, 31}) {
        bad(code == 30 ? "fixed distance code 30" : "fixed distance code 31", "a",
            [code](BitWriter& w) {
                w.bits(3, 3);
                fixedLiteral(w, 'a');
                fixedSymbol(w, 257);
                w.code(code, 5);
                fixedSymbol(w, eob);
            });
    }

    // Dynamic blocks.
    const std::vector<int> litlen_with_match = flatLitLen({eob, 258});
    ok("dynamic, one distance code of one bit", "xxxxx", [=](BitWriter& w) {
        // A lone distance code is the one incomplete code this case expects to pass: it has one
        // bit, always 0, and leaves the pattern 1 unused.
        writeDynamicHeader(w, true, {litlen_with_match, {1}});
        const Coder lit{litlen_with_match};
        lit.put(w, 'x');
        lit.put(w, 258);
        w.code(0, 1);
        lit.put(w, eob);
    });
    bad("dynamic, the unused half of a one-code distance code", "x", [=](BitWriter& w) {
        writeDynamicHeader(w, true, {litlen_with_match, {1}});
        const Coder lit{litlen_with_match};
        lit.put(w, 'x');
        lit.put(w, 258);
        w.code(1, 1);
        lit.put(w, eob);
    });
    ok("dynamic, no distance codes", "hi", [=](BitWriter& w) {
        // The count field cannot say zero codes, so a single code of length 0 stands for a block
        // without distances. That is valid as long as no match occurs.
        writeDynamicHeader(w, true, {litlen_with_match, {0}});
        const Coder lit{litlen_with_match};
        lit.put(w, 'h');
        lit.put(w, 'i');
        lit.put(w, eob);
    });
    bad("dynamic, a match with no distance codes", "h", [=](BitWriter& w) {
        writeDynamicHeader(w, true, {litlen_with_match, {0}});
        const Coder lit{litlen_with_match};
        lit.put(w, 'h');
        lit.put(w, 258);
        w.code(0, 1);
        lit.put(w, eob);
    });
    // Codes that break the rules in ways a lenient decoder would not notice:
    // the symbols used keep the codes they would have in a valid code.
    auto xxxxx = [](const DynamicHeader& h) {
        // The header is captured by copy, so a caller may change its own and build the next case
        // from it.
        return [=](BitWriter& w) {
            writeDynamicHeader(w, true, h);
            const Coder lit{h.litlen};
            lit.put(w, 'x');
            lit.put(w, 258);       // length 4
            w.code(0, h.dist[0]);  // distance code 0: distance 1
            lit.put(w, eob);
        };
    };
    // Lengths 1 and 2 fill a half and a quarter of the code space. The leftover quarter is an
    // error here, since more than one code is present.
    bad("dynamic, incomplete distance code of two codes", "xxxxx",
        xxxxx({litlen_with_match, {1, 2}}));
    // One two-bit code leaves three quarters unused; the exception for a lone code covers a length
    // of one bit only.
    bad("dynamic, one distance code of two bits", "xxxxx", xxxxx({litlen_with_match, {2}}));
    // Three one-bit codes claim three halves of the code space.
    bad("dynamic, over-subscribed distance code", "xxxxx", xxxxx({litlen_with_match, {1, 1, 1}}));
    {
        std::vector<int> over = litlen_with_match;
        over[259] = 9;  // five 9-bit codes where there is room for four
        bad("dynamic, over-subscribed literal/length code", "xxxxx", xxxxx({over, {1, 1}}));
        std::vector<int> incomplete = flatLitLen({eob});
        incomplete[258] = 9;
        incomplete[0] = 0;  // three 9-bit codes where there is room for four
        bad("dynamic, incomplete literal/length code", "xxxxx", xxxxx({incomplete, {1, 1}}));
        // Here 257 and 258 take the two free 9-bit places, so the code is complete and its only
        // fault is that symbol 256 has none. Such a block could not end, so the header alone must
        // be refused.
        std::vector<int> no_eob = flatLitLen({257, 258});
        bad("dynamic, no end-of-block code", "", [=](BitWriter& w) {
            writeDynamicHeader(w, true, {no_eob, {1, 1}});
        });
    }
    {
        // Symbol 17 (unused) moves from 5 to 4 bits: the code-length code
        // over-subscribes, yet 0-12 keep their codes. Without symbol 18 it is
        // incomplete.
        DynamicHeader h{litlen_with_match, {1, 1}};
        // In 32nds, the fourteen 4-bit codes now take 28 and the five 5-bit codes 5, one more than
        // fits. Below, with 17 back at 5 bits and 18 unused, 31 are taken.
        h.codelen[17] = 4;
        bad("dynamic, over-subscribed code-length code", "xxxxx", xxxxx(h));
        h.codelen[17] = 5;
        h.codelen[18] = 0;
        bad("dynamic, incomplete code-length code", "xxxxx", xxxxx(h));
    }
    {
        std::vector<int> litlen = litlen_with_match;
        // The 5-bit count fields can express 287 literal/length and 31 distance codes, but the
        // format allows 286 and 30. The added lengths are 0, so both codes stay complete and the
        // count is the only fault.
        litlen.push_back(0);  // 287 literal/length codes
        bad("dynamic, 287 literal/length codes", "xxxxx", xxxxx({litlen, {1, 1}}));
        std::vector<int> dist(31, 0);  // 31 distance codes
        dist[0] = dist[1] = 1;
        bad("dynamic, 31 distance codes", "xxxxx", xxxxx({litlen_with_match, dist}));
    }
    {
        // Code lengths by repeats: 0-1 at 9 bits, 2-255 at 8, 256 and 258 at 9,
        // 257 at 0, then the two distance lengths: the last repeat of zeros
        // and the first 1 cross from one code into the other, which is allowed.
        DynamicHeader h{litlen_with_match, {0, 1}};
        h.program = {{9, 0}, {9, 0}};
        // Each round writes one 8 and then a repeat of up to six more, since symbol 16 needs a
        // previous length and covers at least 3. 254 is 36 rounds of 7 and 2 over; those two go
        // out singly.
        for (int left = 254; left > 0;) {
            h.program.push_back({8, 0});
            --left;
            int n = std::min(left, 6);
            if (n >= 3) {
                h.program.push_back({16, n - 3});
                left -= n;
            }
        }
        h.program.push_back({9, 0});    // 256
        h.program.push_back({0, 0});    // 257
        h.program.push_back({9, 0});    // 258
        // 11 + 17 is 28: the 27 unused literal/length symbols, then distance code 0.
        h.program.push_back({18, 17});  // 259-285 and distance code 0: 28 zeros
        h.program.push_back({1, 0});    // distance code 1
        ok("dynamic, repeats across the two codes", "qqqqqq", [=](BitWriter& w) {
            writeDynamicHeader(w, true, h);
            const Coder lit{litlen_with_match};
            lit.put(w, 'q');
            lit.put(w, 'q');
            lit.put(w, 258);  // length 4
            // Distance code 1 is the only one in use, so it gets the one-bit code 0. Two q's and a
            // match of 4 make the six expected.
            w.code(0, 1);     // distance code 1: distance 2
            lit.put(w, eob);
        });
        DynamicHeader first = h;
        // Symbol 16 now opens the sequence, where there is no earlier length to repeat.
        first.program.insert(first.program.begin(), {16, 0});
        bad("dynamic, repeat with no previous length", "",
            [=](BitWriter& w) { writeDynamicHeader(w, true, first); });
        DynamicHeader overflow = h;
        overflow.program.back() = {18, 0};  // 11 zeros where 1 length is left
        bad("dynamic, repeat past the last length", "",
            [=](BitWriter& w) { writeDynamicHeader(w, true, overflow); });
    }
    {
        // Codes of 1 to 15 bits (past the one-look-up table) for literals and
        // distances: 'A'.. get 1, 2, ... 13 bits, length symbol 270 14 bits,
        // 'N' and the end of block 15 bits.
        std::vector<int> litlen(286, 0);
        // Lengths 1 to 14 leave one 16384th of the code space, which the two 15-bit codes fill
        // exactly, so the code is complete. The distance code below is completed in the same way
        // by code 29.
        for (int i = 0; i < 13; ++i) litlen['A' + i] = i + 1;
        litlen[270] = 14;
        litlen['N'] = 15;
        litlen[eob] = 15;
        std::vector<int> dist(30, 0);
        for (int i = 0; i < 15; ++i) dist[i] = i + 1;
        dist[29] = 15;
        std::string expected;
        for (int i = 0; i < 14; ++i) expected.append(30, static_cast<char>('A' + i));
        // The output so far is 14 letters of 30 bytes, 420 in all. Distance 129 starts the copy at
        // index 291: the last 9 J's and the first 16 K's.
        expected.append(expected.substr(expected.size() - 129, 25));
        ok("dynamic, codes of up to 15 bits", expected.c_str(), [=](BitWriter& w) {
            writeDynamicHeader(w, true, {litlen, dist});
            const Coder lit{litlen};
            const Coder d{dist};
            for (int i = 0; i < 14; ++i)
                for (int k = 0; k < 30; ++k) lit.put(w, 'A' + i);
            lit.put(w, 270);
            // Symbol 270 covers lengths 23 to 26, so the extra value 2 gives 25.
            w.bits(2, 2);  // length 25
            d.put(w, 14);  // distances 129-192 (6 extra bits)
            w.bits(0, 6);  // 129
            lit.put(w, eob);
        });
    }
    return cases;
}

TEST(Crafted, DecodesValidAndRejectsMalformed) {
    for (const Crafted& c : craftedStreams()) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.write(w);
        const Buffer deflate = w.finish();
        // A valid case gets the checksum of its expected output, a malformed one that of
        // `lenient`.
        const Buffer stream = wrapZlib(deflate, c.expected.value_or(c.lenient));
        // The capacity exceeds the longest expected output (445 bytes), so a refusal is not due to
        // lack of room.
        const auto ours = ourInflate(stream, 1000);
        EXPECT_EQ(ours, c.expected);
        // zlib agrees on every one of these.
        EXPECT_EQ(zlibInflate(stream, 1000), c.expected);
    }
}

// ---- Framing ----

TEST(Framing, RejectsBadHeadersTrailersAndBuffers) {
    const Buffer data = text(5000, 1);
    const Buffer good = zlibCompress(data, {});
    // The unchanged stream must decode, or the refusals below would prove nothing.
    ASSERT_TRUE(ourInflate(good, data.size()).has_value());

    // Recomputes the low five bits of the second byte so that the two header bytes, read
    // big-endian, are a multiple of 31. Otherwise the header check could refuse the stream and
    // hide whether the changed field is looked at. For 0x77 0x9c the flags become 0x80, 0x7780
    // leaves 26, and adding 5 gives 0x85. The outer % 31 adds 0 when the value already is a
    // multiple.
    auto fixHeaderCheck = [](Buffer s) {
        s[1] = static_cast<std::uint8_t>(s[1] & 0xe0);
        s[1] = static_cast<std::uint8_t>(s[1] + (31 - (s[0] * 256 + s[1]) % 31) % 31);
        return s;
    };
    struct Case {
        const char* name;
        Buffer stream;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only, one byte", {0x78}});
    cases.push_back({"header only", {0x78, 0x9c}});
    Buffer method = good;
    method[0] = 0x77;  // method 7
    cases.push_back({"method 7", fixHeaderCheck(method)});
    Buffer window = good;
    window[0] = 0x88;  // 64 KiB window
    cases.push_back({"window of 64 KiB", fixHeaderCheck(window)});
    Buffer check = good;
    // Deliberately not passed through fixHeaderCheck: the check is what is wrong here.
    check[1] ^= 1;
    cases.push_back({"header check", check});
    Buffer dictionary_flag = good;
    dictionary_flag[1] |= 0x20;
    cases.push_back({"dictionary flag", fixHeaderCheck(dictionary_flag)});
    // Damages each of the four checksum bytes in turn, so that a decoder comparing only some of
    // them is caught.
    for (std::size_t i = 1; i <= 4; ++i) {
        Buffer adler = good;
        adler[adler.size() - i] ^= 0x40;
        cases.push_back({"wrong Adler-32", adler});
    }
    Buffer trailing = good;
    trailing.push_back(0);
    cases.push_back({"a trailing byte", trailing});
    Buffer two = good;
    two.insert(two.end(), good.begin(), good.end());
    cases.push_back({"two streams", two});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice the size has room even for the output of both joined streams, so a refusal cannot
        // come from a full buffer.
        EXPECT_FALSE(ourInflate(c.stream, data.size() * 2).has_value());
    }
}

TEST(Framing, RejectsPresetDictionary) {
    const Buffer data = text(2000, 3);
    const Buffer dictionary = text(300, 4);
    const Buffer stream = zlibCompressWithDictionary(data, dictionary);
    // Confirms that zlib set the preset-dictionary flag, the condition this test is about.
    ASSERT_TRUE(stream[1] & 0x20);
    EXPECT_FALSE(ourInflate(stream, data.size() * 2).has_value());
}

// ---- Damaged streams: never a crash, and the same verdict as zlib ----

void expectSameAsZlib(const Buffer& stream, std::size_t capacity, const std::string& what) {
    const auto ours = ourInflate(stream, capacity);
    const auto theirs = zlibInflate(stream, capacity);
    // Must stop here on a mismatch, because the comparison below reads both results.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << what;
    if (ours) {
        ASSERT_EQ(*ours, *theirs) << what;
    }
}

// One stream per way of coding, small enough to damage at each position in turn.
std::vector<std::pair<std::string, Buffer>> smallStreams(const Buffer& data) {
    return {{"stored", zlibCompress(data, {0})},
            {"fixed", zlibCompress(data, {6, 15, fixed})},
            {"dynamic", zlibCompress(data, {9})},
            {"rle", zlibCompress(data, {6, 15, rle})}};
}

TEST(Damaged, TruncatedAtEveryLength) {
    const Buffer data = text(600, 9);
    for (const auto& [name, stream] : smallStreams(data)) {
        // The bound leaves out the whole stream. Each shorter prefix lacks at least part of the
        // trailer, so it must be refused even when all the data has been decoded.
        for (std::size_t len = 0; len < stream.size(); ++len) {
            const Buffer cut(stream.begin(), stream.begin() + static_cast<long>(len));
            ASSERT_FALSE(ourInflate(cut, data.size()).has_value()) << name << " cut to " << len;
        }
    }
    const Buffer big_data = repetitive(400000, 5);
    for (const Deflate& how : {Deflate{9}, Deflate{0}}) {
        const Buffer big = zlibCompress(big_data, how);
        std::vector<std::size_t> lengths;
        // Cutting a large stream at each length would take too long, so about 300 evenly spaced
        // cuts are tried and then each of the last 64 lengths, where the final block and trailer
        // lie. The + 1 keeps the step above zero.
        for (std::size_t len = 0; len < big.size(); len += big.size() / 300 + 1)
            lengths.push_back(len);
        for (std::size_t len = big.size() > 64 ? big.size() - 64 : 0; len < big.size(); ++len)
            lengths.push_back(len);
        for (std::size_t len : lengths) {
            const Buffer cut(big.begin(), big.begin() + static_cast<long>(len));
            ASSERT_FALSE(ourInflate(cut, big_data.size()).has_value()) << "cut to " << len;
        }
    }
}

TEST(Damaged, CorruptedBytesAgreeWithZlib) {
    const Buffer data = text(400, 11);
    std::mt19937 rng(12);
    for (const auto& [name, stream] : smallStreams(data)) {
        for (std::size_t at = 0; at < stream.size(); ++at) {
            // The `| 1` keeps the random mask from being 0, so the byte really changes. A damaged
            // stream need not be invalid, which is why zlib's verdict decides and not a fixed
            // expectation.
            const std::uint8_t masks[] = {0x01, 0x08, 0x80, 0xff,
                                          static_cast<std::uint8_t>(rng() | 1)};
            for (std::uint8_t mask : masks) {
                Buffer bad = stream;
                bad[at] ^= mask;
                expectSameAsZlib(
                    bad, data.size() + 64,
                    name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask));
            }
        }
    }
    const Buffer big_data = repetitive(150000, 13);
    const Buffer big = zlibCompress(big_data, {9});
    for (int trial = 0; trial < 1500; ++trial) {
        Buffer bad = big;
        // Flips may hit the same byte and cancel out; the comparison holds for an undamaged stream
        // as well.
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f)
            bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(rng() | 1);
        expectSameAsZlib(bad, big_data.size(), "trial " + std::to_string(trial));
    }
}

TEST(Damaged, RandomBlockDataAgreesWithZlib) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 20000; ++trial) {
        // At least one byte is made, so the block header changed below exists.
        Buffer stream = randomBytes(1 + rng() % 300, rng());
        // A valid header, so that the blocks are what gets judged; the first
        // block's type is taken from the trial number to reach all three.
        stream.insert(stream.begin(), {0x78, 0x9c});
        // Clears bits 1 and 2 and puts the type there, leaving the final flag random. Trial 5
        // gives 5 % 3 = 2, a dynamic block.
        stream[2] = static_cast<std::uint8_t>((stream[2] & ~6) | (trial % 3) << 1);
        expectSameAsZlib(stream, 1 << 16, "trial " + std::to_string(trial));
    }
}

// ---- A real executable's debugging information ----

std::string tempPath(const char* what) {
    // The process id keeps test processes running at the same time from sharing a file.
    return (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "zlib_test_" +
           std::to_string(getpid()) + "_" + what;
}

// Returns the contents of the first section called `name`, or an empty buffer, leaving
// `compressed` untouched, when there is none. `elf` must be a whole 64-bit ELF file: its offsets
// are used as they stand.
Buffer sectionOf(const Buffer& elf, const char* name, bool& compressed) {
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    auto sectionHeader = [&](std::size_t i) {
        Elf64_Shdr s;
        // Copied out because a byte buffer gives no guarantee that the header lies aligned for its
        // type.
        std::memcpy(&s, elf.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    // Section names are offsets into this one string section.
    const Elf64_Shdr names = sectionHeader(header.e_shstrndx);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = sectionHeader(i);
        if (std::strcmp(reinterpret_cast<const char*>(elf.data() + names.sh_offset + s.sh_name),
                        name) == 0) {
            compressed = (s.sh_flags & SHF_COMPRESSED) != 0;
            return Buffer(elf.begin() + static_cast<long>(s.sh_offset),
                          elf.begin() + static_cast<long>(s.sh_offset + s.sh_size));
        }
    }
    return {};
}

TEST(RealExecutable, CompressedDebugSectionsMatchTheOriginals) {
    // This test program, with its debugging sections compressed by objcopy.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string packed_path = tempPath("packed");
    // The command needs the resolved path: inside it, /proc/self/exe would name the shell or
    // objcopy instead of this test.
    const std::string command = std::string(ZLIB_TEST_OBJCOPY) +
                                " --compress-debug-sections=zlib '" + self + "' '" + packed_path +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Buffer plain = readFile(self);
    const Buffer packed = readFile(packed_path);
    // Removed before the section checks, so that a failing one does not leave the file behind.
    std::remove(packed_path.c_str());

    for (const char* name : {".debug_info", ".debug_line", ".debug_str", ".debug_abbrev"}) {
        SCOPED_TRACE(name);
        bool compressed = false;
        const Buffer original = sectionOf(plain, name, compressed);
        ASSERT_FALSE(original.empty());
        // The reference bytes have to be plain, so the test program must itself be linked with
        // uncompressed debugging sections.
        ASSERT_FALSE(compressed);
        const Buffer section = sectionOf(packed, name, compressed);
        ASSERT_TRUE(compressed);
        Elf64_Chdr chdr;
        ASSERT_GE(section.size(), sizeof chdr);
        // A compressed section begins with this header, which gives the method and the original
        // size; the zlib stream follows directly after it.
        std::memcpy(&chdr, section.data(), sizeof chdr);
        ASSERT_EQ(chdr.ch_type, ELFCOMPRESS_ZLIB);
        ASSERT_EQ(chdr.ch_size, original.size());
        const Buffer stream(section.begin() + sizeof chdr, section.end());
        // The capacity is exactly the original size, so the decoder has to finish with no room to
        // spare.
        const auto decoded = ourInflate(stream, chdr.ch_size);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, original);
    }
}

// Prints the decoding speed on this program's own .debug_info (zlib's default
// level), next to zlib's; fails only if the output is wrong.
TEST(RealExecutable, Throughput) {
    const Buffer elf = readFile("/proc/self/exe");
    bool compressed = false;
    const Buffer info = sectionOf(elf, ".debug_info", compressed);
    ASSERT_FALSE(info.empty());
    const Buffer stream = zlibCompress(info, {});
    // Allocated once and reused, so that the timing covers decoding and not allocation.
    Buffer out(info.size());
    // Repeats the work until 300 ms have passed, at least once, and returns megabytes of output
    // per second: 50 rounds of 3,000,000 bytes in 0.3 s give 500.
    auto time = [&](auto decode) {
        const auto start = std::chrono::steady_clock::now();
        int rounds = 0;
        do {
            decode();
            ++rounds;
        } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300));
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        return info.size() * rounds / spent.count() / 1e6;
    };
    bool all_ok = true;
    const double ours = time([&] {
        // After a first failure the && skips further decoding; the loop then just runs out its
        // time.
        all_ok = all_ok && ourInflateInPlace(stream, out) == static_cast<long>(info.size());
    });
    EXPECT_TRUE(all_ok);
    // Has to come before zlib's turn, which overwrites the same buffer.
    EXPECT_EQ(out, info);
    const double theirs = time([&] { zlibUncompress(stream, out); });
    std::printf("  .debug_info %zu bytes (%zu compressed): %.0f MB/s (zlib: %.0f MB/s)\n",
                info.size(), stream.size(), ours, theirs);
}

}  // namespace
