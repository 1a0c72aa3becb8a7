// Bounded path building: a path that does not fit is refused, never cut.
#include <gtest/gtest.h>

#include <string>

#include "debug/debuginfo/PathBuffer.hpp"
#include "debug/debuginfo/search.hpp"
#include "host.hpp"

namespace debuginfo_test {
namespace {

using debuginfo::PathBuffer;

TEST(PathBuffer, BuildsPathFromPieces) {
    PathBuffer path;
    const u8 id[] = {0x0a, 0xbc, 0xf0};
    // The temporary string lives until the end of the whole statement, long enough for `append` to
    // read it. Splitting the id after one byte gives the directory "0a", with its leading zero
    // kept, and the file name "bcf0".
    path.append("/usr/lib/debug").append(bytesOf(std::string("/.build-id/"))).appendHex({id, 1});
    path.append("/").appendHex({id + 1, 2}).append(".debug");
    ASSERT_NE(path.path(), nullptr);
    EXPECT_STREQ(path.path(), "/usr/lib/debug/.build-id/0a/bcf0.debug");
    EXPECT_EQ(text(path.bytes()), "/usr/lib/debug/.build-id/0a/bcf0.debug");
}

TEST(PathBuffer, LongestPathFitsAndOneMoreByteFails) {
    // One byte of the capacity is kept for the terminating zero.
    const usize longest = PathBuffer::capacity - 1;
    struct Case {
        const char* what;
        usize first;   // length of a first piece of 'a's
        usize second;  // length of a second piece of 'b's, as zero-terminated text
        usize hex;     // bytes appended as hexadecimal
        bool fits;
    };
    // Each id byte takes two digits: longest - 200 plus 2 * 100 is exactly the longest path, while
    // longest - 201 plus 2 * 101 is one too many. In that case 201 characters are free, so the
    // last byte's first digit would fit and its second would not.
    const Case cases[] = {
        {"one piece, longest", longest, 0, 0, true},
        {"one piece, one too many", longest + 1, 0, 0, false},
        {"two pieces, longest", 100, longest - 100, 0, true},
        {"two pieces, one too many", 100, longest - 99, 0, false},
        {"text far longer than the buffer", 0, 3 * PathBuffer::capacity, 0, false},
        {"hex digits, longest", longest - 200, 0, 100, true},
        {"hex, one digit short of room", longest - 201, 0, 101, false},
    };
    for (const Case& c : cases) {
        PathBuffer path;
        std::string first(c.first, 'a');
        std::string second(c.second, 'b');
        std::vector<u8> hex(c.hex, 0x5a);
        // Pieces of length 0 pass through here too and must leave the path usable.
        path.append(bytesOf(first)).append(second.c_str()).appendHex(bytesOf(hex));
        EXPECT_EQ(path.path() != nullptr, c.fits) << c.what;
        if (c.fits) {
            // The length leaves out the terminating zero, which the next check finds right behind
            // the last character.
            EXPECT_EQ(path.len, c.first + c.second + 2 * c.hex) << c.what;
            EXPECT_EQ(path.path()[path.len], '\0') << c.what;
        } else {
            // A piece that did not fit leaves nothing usable behind, whatever
            // follows it.
            path.append("/x");
            EXPECT_EQ(path.path(), nullptr) << c.what;
            EXPECT_TRUE(path.bytes().empty()) << c.what;
        }
    }
}

TEST(PathBuffer, ZeroByteInPieceFails) {
    PathBuffer path;
    // The length of 14 takes in the zero byte and the text after it. Anything reading the result
    // as zero-terminated text would see only "/usr/lib", a different path.
    std::string piece("/usr/lib\0/evil", 14);
    path.append(bytesOf(piece));
    EXPECT_EQ(path.path(), nullptr);
    // Clearing also ends the failed state, so the same buffer can build another path.
    path.clear();
    EXPECT_STREQ(path.append("/ok").path(), "/ok");
}

TEST(SelfPath, IsTheLinkTarget) {
    PathBuffer path;
    ASSERT_TRUE(debuginfo::readSelfPath(path));
    // The expected value is read from the same link through the standard library, so the test
    // holds wherever the test program was built.
    EXPECT_EQ(text(path.bytes()), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace debuginfo_test
