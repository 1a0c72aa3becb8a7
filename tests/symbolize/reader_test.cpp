// The bounds-checked reader: every read inside the bytes, a sticky failure
// for any read past them, LEB128 limits and DWARF initial lengths.
#include <gtest/gtest.h>

#include "ByteWriter.hpp"
#include "debug/dwarf/Reader.hpp"

namespace symbolize_test {
namespace {

using dwarf::Reader;

TEST(Reader, FixedWidthLittleEndian) {
    std::vector<u8> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    Reader r(bytesOf(b));
    EXPECT_EQ(r.readU8(), 0x01u);
    EXPECT_EQ(r.readU16(), 0x0302u);
    EXPECT_EQ(r.readU32(), 0x07060504u);
    EXPECT_EQ(r.readU64(), 0x0f0e0d0c0b0a0908u);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.atEnd());
}

// Every size of readUnsigned, as the strx3 and addrx3 forms use 3: the
// sizes that are one load and the others, each whole and cut short by a byte.
TEST(Reader, UnsignedOfEverySize) {
    std::vector<u8> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    for (u64 size = 1; size <= 8; ++size) {
        SCOPED_TRACE(size);
        Reader r(bytesOf(b), 1);
        u64 mask = size == 8 ? ~u64{0} : (u64{1} << (8 * size)) - 1;
        EXPECT_EQ(r.readUnsigned(size), 0x0908070605040302 & mask);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.pos, 1 + size);

        Reader cut(Bytes{b.data(), static_cast<usize>(size - 1)});
        EXPECT_EQ(cut.readUnsigned(size), 0u);
        EXPECT_TRUE(cut.failed);
        EXPECT_EQ(cut.pos, 0u);
    }
    for (u64 size : {0u, 9u}) {
        Reader r(bytesOf(b));
        EXPECT_EQ(r.readUnsigned(size), 0u);
        EXPECT_TRUE(r.failed) << size;
    }
}

TEST(Reader, ReadPastEndFailsStickilyAndKeepsPosition) {
    std::vector<u8> b = {0xaa, 0xbb, 0xcc};
    Reader r(bytesOf(b));
    EXPECT_EQ(r.readU8(), 0xaau);
    EXPECT_EQ(r.readU32(), 0u);  // two bytes left: fails
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 1u);
    // Everything after the failure yields nothing, even what would fit.
    EXPECT_EQ(r.readU8(), 0u);
    EXPECT_EQ(r.readUleb(), 0u);
    EXPECT_TRUE(r.readBytes(1).empty());
    EXPECT_EQ(r.remaining(), 0u);
    r.seek(0);
    EXPECT_EQ(r.readU8(), 0u);
}

TEST(Reader, SeekSkipAndBytesAtTheEdges) {
    std::vector<u8> b = {1, 2, 3, 4};
    Reader r(bytesOf(b));
    r.seek(4);  // the end itself is a position
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.atEnd());
    r.seek(5);
    EXPECT_TRUE(r.failed);

    Reader s(bytesOf(b));
    s.skip(~u64{0});  // a count that would wrap the position
    EXPECT_TRUE(s.failed);

    Reader t(bytesOf(b), 1);
    Bytes three = t.readBytes(3);
    ASSERT_EQ(three.len, 3u);
    EXPECT_EQ(three[0], 2);
    EXPECT_FALSE(t.failed);
    EXPECT_TRUE(t.readBytes(1).empty());
    EXPECT_TRUE(t.failed);

    Reader u(bytesOf(b), 9);  // starting beyond the end
    EXPECT_TRUE(u.failed);
}

TEST(Reader, Strings) {
    std::vector<u8> b = {'a', 'b', 0, 0, 'c'};
    Reader r(bytesOf(b));
    Bytes ab = r.readString();
    EXPECT_EQ(std::string(ab.begin(), ab.end()), "ab");
    EXPECT_TRUE(r.readString().empty());
    EXPECT_FALSE(r.failed);
    // "c" has no terminator before the end.
    EXPECT_TRUE(r.readString().empty());
    EXPECT_TRUE(r.failed);

    EXPECT_FALSE(dwarf::stringAt(bytesOf(b), 4).ok);
    EXPECT_FALSE(dwarf::stringAt(bytesOf(b), 100).ok);
    EXPECT_TRUE(dwarf::stringAt(bytesOf(b), 3).ok);
}

struct LebCase {
    std::vector<u8> bytes;
    bool ok;
    u64 unsigned_value;  // when read as ULEB128
    i64 signed_value;    // when read as SLEB128
};

TEST(Reader, Leb128) {
    const LebCase cases[] = {
        {{0x00}, true, 0, 0},
        {{0x7f}, true, 127, -1},
        {{0x80, 0x01}, true, 128, 128},
        {{0xe5, 0x8e, 0x26}, true, 624485, 624485},
        {{0xc0, 0xbb, 0x78}, true, 1973696, -123456},
        // Redundant but within ten bytes: fine.
        {{0x80, 0x80, 0x00}, true, 0, 0},
        // The largest values: ten bytes, the last holding bit 63 only.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, ~u64{0}, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, false, 0, INT64_MIN},
        // A tenth byte with more than bit 63, or an eleventh byte: too long.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, false, 0, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},
        // Cut off in the middle.
        {{0x80}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const LebCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Reader u(bytesOf(c.bytes));
        u64 uv = u.readUleb();
        EXPECT_EQ(!u.failed, c.ok);
        if (c.ok) {
            EXPECT_EQ(uv, c.unsigned_value);
        }
    }
    // Signed reads of the same bytes, where the outcome differs from the
    // unsigned one only in the two ten-byte cases.
    for (const LebCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Reader s(bytesOf(c.bytes));
        i64 sv = s.readSleb();
        bool ten_ff = c.bytes.size() == 10 && c.bytes[9] == 0x01;
        bool ten_min = c.bytes.size() == 10 && c.bytes[9] == 0x7f;
        bool ok = ten_ff ? false : ten_min ? true : c.ok;
        EXPECT_EQ(!s.failed, ok);
        if (ok) {
            EXPECT_EQ(sv, c.signed_value);
        }
    }
}

TEST(Reader, LebRoundTrips) {
    const u64 values[] = {0,      1,      63,         64,           127,    128,
                          0x3fff, 0x4000, 0xffffffff, ~u64{0} >> 1, ~u64{0}};
    for (u64 v : values) {
        std::vector<u8> u = uleb(v);
        Reader ru(bytesOf(u));
        EXPECT_EQ(ru.readUleb(), v);
        EXPECT_TRUE(ru.atEnd() && !ru.failed);
        i64 sv = static_cast<i64>(v);
        for (i64 x : {sv, -sv}) {
            std::vector<u8> s = sleb(x);
            Reader rs(bytesOf(s));
            EXPECT_EQ(rs.readSleb(), x);
            EXPECT_TRUE(rs.atEnd() && !rs.failed);
        }
    }
}

TEST(Reader, InitialLength) {
    std::vector<u8> b32 = le(0x1234, 4);
    Reader r32(bytesOf(b32));
    dwarf::InitialLength l32 = r32.readInitialLength();
    EXPECT_EQ(l32.length, 0x1234u);
    EXPECT_FALSE(l32.is64);
    EXPECT_FALSE(r32.failed);

    std::vector<u8> b64 = cat({le(0xffffffff, 4), le(0x123456789a, 8)});
    Reader r64(bytesOf(b64));
    dwarf::InitialLength l64 = r64.readInitialLength();
    EXPECT_EQ(l64.length, 0x123456789au);
    EXPECT_TRUE(l64.is64);
    EXPECT_EQ(r64.pos, 12u);

    for (u64 reserved : {0xfffffff0u, 0xfffffffeu}) {
        std::vector<u8> b = le(reserved, 4);
        Reader r(bytesOf(b));
        (void)r.readInitialLength();
        EXPECT_TRUE(r.failed);
    }
    std::vector<u8> cut = cat({le(0xffffffff, 4), le(1, 4)});
    Reader rc(bytesOf(cut));
    (void)rc.readInitialLength();
    EXPECT_TRUE(rc.failed);
}

TEST(Reader, AddressSizes) {
    std::vector<u8> b = le(0x0807060504030201, 8);
    for (u64 size : {1u, 2u, 4u, 8u}) {
        Reader r(bytesOf(b));
        u64 mask = size == 8 ? ~u64{0} : (u64{1} << (8 * size)) - 1;
        EXPECT_EQ(r.readAddress(size), 0x0807060504030201 & mask);
        EXPECT_FALSE(r.failed);
    }
    for (u64 size : {0u, 3u, 16u}) {
        Reader r(bytesOf(b));
        (void)r.readAddress(size);
        EXPECT_TRUE(r.failed) << size;
    }
}

}  // namespace
}  // namespace symbolize_test
