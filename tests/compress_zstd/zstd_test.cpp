// The Zstandard decoder against streams made by the `zstd` tool at test time,
// hand-built frames that each show one fault, and damaged streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "debug/compress/zstd.hpp"

namespace builtin {
void panicOutOfBounds(usize index, usize len) {
    std::fprintf(stderr, "index out of bounds: index %zu, len %zu\n", index, len);
    std::abort();
}
void panicUnsignedOverflow(const char* operation) {
    std::fprintf(stderr, "integer overflow in unsigned %s\n", operation);
    std::abort();
}
}  // namespace builtin

namespace {

using Data = std::vector<u8>;

// A directory of this process's own, removed at exit.
const std::string& workDir() {
    static const std::string dir = [] {
        char name[] = "/tmp/marlobe-zstd-test-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        std::string d = name;
        static std::string removal = "rm -rf '" + d + "'";
        std::atexit([] { (void)std::system(removal.c_str()); });
        return d;
    }();
    return dir;
}

Data readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Data& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void run(const std::string& command) {
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
}

// `data` compressed by the zstd tool with `options`.
Data zstd(const Data& data, const std::string& options) {
    static int counter = 0;
    std::string base = workDir() + "/z" + std::to_string(counter++);
    writeFile(base, data);
    run(std::string(ZSTD_TEST_TOOL) + " -q -f -c " + options + " '" + base + "' > '" + base +
        ".zst'");
    return readFile(base + ".zst");
}

std::optional<Data> decode(const Data& stream, usize capacity) {
    Data out(capacity);
    Optional<usize> n =
        compress::decompressZstd({stream.data(), stream.size()}, {out.data(), out.size()});
    if (!n.present) return std::nullopt;
    if (n.value > capacity) std::abort();
    out.resize(n.value);
    return out;
}

Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

u32 le32(const u8* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (u32{p[3]} << 24);
}

// --- Inputs ------------------------------------------------------------------

struct Lcg {
    u64 state;
    u32 next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<u32>(state >> 33);
    }
};

Data randomBytes(usize n, u64 seed) {
    Lcg g{seed};
    Data d(n);
    for (u8& b : d) b = static_cast<u8>(g.next());
    return d;
}

// Words with a skewed choice, so that both literals and matches are plentiful.
Data text(usize n) {
    static const char* const words[] = {"the ",    "unwinder ", "reads ",   "call ",  "frame ",
                                        "info ",   "and ",      "prints ",  "a ",     "trace\n",
                                        "symbol ", "line ",     "address ", "of ",    "DWARF ",
                                        "unit ",   "die ",      "abbrev ",  "table ", "range "};
    Lcg g{7};
    Data d;
    while (d.size() < n) {
        u32 r = g.next();
        const char* w = words[r % 3 == 0 ? r % 20 : r % 5];
        d.insert(d.end(), w, w + std::strlen(w));
        if (r % 97 == 0) {
            std::string number = std::to_string(g.next());
            d.insert(d.end(), number.begin(), number.end());
        }
    }
    d.resize(n);
    return d;
}

// Long runs of one byte with a few different bytes between them: blocks
// whose literals are all the same byte, and RLE blocks.
Data runs(usize n) {
    Data d;
    Lcg g{3};
    while (d.size() < n) {
        d.insert(d.end(), 50 + g.next() % 3000, 'a');
        d.push_back('a');
        d.insert(d.end(), 3 + g.next() % 5, static_cast<u8>('b' + g.next() % 2));
    }
    d.resize(n);
    return d;
}

// Runs of zeros of random length, each ended by a single 1: the best parse
// leaves blocks whose literals are all 1s (RLE literals).
Data sparseOnes(usize n) {
    Data d;
    Lcg g{5};
    while (d.size() < n) {
        d.insert(d.end(), 5 + g.next() % 35, 0);
        d.push_back(1);
    }
    d.resize(n);
    return d;
}

// Letters without repeats long enough for matches: literals only.
Data letters(usize n) {
    Data d = randomBytes(n, 17);
    for (u8& b : d) b = static_cast<u8>('a' + b % 16);
    return d;
}

// The debug build's executable, or else this test program (its own path, as
// the tools it runs would see /proc/self/exe as themselves).
const std::string& executable() {
    static const std::string path = [] {
        if (std::strlen(ZSTD_TEST_EXECUTABLE) > 0) return std::string(ZSTD_TEST_EXECUTABLE);
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) std::abort();
        return std::string(self, static_cast<usize>(n));
    }();
    return path;
}

Data section(const std::string& file, const std::string& name) {
    std::string out = workDir() + "/section" + name;
    run(std::string(ZSTD_TEST_OBJCOPY) + " --dump-section " + name + "='" + out + "' '" + file +
        "' /dev/null");
    return readFile(out);
}

const Data& debugInfo() {
    static const Data d = [] {
        Data info = section(executable(), ".debug_info");
        if (info.size() < 10000) {
            std::fprintf(stderr, "%s: no .debug_info to test with\n", executable().c_str());
            std::abort();
        }
        return info;
    }();
    return d;
}

// --- What a stream holds ------------------------------------------------------

// The block, literal and sequence-table modes a stream uses, read from its
// headers without decoding anything.
struct Census {
    std::set<std::string> seen;
    usize blocks = 0;

    void frame(const Data& s) {
        usize at = 0;
        while (at + 4 <= s.size()) {
            u32 magic = le32(&s[at]);
            if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
                at += 8 + le32(&s[at + 4]);
                continue;
            }
            u8 d = s[at + 4];
            at += 5 + ((d & 0x20) ? 0 : 1) + (d & 3 ? 1 << ((d & 3) - 1) : 0);
            u32 fcs = d >> 6;
            at += fcs == 0 ? ((d & 0x20) ? 1 : 0) : (1u << fcs);
            for (;;) {
                u32 h = s[at] | (s[at + 1] << 8) | (s[at + 2] << 16);
                at += 3;
                u32 type = (h >> 1) & 3;
                usize size = h >> 3;
                ++blocks;
                static const char* const blockNames[] = {"raw", "rle", "cmp", "reserved"};
                seen.insert(std::string("block.") + blockNames[type]);
                if (type == 2) block(&s[at], size);
                at += type == 1 ? 1 : size;
                if (h & 1) break;
            }
            if (d & 4) at += 4;
        }
    }

    void block(const u8* p, usize size) {
        static const char* const literalNames[] = {"raw", "rle", "huffman", "treeless"};
        u32 type = p[0] & 3;
        u32 format = (p[0] >> 2) & 3;
        usize header;
        usize bytes;
        if (type <= 1) {
            header = format == 1 ? 2 : format == 3 ? 3 : 1;
            u32 h = p[0] | (header > 1 ? p[1] << 8 : 0) | (header > 2 ? p[2] << 16 : 0);
            usize regenerated = header == 1 ? h >> 3 : h >> 4;
            bytes = type == 0 ? regenerated : 1;
            seen.insert(std::string("literals.") + literalNames[type]);
        } else {
            header = format <= 1 ? 3 : format == 2 ? 4 : 5;
            u64 h = 0;
            for (usize i = 0; i < header; ++i) h |= u64{p[i]} << (8 * i);
            u32 bits = format <= 1 ? 10 : format == 2 ? 14 : 18;
            bytes = (h >> (4 + bits)) & ((1u << bits) - 1);
            seen.insert(std::string("literals.") + literalNames[type] +
                        (format == 0 ? ".1stream" : ".4streams"));
        }
        usize at = header + bytes;
        if (at >= size) return;
        u32 count = p[at];
        usize seqHeader = count < 128 ? 1 : count < 255 ? 2 : 3;
        if (count == 0) {
            seen.insert("sequences.none");
            return;
        }
        u32 modes = p[at + seqHeader];
        static const char* const modeNames[] = {"predefined", "rle", "fse", "repeat"};
        seen.insert(std::string("sequences.ll.") + modeNames[modes >> 6]);
        seen.insert(std::string("sequences.of.") + modeNames[(modes >> 4) & 3]);
        seen.insert(std::string("sequences.ml.") + modeNames[(modes >> 2) & 3]);
    }
};

struct Case {
    std::string name;
    const Data* data;
    std::string options;
};

const std::vector<Case>& corpus() {
    static const Data empty;
    static const Data one = {'x'};
    static const Data small = text(700);
    static const Data words = text(400000);
    static const Data noise = randomBytes(300000, 11);
    static const Data zeros(300000, 0);
    static const Data repeated = runs(400000);
    static const Data separated = sparseOnes(400000);
    static const Data literalsOnly = letters(200);
    static const Data mixed = text(100000) + randomBytes(70000, 5) + Data(200000, 'z') + text(3000);
    static const std::vector<Case> cases = [] {
        std::vector<Case> c;
        const std::pair<std::string, const Data*> inputs[] = {
            {"debug_info", &debugInfo()}, {"text", &words},
            {"random", &noise},           {"zeros", &zeros},
            {"runs", &repeated},          {"mixed", &mixed},
            {"sparse ones", &separated}};
        const char* const options[] = {"-1",
                                       "-3",
                                       "-19",
                                       "--ultra -22",
                                       "--fast",
                                       "--fast=20",
                                       "-3 --no-check",
                                       "-3 --no-content-size",
                                       "-19 --zstd=wlog=10",
                                       "-3 --target-compressed-block-size=2000",
                                       "-9 --long=24"};
        for (const auto& [name, data] : inputs)
            for (const char* o : options) c.push_back({name, data, o});
        c.push_back({"empty", &empty, "-3"});
        c.push_back({"empty", &empty, "-3 --no-check"});
        c.push_back({"one byte", &one, "-3"});
        c.push_back({"letters", &literalsOnly, "-3"});
        c.push_back({"letters", &literalsOnly, "-19"});
        c.push_back({"small text", &small, "-19"});
        c.push_back({"small text", &small, "-1 --no-content-size"});
        return c;
    }();
    return cases;
}

// --- xxHash64 -----------------------------------------------------------------

TEST(Xxhash64, KnownValues) {
    EXPECT_EQ(compress::xxhash64({nullptr, 0}, 0), 0xEF46DB3751D8E999ull);
    const u8 abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(compress::xxhash64({abc, 3}, 0), 0x44BC2CF5AD770999ull);
}

// The zstd tool stores the low 32 bits of the hash at the end of each frame:
// lengths around the 4-, 8- and 32-byte steps of the hash.
TEST(Xxhash64, AgreesWithFrameChecksums) {
    Data all = randomBytes(1100, 99);
    for (usize n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 31, 32, 33, 39, 63, 64, 65, 100, 1000, 1100}) {
        SCOPED_TRACE(n);
        Data input(all.begin(), all.begin() + static_cast<long>(n));
        Data stream = zstd(input, "-3 --check");
        ASSERT_GE(stream.size(), 4u);
        u32 stored = le32(&stream[stream.size() - 4]);
        EXPECT_EQ(static_cast<u32>(compress::xxhash64({input.data(), input.size()}, 0)), stored);
    }
}

// --- Streams of the zstd tool -------------------------------------------------

// Each stream decodes into a buffer of exactly its size, and into one byte
// less not at all.
TEST(Decode, RoundTripsStreamsOfTheZstdTool) {
    for (const Case& c : corpus()) {
        SCOPED_TRACE(c.name + " " + c.options);
        Data stream = zstd(*c.data, c.options);
        std::optional<Data> out = decode(stream, c.data->size());
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == *c.data);
        if (!c.data->empty()) {
            EXPECT_FALSE(decode(stream, c.data->size() - 1).has_value());
        }
        std::optional<Data> roomy = decode(stream, c.data->size() + 4096);
        ASSERT_TRUE(roomy.has_value());
        EXPECT_TRUE(*roomy == *c.data);
    }
}

// Taken together, the streams above use every block type, every literals
// mode and every mode of each sequence table, in many-block streams.
TEST(Decode, CorpusUsesEveryMode) {
    Census census;
    usize mostBlocks = 0;
    for (const Case& c : corpus()) {
        Census one;
        Data stream = zstd(*c.data, c.options);
        one.frame(stream);
        census.frame(stream);
        if (one.blocks > mostBlocks) mostBlocks = one.blocks;
    }
    std::string seen;
    for (const std::string& s : census.seen) seen += s + " ";
    for (const char* mode : {"block.raw",
                             "block.rle",
                             "block.cmp",
                             "literals.raw",
                             "literals.rle",
                             "literals.huffman.1stream",
                             "literals.huffman.4streams",
                             "literals.treeless.4streams",
                             "sequences.none",
                             "sequences.ll.predefined",
                             "sequences.ll.rle",
                             "sequences.ll.fse",
                             "sequences.ll.repeat",
                             "sequences.of.predefined",
                             "sequences.of.rle",
                             "sequences.of.fse",
                             "sequences.of.repeat",
                             "sequences.ml.predefined",
                             "sequences.ml.rle",
                             "sequences.ml.fse",
                             "sequences.ml.repeat"})
        EXPECT_TRUE(census.seen.count(mode)) << mode << " missing; seen: " << seen;
    EXPECT_GT(mostBlocks, 100u);
}

TEST(Decode, ConcatenatedAndSkippableFrames) {
    Data first = text(50000);
    Data second = randomBytes(3000, 1) + text(20000);
    Data a = zstd(first, "-19");
    Data b = zstd(second, "-3 --no-check");
    // Magic 0x184D2A5?, a 32-bit length, then that many bytes to pass over.
    Data skippable = {0x53, 0x2A, 0x4D, 0x18, 5, 0, 0, 0, 0x28, 0xB5, 0x2F, 0xFD, 0xFF};
    Data emptySkippable = {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0};
    Data both = first + second;
    for (const Data& stream :
         {a + b, skippable + a + b, a + skippable + b + emptySkippable, emptySkippable + a + b}) {
        std::optional<Data> out = decode(stream, both.size());
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == both);
    }
    EXPECT_FALSE(decode(a + b, both.size() - 1).has_value());
    // Only skippable frames: nothing to write.
    std::optional<Data> none = decode(skippable, 10);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // A skippable frame longer than what follows it; a magic number of neither kind.
    Data cut(skippable.begin(), skippable.end() - 1);
    EXPECT_FALSE(decode(a + cut, first.size()).has_value());
    Data other = {0x29, 0xB5, 0x2F, 0xFD};
    EXPECT_FALSE(decode(a + other, first.size() + 100).has_value());
}

// ELF sections compressed with ELFCOMPRESS_ZSTD: a 24-byte header (type 2,
// reserved, uncompressed size, alignment), then one zstd frame.
TEST(Decode, ElfSectionsCompressedByObjcopy) {
    std::string compressed = workDir() + "/compressed";
    run(std::string(ZSTD_TEST_OBJCOPY) + " --compress-debug-sections=zstd '" + executable() +
        "' '" + compressed + "'");
    for (const char* name : {".debug_info", ".debug_line", ".debug_str"}) {
        SCOPED_TRACE(name);
        Data plain = section(executable(), name);
        Data packed = section(compressed, name);
        ASSERT_GT(packed.size(), 24u);
        ASSERT_EQ(le32(&packed[0]), 2u);
        u64 size = le32(&packed[8]) | (u64{le32(&packed[12])} << 32);
        ASSERT_EQ(size, plain.size());
        Data stream(packed.begin() + 24, packed.end());
        std::optional<Data> out = decode(stream, size);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == plain);
    }
}

// --- Hand-built frames --------------------------------------------------------

const Data kMagic = {0x28, 0xB5, 0x2F, 0xFD};

Data blockHeader(u32 type, usize size, bool last) {
    u32 h = static_cast<u32>(size << 3) | (type << 1) | (last ? 1 : 0);
    return {static_cast<u8>(h), static_cast<u8>(h >> 8), static_cast<u8>(h >> 16)};
}

// A frame header with a 1 KiB window and a content size of `size` (below
// 256, in a four-byte field), without checksum.
Data frameHeader(u8 size) {
    return kMagic + Data{0x80, 0x00, size, 0, 0, 0};
}

// A frame header with a 1 KiB window and no content size.
const Data kWindowHeader = kMagic + Data{0x00, 0x00};

// A compressed block with the raw literals "xy" and one sequence whose three
// codes are given as RLE tables (so the bit stream holds only extra bits):
// literal length 2, match length 4, and an offset of `offset` (2 or 3).
Data matchBlock(u32 offset) {
    // Offset value offset + 3 = 5 or 6: code 2, base 4, extra bits 1 or 2;
    // above them, the stream's end mark.
    u8 stream = static_cast<u8>(0x04 | (offset + 3 - 4));
    Data body = {0x10, 'x', 'y', 0x01, 0x54, 2, 2, 1, stream};
    return blockHeader(2, body.size(), true) + body;
}

Data rawFrame(const Data& content) {
    return frameHeader(static_cast<u8>(content.size())) + blockHeader(0, content.size(), true) +
           content;
}

TEST(Decode, HandBuiltSequencesAndTheirWindow) {
    std::optional<Data> out = decode(frameHeader(6) + matchBlock(2), 6);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), "xyxyxy");
    // Three bytes back is before this frame's start, even with an earlier frame there.
    EXPECT_FALSE(decode(frameHeader(6) + matchBlock(3), 64).has_value());
    EXPECT_FALSE(
        decode(rawFrame({'a', 'b', 'c', 'd'}) + frameHeader(6) + matchBlock(3), 64).has_value());
    std::optional<Data> two =
        decode(rawFrame({'a', 'b', 'c', 'd'}) + frameHeader(6) + matchBlock(2), 10);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(std::string(two->begin(), two->end()), "abcdxyxyxy");
}

TEST(Decode, RejectsMalformedFrames) {
    Data rawBlock = blockHeader(0, 3, true) + Data{'a', 'b', 'c'};
    Data ok = frameHeader(3) + rawBlock;
    ASSERT_TRUE(decode(ok, 3).has_value());
    // Window of 1 << 17 bytes, no content size: blocks of up to 128 KiB.
    Data bigWindow = kMagic + Data{0x00, 0x38};
    Data full(usize{128} << 10, 'q');
    Data fullFrame = bigWindow + blockHeader(0, full.size(), true) + full;
    std::optional<Data> fullOut = decode(fullFrame, full.size());
    ASSERT_TRUE(fullOut.has_value());
    EXPECT_TRUE(*fullOut == full);
    // Window of 1 GiB accepted (a single RLE block), 1 GiB and an eighth not.
    std::optional<Data> gib =
        decode(kMagic + Data{0x00, 0xA0} + blockHeader(1, 5, true) + Data{7}, 5);
    ASSERT_TRUE(gib.has_value());
    EXPECT_EQ(*gib, Data(5, 7));

    const std::pair<const char*, Data> bad[] = {
        {"empty input", {}},
        {"magic only", kMagic},
        {"reserved descriptor bit", kMagic + Data{0x28, 3} + rawBlock},
        {"dictionary id", kMagic + Data{0x21, 9, 3} + rawBlock},
        {"four-byte dictionary id", kMagic + Data{0x23, 1, 0, 0, 0, 3} + rawBlock},
        {"reserved block type", frameHeader(3) + blockHeader(3, 3, true) + Data{'a', 'b', 'c'}},
        {"no last block", frameHeader(3) + blockHeader(0, 3, false) + Data{'a', 'b', 'c'}},
        {"content size too small", frameHeader(2) + rawBlock},
        {"content size too large", frameHeader(4) + rawBlock},
        {"block beyond the window",
         kMagic + Data{0x00, 0x00} + blockHeader(1, 1025, true) + Data{1}},
        {"block above 128 KiB", kMagic + Data{0x00, 0x40} + blockHeader(1, 131073, true) + Data{1}},
        {"window above 1 GiB", kMagic + Data{0x00, 0xA1} + blockHeader(1, 5, true) + Data{7}},
        {"treeless literals first",
         kWindowHeader + blockHeader(2, 6, true) + Data{0x33, 0x80, 0x00, 0xAA, 0x81, 0x00}},
        {"repeated table first",
         frameHeader(6) + blockHeader(2, 8, true) + Data{0x10, 'x', 'y', 0x01, 0xD4, 2, 1, 0x05}},
        {"reserved sequence mode bits", frameHeader(6) + blockHeader(2, 9, true) +
                                            Data{0x10, 'x', 'y', 0x01, 0x55, 2, 2, 1, 0x05}},
        {"RLE code above the largest", frameHeader(6) + blockHeader(2, 9, true) +
                                           Data{0x10, 'x', 'y', 0x01, 0x54, 36, 2, 1, 0x05}},
        {"bits left in the sequence stream", frameHeader(6) + blockHeader(2, 9, true) +
                                                 Data{0x10, 'x', 'y', 0x01, 0x54, 2, 2, 1, 0x0D}},
        {"sequence stream without end mark", frameHeader(6) + blockHeader(2, 9, true) +
                                                 Data{0x10, 'x', 'y', 0x01, 0x54, 2, 2, 1, 0x00}},
        {"literals beyond the block",
         frameHeader(6) + blockHeader(2, 3, true) + Data{0x28, 'x', 'y'}},
    };
    for (const auto& [name, stream] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode(stream, 1 << 20).has_value());
    }
    // A dictionary id of zero asks for no dictionary.
    std::optional<Data> zeroId = decode(kMagic + Data{0x21, 0, 3} + rawBlock, 3);
    ASSERT_TRUE(zeroId.has_value());
    EXPECT_EQ(std::string(zeroId->begin(), zeroId->end()), "abc");
}

// --- Damaged streams ----------------------------------------------------------

TEST(Decode, ChecksumAndContentSizeAreChecked) {
    Data input = text(30000);
    Data stream = zstd(input, "-3 --check");
    Data wrongSum = stream;
    wrongSum.back() ^= 0x40;
    EXPECT_FALSE(decode(wrongSum, input.size()).has_value());
    // The content size sits at the end of the frame header: at 5 + window byte.
    Data unchecked = zstd(input, "-3 --no-check");
    u8 descriptor = unchecked[4];
    ASSERT_EQ(descriptor >> 6, 1) << "two-byte content size expected";
    usize at = 5 + ((descriptor & 0x20) ? 0 : 1);
    for (int delta : {-1, 1}) {
        Data wrongSize = unchecked;
        wrongSize[at] = static_cast<u8>(wrongSize[at] + delta);
        EXPECT_FALSE(decode(wrongSize, input.size() + 10).has_value());
    }
    EXPECT_TRUE(decode(unchecked, input.size()).has_value());
}

TEST(Decode, TruncatedStreamsAreRejected) {
    const std::pair<Data, const char*> inputs[] = {
        {text(20000), "-19"},
        {text(20000), "-3 --no-check --no-content-size"},
        {runs(20000) + randomBytes(500, 2), "-1 --no-check"},
    };
    for (const auto& [input, options] : inputs) {
        SCOPED_TRACE(options);
        Data stream = zstd(input, options);
        for (usize n = 0; n < stream.size(); ++n) {
            Data cut(stream.begin(), stream.begin() + static_cast<long>(n));
            std::optional<Data> out = decode(cut, input.size());
            ASSERT_FALSE(out.has_value()) << "decoded when cut to " << n << " of " << stream.size();
        }
    }
}

// Every byte of a few streams flipped in a few ways: never a crash or a read
// or write outside the buffers (the sanitized build checks), and with a
// checksum almost always a rejection.
TEST(Decode, CorruptedStreamsNeverCrash) {
    const std::pair<Data, const char*> inputs[] = {
        {text(6000), "-19"},
        {text(4000) + randomBytes(300, 4) + runs(3000), "-3"},
        {text(6000), "-1 --no-check"},
        {debugInfo().size() > 8000 ? Data(debugInfo().begin(), debugInfo().begin() + 8000)
                                   : debugInfo(),
         "--ultra -22 --no-check"},
    };
    for (const auto& [input, options] : inputs) {
        SCOPED_TRACE(options);
        Data stream = zstd(input, options);
        bool checked = std::string(options).find("no-check") == std::string::npos;
        usize accepted = 0;
        usize tries = 0;
        for (usize i = 0; i < stream.size(); ++i) {
            for (u8 flip : {0x01, 0x10, 0x80, 0xFF}) {
                Data bad = stream;
                bad[i] ^= flip;
                ++tries;
                std::optional<Data> out = decode(bad, input.size() + 100);
                if (out && *out != input) ++accepted;
            }
        }
        if (checked) {
            EXPECT_LT(accepted, tries / 100 + 1);
        }
    }
    // Random bytes after a frame header and a compressed block header.
    for (u64 seed = 1; seed <= 3000; ++seed) {
        Data body = randomBytes(1 + seed % 200, seed);
        Data stream = kMagic + Data{0x00, 0x50} + blockHeader(2, body.size(), true) + body;
        (void)decode(stream, 1 << 16);
    }
}

}  // namespace
