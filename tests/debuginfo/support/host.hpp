// Host helpers of the debug-file look-up's tests: files, commands, temporary
// directories and the environment the look-up reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builtin/Slice.hpp"

namespace debuginfo_test {

namespace fs = std::filesystem;

std::vector<u8> readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::vector<u8>& bytes);

// Runs `command` through the shell and returns its standard output.
std::string runCommand(const std::string& command);

inline Bytes bytesOf(const std::vector<u8>& v) {
    return {v.data(), v.size()};
}
inline Bytes bytesOf(const std::string& s) {
    return {reinterpret_cast<const u8*>(s.data()), s.size()};
}
inline std::string text(Bytes b) {
    return std::string(reinterpret_cast<const char*>(b.ptr), b.len);
}
std::string hex(Bytes b);

// The path of fixture file `name` (see CMakeLists.txt).
fs::path fixture(const std::string& name);

// A new empty directory, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Copies `from` to `to`, making `to`'s directories.
void place(const fs::path& from, const fs::path& to);

// The environment variables the look-up reads, unset for the guard's life
// and restored after; start::environ follows every change.
class Environment {
  public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    void set(const char* name, const std::string& value);
    void unset(const char* name);

  private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace debuginfo_test
