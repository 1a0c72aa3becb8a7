// The full path of a source file from the compilation directory, the
// directory and the file name, within a bounded buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/dwarf/source_path.hpp"

namespace symbolize_test {
namespace {

// The view borrows the caller's characters and leaves out the terminating zero, so "" becomes a
// view of length 0.
Bytes textBytes(const char* s) {
    return {reinterpret_cast<const u8*>(s), strlen(s)};
}

TEST(SourcePath, JoinsPiecesWithinTheBuffer) {
    struct Case {
        const char* comp_dir;
        const char* dir;
        const char* name;
        size_t room;
        const char* path;
        bool truncated;
    };
    // An absolute directory replaces comp_dir and an absolute name replaces both; empty pieces add
    // no slash, and a trailing slash is not doubled. "/c/inc/a.h" is 10 bytes, so room 10 fits it
    // exactly, with no terminator, while room 9 loses the "h" and reports truncation.
    const Case cases[] = {
        {"/c", "", "a.c", 64, "/c/a.c", false},
        {"/c", "inc", "a.h", 64, "/c/inc/a.h", false},
        {"/c", "/usr/include", "stdio.h", 64, "/usr/include/stdio.h", false},
        {"/c", "inc", "/abs/x.h", 64, "/abs/x.h", false},
        {"", "inc", "a.h", 64, "inc/a.h", false},
        {"", "", "a.c", 64, "a.c", false},
        {"/c/", "inc/", "a.h", 64, "/c/inc/a.h", false},
        {"/", "", "a.c", 64, "/a.c", false},
        {"/c", "inc", "a.h", 10, "/c/inc/a.h", false},
        {"/c", "inc", "a.h", 9, "/c/inc/a.", true},
        {"/c", "inc", "a.h", 3, "/c/", true},
        {"/c", "inc", "a.h", 0, "", true},
    };
    for (const Case& c : cases) {
        dwarf::SourceLocation loc;
        loc.comp_dir = textBytes(c.comp_dir);
        loc.directory = textBytes(c.dir);
        loc.file_name = textBytes(c.name);
        // The 8 extra bytes keep buffer[c.room] a valid element even when room is 0.
        std::vector<u8> buffer(c.room + 8, '#');
        dwarf::Written w = dwarf::writeSourcePath(loc, {buffer.data(), c.room});
        // w.len has to count the bytes stored, not the bytes needed: with room 3 it must be 3,
        // giving "/c/".
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), w.len), c.path);
        EXPECT_EQ(w.truncated, c.truncated) << c.path;
        EXPECT_EQ(buffer[c.room], '#');  // nothing written beyond the room
    }
}

}  // namespace
}  // namespace symbolize_test
