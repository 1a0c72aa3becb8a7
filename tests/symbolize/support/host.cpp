/*
 * Turns ELF files and the DWARF symboliser's answers into plain strings and numbers that a test
 * can compare. Loaded keeps a program's bytes, the parsed file and a fixed abbreviation cache in
 * one object, and at() queries them; functionNameAt() makes a single query with cache and name
 * sizes the caller picks. nmFunctions() gets function addresses, sizes and names from nm's output
 * through runCommand(), and fixtures() pairs names fixed at build time with their paths.
 */
#include "host.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "debug/dwarf/source_path.hpp"

namespace symbolize_test {

std::vector<u8> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

std::string runCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    // fread returns 0 at end of output or on an error, and either ends the loop. The command's
    // exit status is dropped when the pipe closes.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        out.append(buffer.data(), n);
    }
    return out;
}

Loaded::Loaded(std::vector<u8> bytes) : bytes_(std::move(bytes)) {
    // Parses the member, not the parameter, which has been moved from. The abbreviation table
    // likewise points into this object's storage_, which is why Loaded cannot be copied.
    file_ = elf::openFile(bytesOf(bytes_));
    symbolizer_.abbrevs = dwarf::AbbrevTable({storage_, dwarf::abbrev_cache_capacity});
    if (file_.present) symbolizer_.sections = dwarf::sectionsOf(file_.value);
}

Answer Loaded::at(u64 address) {
    Answer answer;
    u8 name[512];
    dwarf::SymbolInfo info = dwarf::symbolize(symbolizer_, address, {name, sizeof name});
    if (info.name.present) {
        answer.has_name = true;
        answer.name = std::string(reinterpret_cast<const char*>(name), info.name.value.len);
    }
    if (info.location.present) {
        u8 path[1024];
        dwarf::Written w = dwarf::writeSourcePath(info.location.value, {path, sizeof path});
        answer.has_location = true;
        answer.path = std::string(reinterpret_cast<const char*>(path), w.len);
        answer.line = info.location.value.line;
        answer.column = info.location.value.column;
    }
    return answer;
}

std::string functionNameAt(const dwarf::Sections& sections, u64 address, size_t capacity,
                           size_t room, bool* truncated) {
    std::vector<dwarf::Abbrev> storage(capacity);
    dwarf::Symbolizer s{sections, dwarf::AbbrevTable({storage.data(), storage.size()})};
    std::vector<u8> name(room);
    dwarf::SymbolInfo info = dwarf::symbolize(s, address, {name.data(), name.size()});
    if (!info.name.present) return "<none>";
    if (truncated) *truncated = info.name.value.truncated;
    return std::string(reinterpret_cast<char*>(name.data()), info.name.value.len);
}

std::vector<NmFunction> nmFunctions(const std::string& path) {
    std::vector<NmFunction> out;
    std::istringstream lines(runCommand(std::string(SYMBOLIZE_NM) + " -S " + path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, size, type, name;
        // Lines with fewer than four fields are skipped, such as "U puts" for an undefined symbol
        // or a symbol without a size.
        if (!(fields >> address >> size >> type >> name)) continue;
        if (type != "T" && type != "t" && type != "W" && type != "w") continue;
        out.push_back({std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16), name});
    }
    return out;
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    std::istringstream names(SYMBOLIZE_FIXTURES);
    std::string name;
    while (std::getline(names, name, ',')) {
        // Empty names are skipped: "a,,b" gives two fixtures.
        if (!name.empty()) out.push_back({name, std::string(SYMBOLIZE_FIXTURE_DIR) + "/" + name});
    }
    return out;
}

}  // namespace symbolize_test
