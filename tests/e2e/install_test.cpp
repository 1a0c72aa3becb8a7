// `cmake --install` of this tree into a fresh prefix: exactly the
// deliverables, byte for byte what the tree built, and the installed program
// runs.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "build.hpp"
#include "process.hpp"

namespace e2e {
namespace {

// Installs into a prefix inside a fresh temporary directory, then compares the set of files, their
// bytes and the program's behaviour with the build tree.
TEST(Install, PutsExactlyTheDeliverablesUnderThePrefix) {
    TempDir dir;
    const std::string prefix = dir.File("prefix");
    const Outcome install = RunProgram(
        {.path = E2E_CMAKE, .argv = {E2E_CMAKE, "--install", E2E_BINARY_DIR, "--prefix", prefix}});
    ASSERT_EQ(install.failure, "");
    // Stops here on a failed install, since the directory walk below would throw if the prefix did
    // not exist.
    ASSERT_EQ(DescribeStatus(install.status), ExitedWith(0)) << install.out << install.err;

    // What the tree built -> where it must be installed.
    std::map<std::string, std::string> deliverables = {{"bin/marlobe", kMarlobe}};
    if (!kDebugBuild) deliverables["lib/marlobe.o"] = E2E_MARLOBE_OBJECT;

    std::set<std::string> installed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
        // Directories are skipped and paths made relative to the prefix, giving names such as
        // "bin/marlobe". Comparing whole sets makes an extra file fail the test as surely as a
        // missing one.
        if (!entry.is_directory()) {
            installed.insert(std::filesystem::relative(entry.path(), prefix).string());
        }
    }
    std::set<std::string> expected;
    for (const auto& [path, built] : deliverables) expected.insert(path);
    EXPECT_EQ(installed, expected);

    for (const auto& [path, built] : deliverables) {
        const std::optional<std::string> copy = ReadFile(prefix + "/" + path);
        const std::optional<std::string> original = ReadFile(built);
        ASSERT_TRUE(copy && original) << path;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binaries.
        EXPECT_TRUE(*copy == *original) << path << " differs from " << built;
    }
    struct stat program;
    // Must succeed before st_mode is read, as a failed stat leaves the structure unfilled.
    ASSERT_EQ(stat((prefix + "/bin/marlobe").c_str(), &program), 0);
    EXPECT_NE(program.st_mode & S_IXUSR, 0u);

    const Outcome run =
        RunProgram({.path = prefix + "/bin/marlobe", .argv = {prefix + "/bin/marlobe"}});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(DescribeStatus(run.status), ExitedWith(0));
    // The greeting belongs on standard error, and standard output must stay empty.
    EXPECT_TRUE(SameBytes(run.err, kGreeting));
    EXPECT_TRUE(SameBytes(run.out, ""));
}

}  // namespace
}  // namespace e2e
