// The CRC-32 of .gnu_debuglink: known values, a bit-at-a-time reference over
// every length and alignment the eight-byte steps meet, and zlib on a real
// debug file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debuginfo/crc32.hpp"
#include "host.hpp"

namespace debuginfo_test {
namespace {

using debuginfo::crc32;
using debuginfo::crc32Update;

// The table is built, and the checksum can be taken, at compile time.
constexpr u8 check_input[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32(Bytes{check_input, sizeof check_input}) == 0xcbf43926);

// The definition itself: one bit at a time, no tables.
u32 bitwiseCrc32(Bytes bytes) {
    u32 crc = 0xffffffff;
    for (usize i = 0; i < bytes.len; ++i) {
        crc ^= bytes.ptr[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string input;
        u32 crc;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0xe8b7be43},
        {"123456789", 0xcbf43926},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
        {std::string(32, '\0'), 0x190a55ad},
        {std::string(32, '\xff'), 0xff6cab0b},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc32(bytesOf(c.input)), c.crc) << '"' << c.input << '"';
    }
}

TEST(Crc32, MatchesBitwiseDefinitionAtEveryLengthAndAlignment) {
    std::vector<u8> data(200);
    u32 state = 1;
    for (u8& b : data) b = static_cast<u8>((state = state * 1103515245 + 12345) >> 16);
    for (usize start = 0; start < 8; ++start) {
        for (usize len = 0; start + len <= 100; ++len) {
            Bytes piece{data.data() + start, len};
            ASSERT_EQ(crc32(piece), bitwiseCrc32(piece)) << "start " << start << " len " << len;
        }
    }
}

TEST(Crc32, UpdateContinuesAcrossAnySplit) {
    std::string input = "separate debug files are checked whole, in pieces or not";
    u32 whole = crc32(bytesOf(input));
    for (usize split = 0; split <= input.size(); ++split) {
        Bytes all = bytesOf(input);
        EXPECT_EQ(crc32Update(crc32(all.first(split)), all.from(split)), whole) << split;
    }
}

TEST(Crc32, MatchesZlibOnDebugFile) {
    if (std::string(DEBUGINFO_PYTHON).empty()) GTEST_SKIP() << "no python3";
    fs::path file = fixture("fixture.debug");
    std::string out = runCommand(std::string(DEBUGINFO_PYTHON) +
                                 " -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], "
                                 "\"rb\").read()))' " +
                                 file.string());
    ASSERT_FALSE(out.empty());
    std::vector<u8> bytes = readFile(file);
    EXPECT_EQ(crc32(bytesOf(bytes)), std::stoul(out));
}

}  // namespace
}  // namespace debuginfo_test
