// Build ids and .gnu_debuglink: made-up notes and links with one fault each,
// the fixture's files checked against readelf, and cut or corrupted copies of
// them, which must give "not found" (or the right answer) without reading
// outside their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "debug/debuginfo/crc32.hpp"
#include "debug/debuginfo/links.hpp"
#include "debug/elf/File.hpp"
#include "host.hpp"

namespace debuginfo_test {
namespace {

using debuginfo::buildId;
using debuginfo::buildIdInNotes;
using debuginfo::parseDebugLink;

// Writes the low byte first on any host: 0x12345678 becomes 78 56 34 12, the order in which note
// headers and the link's CRC are stored in these little-endian inputs.
void putU32(std::vector<u8>& out, u32 value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}

// Counts from the start of `out`, so the padding is right only if `out` itself begins at an
// aligned offset. A size that is already a multiple gets nothing added.
void pad(std::vector<u8>& out, usize alignment) {
    while (out.size() % alignment != 0) out.push_back(0);
}

// A note whose header gives `name_size` and `desc_size` (which need not be
// the sizes of the name and descriptor that follow).
std::vector<u8> note(u32 type, const std::string& name, u32 name_size, const std::vector<u8>& desc,
                     u32 desc_size, usize alignment = 4, bool pad_end = true) {
    // The layout is three 4-byte header fields, the name, then the descriptor. With a 4-byte name
    // the descriptor starts at 12 + 4 = 16, which suits both alignments, so 4 and 8 differ only in
    // the padding after the descriptor.
    std::vector<u8> out;
    putU32(out, name_size);
    putU32(out, desc_size);
    putU32(out, type);
    out.insert(out.end(), name.begin(), name.end());
    pad(out, alignment);
    out.insert(out.end(), desc.begin(), desc.end());
    if (pad_end) pad(out, alignment);
    return out;
}

std::vector<u8> gnuNote(u32 type, const std::vector<u8>& desc, usize alignment = 4) {
    // The explicit length keeps the zero byte in the string, and the name size of 4 counts it.
    return note(type, std::string("GNU\0", 4), 4, desc, static_cast<u32>(desc.size()), alignment);
}

// A `len` beyond the current size would grow the bytes with zeros instead of cutting them.
std::vector<u8> cut(std::vector<u8> bytes, usize len) {
    bytes.resize(len);
    return bytes;
}

// Nothing is added between the parts, so a note that another one follows must already carry its
// own padding.
std::vector<u8> concat(std::vector<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(BuildIdInNotes, FindsOnlyWellFormedGnuBuildIdNotes) {
    const std::vector<u8> id = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    // Five bytes, so that the descriptor's end is not aligned: an unpadded note stops at 21 bytes
    // where a padded one has 24.
    const std::vector<u8> odd_id = {1, 2, 3, 4, 5};
    const std::string gnu("GNU\0", 4);
    struct Case {
        const char* what;
        std::vector<u8> notes;
        usize alignment;
        std::vector<u8> expected;  // empty: not found
    };
    // Notes padded to 8 but walked in steps of 4 go wrong after the first note: its descriptor
    // ends at 20, the next note starts at 24, and a header read at 20 takes the padding as a name
    // size of 0 and the real name size as its descriptor size. The huge sizes are chosen to wrap
    // in 32-bit sums: 0xffffffff rounded up to 4 gives 0, and 16 + 0xfffffffc gives 12.
    const Case cases[] = {
        {"one build-id note", gnuNote(3, id), 4, id},
        {"after an ABI tag note", concat({gnuNote(1, {0, 0, 0, 0, 3, 0, 0, 0}), gnuNote(3, id)}), 4,
         id},
        {"after another vendor's note of type 3",
         concat({note(3, std::string("XYZ\0", 4), 4, {9, 9}, 2), gnuNote(3, id)}), 4, id},
        {"in notes padded to 8", concat({gnuNote(5, {1, 2, 3, 4}, 8), gnuNote(3, id, 8)}), 8, id},
        {"padded to 8, read as padded to 4",
         concat({gnuNote(5, {1, 2, 3, 4}, 8), gnuNote(3, id, 8)}),
         4,
         {}},
        {"last note without its padding", note(3, gnu, 4, odd_id, 5, 4, false), 4, odd_id},
        {"no notes", {}, 4, {}},
        {"other types only", gnuNote(1, id), 4, {}},
        {"name without its zero byte", note(3, "GNU", 3, id, 8), 4, {}},
        {"name longer than GNU", note(3, std::string("GNUX\0", 5), 5, id, 8), 4, {}},
        {"empty descriptor", gnuNote(3, {}), 4, {}},
        {"header cut short", cut(gnuNote(3, id), 11), 4, {}},
        {"descriptor past the end", note(3, gnu, 4, id, 9), 4, {}},
        {"name size near 2^32", note(3, gnu, 0xffffffff, id, 8), 4, {}},
        {"descriptor size near 2^32", note(3, gnu, 4, id, 0xfffffffc), 4, {}},
        {"a malformed note ends the search",
         concat({note(1, gnu, 4, {1, 2, 3, 4}, 0x100), gnuNote(3, id)}),
         4,
         {}},
    };
    for (const Case& c : cases) {
        // An exactly sized copy, so that the sanitizer sees a read past it.
        std::vector<u8> notes = c.notes;
        Bytes found = buildIdInNotes(bytesOf(notes), c.alignment);
        // Not found and an empty descriptor both come back as no bytes, so one comparison with an
        // empty vector covers the two.
        EXPECT_EQ(std::vector<u8>(found.begin(), found.end()), c.expected) << c.what;
    }
}

std::vector<u8> link(const std::string& name_and_padding, u32 crc, usize crc_bytes = 4) {
    std::vector<u8> out(name_and_padding.begin(), name_and_padding.end());
    putU32(out, crc);
    // With `crc_bytes` at 3 this drops the last CRC byte just written. The padding is not computed
    // here: the caller's string has to hold the zero byte and any filling.
    out.resize(name_and_padding.size() + crc_bytes);
    return out;
}

TEST(DebugLink, ParsesOnlyPlainFileNames) {
    using namespace std::string_literals;
    // The `s` suffix keeps zero bytes inside the literals; a plain literal turned into a string
    // would end at the first one.
    struct Case {
        const char* what;
        std::vector<u8> section;
        bool found;
        std::string name;
    };
    // The CRC is expected at the first multiple of 4 after the name's zero byte: "fixture.debug"
    // takes 13 + 1 bytes, so it sits at 16. "abcd" with its zero takes 5, which puts the CRC at 8,
    // but that section has only 9 bytes. The refused names with directories are padded correctly,
    // so only the name itself can be the reason.
    const Case cases[] = {
        {"name padded to 4", link("fixture.debug\0\0\0"s, 0x12345678), true, "fixture.debug"},
        {"name and zero filling 4", link("abc\0"s, 0x12345678), true, "abc"},
        {"odd but plain characters", link("a b\xc3\xa9..x\0\0\0\0"s, 0x12345678), true,
         "a b\xc3\xa9..x"},
        {"trailing bytes after the CRC", concat({link("abc\0"s, 0x12345678), {1, 2, 3}}), true,
         "abc"},
        {"no zero byte", {'a', 'b', 'c', 'd'}, false, ""},
        {"empty name", link("\0\0\0\0"s, 0x12345678), false, ""},
        {"name with a directory", link("sub/x.debug\0"s, 0x12345678), false, ""},
        {"name climbing out", link("../x.debug\0\0"s, 0x12345678), false, ""},
        {"absolute name", link("/etc/passwd\0"s, 0x12345678), false, ""},
        {"dot", link(".\0\0\0"s, 0x12345678), false, ""},
        {"dot dot", link("..\0\0"s, 0x12345678), false, ""},
        {"CRC cut short", link("abc\0"s, 0x12345678, 3), false, ""},
        {"CRC not after the padding", link("abcd\0"s, 0x12345678), false, ""},
        {"empty section", {}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<u8> section = c.section;
        Optional<debuginfo::DebugLink> parsed = parseDebugLink(bytesOf(section));
        // Stops the test on a mismatch, so `parsed.value` is not looked at below when no link was
        // parsed.
        ASSERT_EQ(parsed.present, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(text(parsed.value.name), c.name) << c.what;
            EXPECT_EQ(parsed.value.crc, 0x12345678u) << c.what;
        }
    }
}

// The build id readelf reports for `path`, in hexadecimal.
std::string readelfBuildId(const fs::path& path) {
    std::string out = runCommand(std::string(DEBUGINFO_READELF) + " -n " + path.string());
    // The match holds iterators into `out`, so the output must stay in a named string until the
    // group has been copied into the result.
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Build ID: ([0-9a-f]+)"))) return "";
    return m[1];
}

elf::File open(const std::vector<u8>& bytes) {
    Optional<elf::File> file = elf::openFile(bytesOf(bytes));
    // An ASSERT needs a function returning void, so a failure here is recorded and the call still
    // returns. Sections found through the result point into `bytes`, which must therefore outlive
    // it.
    EXPECT_TRUE(file.present);
    return file.value;
}

TEST(FixtureFiles, BuildIdsAgreeWithReadelf) {
    std::string expected = readelfBuildId(fixture("fixture"));
    // Without this, a readelf run that printed no id would give "" and agree with a search that
    // found nothing.
    ASSERT_GE(expected.size(), 4u);
    for (const char* name : {"fixture", "fixture.debug", "fixture.stripped"}) {
        std::vector<u8> bytes = readFile(fixture(name));
        EXPECT_EQ(hex(buildId(bytesOf(bytes))), expected) << name;
    }
}

TEST(FixtureFiles, BuildIdFromNoteSegmentWithoutSectionHeaders) {
    std::vector<u8> bytes = readFile(fixture("fixture.stripped"));
    // e_shoff, e_shnum and e_shstrndx: no section header table.
    std::memset(bytes.data() + 40, 0, 8);
    // In a 64-bit ELF header this clears the two 2-byte fields at 60 and 62; the program header
    // fields before them stay intact, so the segments can still be found.
    std::memset(bytes.data() + 60, 0, 4);
    // Proves that the section route is closed, so the id checked next has to come from the program
    // headers.
    ASSERT_FALSE(elf::openFile(bytesOf(bytes)).present);
    EXPECT_EQ(hex(buildId(bytesOf(bytes))), readelfBuildId(fixture("fixture")));
}

TEST(FixtureFiles, DebugLinkNamesDebugFileWithItsCrc) {
    std::vector<u8> stripped = readFile(fixture("fixture.stripped"));
    std::vector<u8> debug = readFile(fixture("fixture.debug"));
    Optional<debuginfo::DebugLink> link = debuginfo::debugLink(open(stripped));
    ASSERT_TRUE(link.present);
    EXPECT_EQ(text(link.value.name), "fixture.debug");
    // The CRC covers the whole debug file as it lies on disk, so any later change to that file
    // breaks the link.
    EXPECT_EQ(link.value.crc, debuginfo::crc32(bytesOf(debug)));
    std::vector<u8> full = readFile(fixture("fixture"));
    EXPECT_FALSE(debuginfo::debugLink(open(full)).present);
}

TEST(FixtureFiles, DebugInfoOnlyWhereObjcopyLeftIt) {
    const std::pair<const char*, bool> cases[] = {
        {"fixture", true},
        {"fixture.debug", true},
        {"fixture.stripped", false},
        {"nodebug.debug", false},
    };
    // "nodebug.debug" must still open as an ELF file: `open` reports a failure otherwise, so false
    // here means no debugging information rather than an unreadable file.
    for (const auto& [name, has] : cases) {
        std::vector<u8> bytes = readFile(fixture(name));
        EXPECT_EQ(debuginfo::hasDebugInfo(open(bytes)), has) << name;
    }
}

// Every prefix of the files gives the real answer or none, never another.
TEST(FixtureFiles, CutFilesGiveRealAnswerOrNone) {
    for (const char* name : {"fixture.stripped", "fixture.debug"}) {
        std::vector<u8> whole = readFile(fixture(name));
        std::string id = hex(buildId(bytesOf(whole)));
        // Tries each length below 1024, where the file's leading headers lie, then every 37th to
        // keep the run short. An odd step makes the later cuts fall at changing alignments: 1024,
        // 1061, 1098.
        for (usize len = 0; len < whole.size(); len += len < 1024 ? 1 : 37) {
            // A separate vector, so that the rest of the file does not lie right behind the cut,
            // where a read too far would go unnoticed.
            std::vector<u8> prefix(whole.begin(), whole.begin() + static_cast<long>(len));
            std::string found = hex(buildId(bytesOf(prefix)));
            ASSERT_TRUE(found.empty() || found == id) << name << " cut at " << len;
            // Many prefixes are no longer valid ELF files. For those that open, the results are
            // dropped because the calls only have to stay within the prefix.
            if (Optional<elf::File> file = elf::openFile(bytesOf(prefix)); file.present) {
                (void)debuginfo::debugLink(file.value);
                (void)debuginfo::hasDebugInfo(file.value);
            }
        }
    }
}

TEST(FixtureFiles, OverlongNoteSizeGivesNoBuildId) {
    std::vector<u8> bytes = readFile(fixture("fixture.stripped"));
    Optional<elf::Section> notes =
        elf::findSection(open(bytes), literalBytes(".note.gnu.build-id"));
    ASSERT_TRUE(notes.present);
    // Works because the section's data points into `bytes` instead of a copy, so the difference is
    // the note's offset in the file.
    usize at = static_cast<usize>(notes.value.data.ptr - bytes.data());
    // The descriptor size of the only note there; its segment holds it too.
    const u8 huge[4] = {0xf0, 0xff, 0xff, 0xff};
    // Skips the 4-byte name size. The value reads as 0xfffffff0, and added to the descriptor's
    // offset of 16 it is exactly 2^32, so a 32-bit end offset would wrap to 0 and seem to fit.
    std::memcpy(bytes.data() + at + 4, huge, 4);
    EXPECT_TRUE(buildId(bytesOf(bytes)).empty());
}

}  // namespace
}  // namespace debuginfo_test
