/*
 * Gives the look-up's tests their host side: whole-file reads and writes, shell commands, scratch
 * directories and a controlled environment. Failing to open a file, start a command or make a
 * scratch directory throws std::runtime_error. The two guards undo their work in their
 * destructors. Environment changes go through libc, which may move its array, so each is followed
 * by copying ::environ to start::environ.
 */
#include "host.hpp"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "start/process.hpp"

extern char** environ;

namespace debuginfo_test {

std::vector<u8> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::vector<u8>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> chunk;
    size_t n;
    // Appending exactly n bytes keeps NUL bytes in the output; a count of 0 means end of output or
    // a read error.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    pclose(pipe);
    return output;
}

std::string hex(Bytes b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (usize i = 0; i < b.len; ++i) {
        // The high nibble goes first, so 0x0a becomes "0a" and each byte gives two digits.
        s += digits[b.ptr[i] >> 4];
        s += digits[b.ptr[i] & 0xf];
    }
    return s;
}

fs::path fixture(const std::string& name) {
    return fs::path(DEBUGINFO_FIXTURE_DIR) / name;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "debuginfo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and is copied to
    // path_ only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

void place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

namespace {
constexpr const char* watched[] = {"DEBUGINFOD_CACHE_PATH", "XDG_CACHE_HOME", "HOME"};
}

Environment::Environment() {
    for (const char* name : watched) {
        const char* value = getenv(name);
        // The flag tells a variable set to "" from one not set at all. The value is copied before
        // unsetenv removes the variable it points into.
        saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
        unsetenv(name);
    }
    start::environ = ::environ;
}

Environment::~Environment() {
    for (const auto& [name, value] : saved_) {
        if (value.first) {
            setenv(name.c_str(), value.second.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    start::environ = ::environ;
}

void Environment::set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    start::environ = ::environ;
}

void Environment::unset(const char* name) {
    unsetenv(name);
    start::environ = ::environ;
}

}  // namespace debuginfo_test
