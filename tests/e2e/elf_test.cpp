// What this tree's files are, as readelf, nm and file tell: the debug build's
// static executable with its debugging information, stack size and ABI note;
// the optimised build's relocatable object and the executable linked from it.
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "build.hpp"
#include "process.hpp"

namespace e2e {
namespace {

// The standard output of a tool that must succeed.
std::string ToolOutput(const std::vector<std::string>& argv) {
    const Outcome outcome = RunProgram({.path = argv.front(), .argv = argv});
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(0)) << Join(argv) << ": " << outcome.err;
    return outcome.out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Section name -> size, from `readelf -SW`.
std::map<std::string, unsigned long> Sections(const std::string& file) {
    static const std::regex header(
        R"(^\s*\[\s*[0-9]+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s.*$)");
    std::map<std::string, unsigned long> sections;
    for (const std::string& line : Lines(ToolOutput({E2E_READELF, "-SW", file}))) {
        std::smatch m;
        if (std::regex_match(line, m, header)) sections[m[1]] = std::stoul(m[2], nullptr, 16);
    }
    EXPECT_FALSE(sections.empty()) << "no sections read from " << file;
    return sections;
}

// The words of each program header line of `readelf -lW`, by type.
std::multimap<std::string, std::vector<std::string>> ProgramHeaders(const std::string& file) {
    std::multimap<std::string, std::vector<std::string>> headers;
    bool in_table = false;
    for (const std::string& line : Lines(ToolOutput({E2E_READELF, "-lW", file}))) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) {
            if (in_table) break;
            continue;
        }
        if (words[0] == "Type" && words.size() > 1 && words[1] == "Offset") {
            in_table = true;
        } else if (in_table && words.size() >= 7 && words[1].starts_with("0x")) {
            headers.emplace(words[0], words);
        }
    }
    EXPECT_FALSE(headers.empty()) << "no program headers read from " << file;
    return headers;
}

std::string ElfType(const std::string& file) {
    static const std::regex type(R"(^\s*Type:\s+(\S+).*$)");
    for (const std::string& line : Lines(ToolOutput({E2E_READELF, "-h", file}))) {
        std::smatch m;
        if (std::regex_match(line, m, type)) return m[1];
    }
    return "";
}

// A static executable: no interpreter, no dynamic section, and `file` agrees.
void ExpectStaticExecutable(const std::string& file) {
    EXPECT_EQ(ElfType(file), "EXEC");
    const auto headers = ProgramHeaders(file);
    EXPECT_EQ(headers.count("INTERP"), 0u);
    EXPECT_EQ(headers.count("DYNAMIC"), 0u);
    EXPECT_EQ(Sections(file).count(".dynamic"), 0u);
    const std::string description = ToolOutput({E2E_FILE, "-b", file});
    EXPECT_NE(description.find("statically linked"), std::string::npos) << description;
}

// MemSiz of the PT_GNU_STACK header; nullopt without one.
std::optional<unsigned long> StackSize(const std::string& file) {
    const auto headers = ProgramHeaders(file);
    const auto stack = headers.find("GNU_STACK");
    if (stack == headers.end()) return std::nullopt;
    EXPECT_EQ(headers.count("GNU_STACK"), 1u);
    return std::stoul(stack->second[5], nullptr, 16);
}

// Symbol name -> type letter, from `nm` with `extra` options.
std::map<std::string, std::string> Symbols(const std::string& file,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {E2E_NM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file);
    std::map<std::string, std::string> symbols;
    for (const std::string& line : Lines(ToolOutput(argv))) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 2) symbols[words.back()] = words[words.size() - 2];
    }
    return symbols;
}

#if E2E_DEBUG_BUILD

TEST(DebugExecutable, IsStatic) {
    ExpectStaticExecutable(kMarlobe);
}

TEST(DebugExecutable, HasDebuggingInformationAndSymbols) {
    const auto sections = Sections(kMarlobe);
    EXPECT_GT(sections.count(".debug_info") ? sections.at(".debug_info") : 0, 0u);
    EXPECT_GT(sections.count(".debug_line") ? sections.at(".debug_line") : 0, 0u);
    EXPECT_EQ(sections.count(".symtab"), 1u);
    const auto symbols = Symbols(kMarlobe);
    ASSERT_EQ(symbols.count("main"), 1u);
    EXPECT_EQ(symbols.at("main"), "T");
    ASSERT_EQ(symbols.count("_start"), 1u);
    EXPECT_EQ(symbols.at("_start"), "T");
}

TEST(DebugExecutable, AsksFor16MiBOfStack) {
    EXPECT_EQ(StackSize(kMarlobe), 0x1000000ul);
}

TEST(DebugExecutable, NotesLinux6_14AndABuildId) {
    const std::string notes = ToolOutput({E2E_READELF, "-n", kMarlobe});
    EXPECT_NE(notes.find("OS: Linux, ABI: 6.14.0"), std::string::npos) << notes;
    EXPECT_TRUE(std::regex_search(notes, std::regex("Build ID: [0-9a-f]{16,}"))) << notes;
}

// Nothing runs before main but the start-up itself.
TEST(DebugExecutable, HasNoInitArrayEntries) {
    const auto sections = Sections(kMarlobe);
    for (const char* name : {".init_array", ".ctors", ".preinit_array"}) {
        EXPECT_EQ(sections.count(name) ? sections.at(name) : 0, 0u) << name;
    }
}

// Every compile unit, the run time's included, says it was built for the
// processor the tree was configured for.
TEST(DebugExecutable, EveryCompileUnitTargetsTheConfiguredProcessor) {
    const std::regex march("(^|\\s)-march=" + std::string(E2E_DEBUG_MARCH) + "(\\s|$)");
    int producers = 0;
    for (const std::string& line :
         Lines(ToolOutput({E2E_READELF, "--debug-dump=info", kMarlobe}))) {
        if (line.find("DW_AT_producer") == std::string::npos) continue;
        ++producers;
        EXPECT_TRUE(std::regex_search(line, march)) << line;
    }
    EXPECT_GT(producers, 1);
}

#else

const std::string kObject = E2E_MARLOBE_OBJECT;

TEST(OptimisedObject, IsRelocatableAndDefinesTheEntry) {
    EXPECT_EQ(ElfType(kObject), "REL");
    const auto symbols = Symbols(kObject, {"--defined-only"});
    ASSERT_EQ(symbols.count("_start"), 1u);
    EXPECT_EQ(symbols.at("_start"), "T");
}

// The final link has to give it nothing but memcpy, memmove, memset and the
// init-array bounds its default script defines.
TEST(OptimisedObject, AsksItsLinkOnlyForMemoryFunctionsAndInitArrayBounds) {
    const std::set<std::string> allowed = {"memcpy", "memmove", "memset", "__init_array_start",
                                           "__init_array_end"};
    const auto undefined = Symbols(kObject, {"-u"});
    EXPECT_FALSE(undefined.empty());
    for (const auto& [name, type] : undefined) {
        EXPECT_EQ(allowed.count(name), 1u) << "undefined symbol " << name << " (" << type << ")";
    }
}

TEST(OptimisedObject, HasNoDebuggingInformationTargetNotesOrInitArrayEntries) {
    for (const auto& [name, size] : Sections(kObject)) {
        EXPECT_FALSE(name.starts_with(".debug_")) << name;
        EXPECT_NE(name, ".note.ABI-tag");
        EXPECT_NE(name, ".note.gnu.property");
        if (name.starts_with(".init_array") || name.starts_with(".ctors")) {
            EXPECT_EQ(size, 0u) << name;
        }
    }
}

// Linked the way a user would link the object; it asks for no stack size,
// so start-up leaves the stack limit alone.
TEST(OptimisedExecutable, IsStaticWithNoStackSize) {
    ExpectStaticExecutable(kMarlobe);
    EXPECT_EQ(StackSize(kMarlobe).value_or(0), 0u);
}

#endif

}  // namespace
}  // namespace e2e
