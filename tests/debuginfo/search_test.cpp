// The search for a separate debug file: the fixture's debug file placed, in a
// temporary directory, where each rule looks for it (and copies that must be
// refused where they would be taken otherwise), with the global debug
// directory and the environment pointed into the same directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debuginfo/links.hpp"
#include "debug/debuginfo/search.hpp"
#include "debug/elf/File.hpp"
#include "host.hpp"

namespace debuginfo_test {
namespace {

// Runs the test in `dir` and goes back afterwards.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() { fs::current_path(saved_); }

  private:
    fs::path saved_;
};

// `path` spelled longer: "/." before each of its components, so that it
// names the same directory in more than `length` characters.
std::string padded(const fs::path& path, usize length) {
    std::string out;
    while (out.size() + path.string().size() <= length) out += "/.";
    return out + path.string();
}

class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        root = tmp.path();
        bin = root / "bin";
        global = root / "global";
        exe = bin / "fixture";
        place(fixture("fixture.stripped"), exe);
        debug_file = fixture("fixture.debug");
        debug_bytes = readFile(debug_file);
        id = hex(debuginfo::buildId(bytesOf(debug_bytes)));
        ASSERT_GE(id.size(), 4u);
    }

    // The build-id tree's path of the debug file under `dir`.
    fs::path buildIdPath(const fs::path& dir) const {
        return dir / ".build-id" / id.substr(0, 2) / (id.substr(2) + ".debug");
    }
    fs::path underGlobal(const fs::path& path) const { return global.string() + path.string(); }

    // The path of the file the search maps for the executable at `exe_file`
    // named `exe_path`, or "" when it finds none. The mapping must be the file
    // at that path.
    std::string find(const fs::path& exe_file, const std::string& exe_path,
                     const std::string& global_dir) {
        std::vector<u8> exe_bytes = readFile(exe_file);
        debuginfo::SearchRoots roots;
        roots.global_debug_dir = global_dir.c_str();
        debuginfo::PathBuffer path;
        debug::MappedFile found =
            debuginfo::findDebugFile(bytesOf(exe_bytes), bytesOf(exe_path), roots, &path);
        if (!found.mapped()) {
            EXPECT_TRUE(path.bytes().empty());
            return "";
        }
        std::string where = text(path.bytes());
        std::vector<u8> expected = readFile(where);
        EXPECT_EQ(std::vector<u8>(found.bytes.begin(), found.bytes.end()), expected) << where;
        debug::unmapFile(found);
        return where;
    }
    std::string find() { return find(exe, exe.string(), global.string()); }

    // A copy of the debug file with one byte changed: of its build id, or of
    // its .debug_str (which changes its CRC and nothing the search reads).
    std::vector<u8> changed(const char* section, usize offset) {
        std::vector<u8> bytes = debug_bytes;
        Optional<elf::File> file = elf::openFile(bytesOf(bytes));
        EXPECT_TRUE(file.present);
        Optional<elf::Section> s = elf::findSection(file.value, bytesOf(std::string(section)));
        EXPECT_TRUE(s.present && s.value.data.len > offset) << section;
        bytes[static_cast<usize>(s.value.data.ptr - bytes.data()) + offset] ^= 0x01;
        return bytes;
    }
    std::vector<u8> otherBuildId() {
        // Past the note header and "GNU\0": the first byte of the id.
        return changed(".note.gnu.build-id", 16);
    }
    std::vector<u8> otherCrc() { return changed(".debug_str", 0); }

    TempDir tmp;
    Environment env;
    fs::path root, bin, global, exe, debug_file;
    std::vector<u8> debug_bytes;
    std::string id;
};

TEST_F(Search, DebugLinkInEachDirectory) {
    const std::pair<const char*, fs::path> places[] = {
        {"beside the executable", bin / "fixture.debug"},
        {"in .debug beside it", bin / ".debug" / "fixture.debug"},
        {"under the global directory", underGlobal(bin / "fixture.debug")},
    };
    for (const auto& [what, where] : places) {
        place(debug_file, where);
        EXPECT_EQ(find(), where.string()) << what;
        // The same file with another CRC is refused there.
        writeFile(where, otherCrc());
        EXPECT_EQ(find(), "") << what;
        fs::remove(where);
    }
}

TEST_F(Search, BuildIdTree) {
    place(debug_file, buildIdPath(global));
    EXPECT_EQ(find(), buildIdPath(global).string());
    writeFile(buildIdPath(global), otherBuildId());
    EXPECT_EQ(find(), "");
}

TEST_F(Search, CandidatesInOrder) {
    const fs::path in_order[] = {
        buildIdPath(global),
        bin / "fixture.debug",
        bin / ".debug" / "fixture.debug",
        underGlobal(bin / "fixture.debug"),
        root / "cache" / id / "debuginfo",
    };
    env.set("DEBUGINFOD_CACHE_PATH", (root / "cache").string());
    for (const fs::path& where : in_order) place(debug_file, where);
    for (const fs::path& where : in_order) {
        EXPECT_EQ(find(), where.string());
        fs::remove(where);
    }
    EXPECT_EQ(find(), "");
}

// A file that passes the CRC or build-id check is still refused when it is no
// ELF file or holds no debugging information.
TEST_F(Search, UnusableCandidatesRefused) {
    place(fixture("nodebug.debug"), bin / "nodebug.debug");
    EXPECT_EQ(find(fixture("fixture.link_nodebug"), exe.string(), global.string()), "");
    place(fixture("garbage.debug"), bin / "garbage.debug");
    EXPECT_EQ(find(fixture("fixture.link_garbage"), exe.string(), global.string()), "");
    // The stripped executable has the right build id but no .debug_info.
    place(fixture("fixture.stripped"), buildIdPath(global));
    EXPECT_EQ(find(), "");
}

TEST_F(Search, ExecutableWithItsOwnDebugInfoNeedsNoFile) {
    place(debug_file, buildIdPath(global));
    fs::path full = bin / "full";
    place(fixture("fixture"), full);
    EXPECT_EQ(find(full, full.string(), global.string()), "");
}

// The link's name is patched in a copy of the executable (same length, same
// CRC): a name with a directory is not followed, a plain one is.
TEST_F(Search, DebugLinkNameMustBeAPlainFileName) {
    const std::pair<std::string, bool> names[] = {{"debug/fixture", false},
                                                  {"fixture_debug", true}};
    for (const auto& [name, followed] : names) {
        std::vector<u8> bytes = readFile(fixture("fixture.stripped"));
        Optional<elf::File> file = elf::openFile(bytesOf(bytes));
        ASSERT_TRUE(file.present);
        Optional<elf::Section> link = elf::findSection(file.value, literalBytes(".gnu_debuglink"));
        ASSERT_TRUE(link.present);
        ASSERT_EQ(text(link.value.data.first(13)), "fixture.debug");
        std::memcpy(bytes.data() + (link.value.data.ptr - bytes.data()), name.data(), 13);
        writeFile(exe, bytes);
        place(debug_file, bin / name);
        EXPECT_EQ(find(), followed ? (bin / name).string() : "") << name;
    }
}

TEST_F(Search, ExecutablePathThatCannotBeUsed) {
    place(debug_file, bin / "fixture.debug");
    WorkingDirectory cwd(root);
    // A relative path: the directory it names would depend on where we are.
    EXPECT_EQ(find(exe, "bin/fixture", global.string()), "");
    EXPECT_EQ(find(exe, "", global.string()), "");
    // Too long for a path once the link's name is added.
    std::string long_path = padded(bin, debuginfo::PathBuffer::capacity - 12) + "/fixture";
    ASSERT_LT(long_path.size(), debuginfo::PathBuffer::capacity);
    EXPECT_EQ(find(exe, long_path, global.string()), "");
    // The same padding with room to spare is a path like any other.
    std::string padded_path = padded(bin, 200) + "/fixture";
    EXPECT_EQ(find(exe, padded_path, global.string()), padded(bin, 200) + "/fixture.debug");
}

TEST_F(Search, GlobalDirectoryThatCannotBeUsed) {
    place(debug_file, buildIdPath(global));
    place(debug_file, underGlobal(bin / "fixture.debug"));
    EXPECT_EQ(find(exe, exe.string(), ""), "");
    EXPECT_EQ(find(exe, exe.string(), padded(global, debuginfo::PathBuffer::capacity - 20)), "");
}

TEST_F(Search, DebuginfodCacheFromEachVariable) {
    struct Case {
        const char* variable;
        fs::path value;
        fs::path cache;
    };
    const Case cases[] = {
        {"DEBUGINFOD_CACHE_PATH", root / "d", root / "d"},
        {"XDG_CACHE_HOME", root / "x", root / "x" / "debuginfod_client"},
        {"HOME", root / "h", root / "h" / ".cache" / "debuginfod_client"},
    };
    for (const Case& c : cases) {
        fs::path where = c.cache / id / "debuginfo";
        place(debug_file, where);
        EXPECT_EQ(find(), "") << c.variable << " unset";
        env.set(c.variable, c.value.string());
        EXPECT_EQ(find(), where.string()) << c.variable;
        writeFile(where, otherBuildId());
        EXPECT_EQ(find(), "") << c.variable << ", other build id";
        env.unset(c.variable);
    }
}

TEST_F(Search, DebuginfodCacheOnlyTheFirstUsableVariable) {
    const fs::path d = root / "d" / id / "debuginfo";
    const fs::path x = root / "x" / "debuginfod_client" / id / "debuginfo";
    const fs::path h = root / "h" / ".cache" / "debuginfod_client" / id / "debuginfo";
    env.set("DEBUGINFOD_CACHE_PATH", (root / "d").string());
    env.set("XDG_CACHE_HOME", (root / "x").string());
    env.set("HOME", (root / "h").string());
    place(debug_file, h);
    EXPECT_EQ(find(), "") << "only in HOME's cache";
    place(debug_file, x);
    EXPECT_EQ(find(), "") << "not in DEBUGINFOD_CACHE_PATH";
    place(debug_file, d);
    EXPECT_EQ(find(), d.string());
    env.unset("DEBUGINFOD_CACHE_PATH");
    EXPECT_EQ(find(), x.string());
    env.unset("XDG_CACHE_HOME");
    EXPECT_EQ(find(), h.string());
}

// A value that cannot be used counts as unset: the next variable is taken.
TEST_F(Search, DebuginfodUnusableValuesSkipped) {
    const fs::path x = root / "x" / "debuginfod_client" / id / "debuginfo";
    place(debug_file, x);
    place(debug_file, root / "d" / id / "debuginfo");
    env.set("XDG_CACHE_HOME", (root / "x").string());
    WorkingDirectory cwd(root);
    const std::pair<const char*, std::string> values[] = {
        {"relative", "d"},
        {"relative with dot", "./d"},
        {"empty", ""},
        {"too long", padded(root / "d", debuginfo::PathBuffer::capacity)},
    };
    for (const auto& [what, value] : values) {
        env.set("DEBUGINFOD_CACHE_PATH", value);
        EXPECT_EQ(find(), x.string()) << what;
    }
    // A directory that fits but leaves no room for the id is still the
    // cache: its candidate is skipped, and no other cache is searched.
    env.set("DEBUGINFOD_CACHE_PATH", padded(root / "d", debuginfo::PathBuffer::capacity - 40));
    EXPECT_EQ(find(), "");
    // Whereas ".." is the user's own choice.
    env.set("DEBUGINFOD_CACHE_PATH", (root / "bin" / ".." / "d").string());
    EXPECT_EQ(find(), (root / "bin" / ".." / "d" / id / "debuginfo").string());
}

}  // namespace
}  // namespace debuginfo_test
