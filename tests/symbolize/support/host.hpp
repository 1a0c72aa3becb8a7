// Host helpers of the symboliser's tests: files, commands, and a loaded
// fixture program.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ByteWriter.hpp"
#include "builtin/Slice.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/File.hpp"

namespace symbolize_test {

std::vector<u8> readFile(const std::string& path);

// Runs `command` through the shell and returns its standard output.
std::string runCommand(const std::string& command);

inline std::string text(Bytes b) {
    return std::string(reinterpret_cast<const char*>(b.ptr), b.len);
}

// What the symboliser says about one address, as text.
struct Answer {
    bool has_name = false;
    std::string name;
    bool has_location = false;
    std::string path;
    u64 line = 0;
    u64 column = 0;
};

// An ELF file's bytes with a symboliser over them.
class Loaded {
  public:
    explicit Loaded(std::vector<u8> bytes);
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool valid() const { return file_.present; }
    const elf::File& file() const { return file_.value; }
    dwarf::Symbolizer& symbolizer() { return symbolizer_; }
    Answer at(u64 address);

  private:
    std::vector<u8> bytes_;
    Optional<elf::File> file_;
    dwarf::Abbrev storage_[dwarf::abbrev_cache_capacity];
    dwarf::Symbolizer symbolizer_;
};

// The function name the symboliser gives for `address` in `sections`, or
// "<none>"; with a cache of `capacity` abbreviations and `room` bytes for the
// name. `truncated`, when given, receives whether the name was cut.
std::string functionNameAt(const dwarf::Sections& sections, u64 address,
                           size_t capacity = dwarf::abbrev_cache_capacity, size_t room = 256,
                           bool* truncated = nullptr);

// A function symbol as nm lists it.
struct NmFunction {
    u64 address = 0;
    u64 size = 0;
    std::string name;  // mangled
};
std::vector<NmFunction> nmFunctions(const std::string& path);

// The fixture programs the build made, by name, and where they are.
struct Fixture {
    std::string name;
    std::string path;
};
std::vector<Fixture> fixtures();
// Names a fixture in test output.
inline void PrintTo(const Fixture& f, std::ostream* out) {
    *out << f.name;
}

}  // namespace symbolize_test
