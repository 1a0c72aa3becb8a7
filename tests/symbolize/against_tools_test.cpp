// The fixture programs symbolised here and by llvm-symbolizer and addr2line:
// known functions by their qualified names, then every seventh byte of every
// function (and every byte of main, where calls are inlined) compared.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "debug/dwarf/Sections.hpp"
#include "debug/elf/File.hpp"
#include "debug/elf/symbols.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

// One frame as a tool prints it; `file` is "??" when the tool knows none.
struct ToolFrame {
    std::string function;
    std::string file;
    u64 line = 0;
    // Stays 0 in addr2line's frames, which are parsed without a column, so only llvm-symbolizer's
    // column can be compared.
    u64 column = 0;
};

// Each address gets a leading space and its own 0x, so the result can follow a command line
// directly: {16, 32} gives " 0x10 0x20", and an empty list adds nothing.
std::string hexList(const std::vector<u64>& addresses) {
    std::ostringstream out;
    for (u64 a : addresses) out << " 0x" << std::hex << a;
    return out.str();
}

// Splits "file:line[:column]"; a "?" line or column reads 0.
ToolFrame parseLocation(std::string function, std::string where, bool with_column) {
    ToolFrame f;
    f.function = std::move(function);
    // The first character is tested because std::stoull throws on text without a number; digits
    // are read as decimal up to the first other character.
    auto number = [](const std::string& s) -> u64 {
        return !s.empty() && isdigit(static_cast<unsigned char>(s[0])) ? std::stoull(s) : 0;
    };
    // A location such as "a.cpp:12 (discriminator 3)" is cut back to "a.cpp:12" before it is
    // split.
    if (size_t d = where.find(" (discriminator"); d != std::string::npos) where.resize(d);
    if (with_column) {
        size_t c = where.rfind(':');
        f.column = number(where.substr(c + 1));
        where.resize(c);
    }
    size_t l = where.rfind(':');
    f.line = number(where.substr(l + 1));
    f.file = where.substr(0, l);
    return f;
}

// The innermost frame llvm-symbolizer gives for each address.
std::vector<ToolFrame> llvmFrames(const std::string& path, const std::vector<u64>& addresses) {
    // All addresses go into one run, and the answers carry no address here, so callers match them
    // to the input by position.
    std::istringstream out(
        runCommand(std::string(SYMBOLIZE_LLVM_SYMBOLIZER) + " --obj=" + path + hexList(addresses)));
    std::vector<ToolFrame> frames;
    std::string function, where, line;
    // An answer is a function line, a location line, more such pairs for the callers of inlined
    // code, and a blank line. The first pair is the innermost frame; the inner loop must consume
    // the blank line, or it would be read as the next function's name.
    while (std::getline(out, function) && std::getline(out, where)) {
        frames.push_back(parseLocation(function, where, true));
        // Outer frames of inlined calls, up to the blank line.
        while (std::getline(out, line) && !line.empty()) {
        }
    }
    return frames;
}

// Without -i, addr2line prints one pair of lines per address, the innermost frame, with no blank
// line between answers; hence no inner loop as in llvmFrames. -C demangles the names.
std::vector<ToolFrame> addr2lineFrames(const std::string& path, const std::vector<u64>& addresses) {
    std::istringstream out(
        runCommand(std::string(SYMBOLIZE_ADDR2LINE) + " -f -C -e " + path + hexList(addresses)));
    std::vector<ToolFrame> frames;
    std::string function, where;
    while (std::getline(out, function) && std::getline(out, where)) {
        frames.push_back(parseLocation(function, where, false));
    }
    return frames;
}

// Drops template arguments: "geometry::Box<long int>::get" to
// "geometry::Box::get".
std::string withoutTemplateArguments(const std::string& name) {
    std::string out;
    int depth = 0;
    // The depth rises before the character is copied and falls after, so both brackets are dropped
    // with what they enclose, nested ones included.
    for (char c : name) {
        if (c == '<') ++depth;
        if (depth == 0) out += c;
        if (c == '>') --depth;
    }
    return out;
}

// The last component of a qualified name: after the last "::" outside
// brackets, without template arguments.
std::string lastComponent(const std::string& name) {
    std::string plain = withoutTemplateArguments(name);
    size_t start = 0;
    int depth = 0;
    // `start` moves past each separator found outside brackets, so the last one wins. "int
    // geometry::largest<int>" first becomes "int geometry::largest"; the space sets start to 4,
    // the "::" sets it to 14, and "largest" is left. The space in "(anonymous namespace)::g" is
    // ignored because the depth is 1 there.
    for (size_t i = 0; i < plain.size(); ++i) {
        char c = plain[i];
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (depth == 0 && c == ':' && i + 1 < plain.size() && plain[i + 1] == ':') start = i + 2;
        if (depth == 0 && c == ' ') start = i + 1;  // after a return type
    }
    return plain.substr(start);
}

// A demangled name as the tools print it, reduced to the form of the DIE
// tree: no parameter list, no qualifiers after it.
std::string withoutParameters(std::string name) {
    // Qualifiers must go first, since the test below looks for ')' at the very end:
    // "geometry::Shape::area() const" becomes "geometry::Shape::area()".
    for (const char* suffix : {" const", " volatile", " &&", " &"}) {
        std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            name.resize(name.size() - s.size());
        }
    }
    // A name printed without parameters, such as "main", is already in the wanted form.
    if (name.empty() || name.back() != ')') return name;
    int depth = 0;
    // Counting brackets from the right finds the '(' that opens the last list, even when a
    // parameter has brackets of its own: "other::call_back(int (*)(int), int)" becomes
    // "other::call_back". For "operator()(int)" only the last pair goes, so the operator keeps its
    // brackets.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        if (name[i] == '(' && --depth == 0) return name.substr(0, i);
    }
    return name;
}

std::string baseName(const std::string& path) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

class AgainstTools : public ::testing::TestWithParam<Fixture> {};

TEST_P(AgainstTools, KnownFunctionsByQualifiedName) {
    struct Known {
        const char* symbol;
        const char* name;  // without template arguments
        const char* file;
    };
    // The two instantiations of geometry::largest share one expected name, because template
    // arguments are removed before the comparison.
    const Known known[] = {
        {"_ZNK8geometry5Shape4areaEv", "geometry::Shape::area", "fixture_main.cpp"},
        {"_ZN8geometry5Shape5countEv", "geometry::Shape::count", "fixture_main.cpp"},
        {"_ZN8geometry6detail5scaleEii", "geometry::detail::scale", "fixture_main.cpp"},
        {"_ZN12_GLOBAL__N_112local_helperEi", "(anonymous namespace)::local_helper",
         "fixture_main.cpp"},
        {"_ZN5outer5inner6nestedEi", "outer::inner::nested", "fixture_main.cpp"},
        {"_ZZN5outer5inner6nestedEiENK5Local7twiceOfEi", "outer::inner::nested::Local::twiceOf",
         "fixture_main.cpp"},
        {"main", "main", "fixture_main.cpp"},
        {"_ZN5other3sumEPKii", "other::sum", "fixture_other.cpp"},
        {"_ZN5other9call_backEPFiiEi", "other::call_back", "fixture_other.cpp"},
        {"_ZN8geometry7largestIiEET_S1_S1_", "geometry::largest", "fixture.hpp"},
        {"_ZN8geometry7largestIdEET_S1_S1_", "geometry::largest", "fixture.hpp"},
        {"_ZNK8geometry3BoxIlE3getEv", "geometry::Box::get", "fixture.hpp"},
        {"_ZNK8geometry5Shape9perimeterEv", "geometry::Shape::perimeter", "fixture.hpp"},
        {"_ZN8geometry5ShapeC2Ei", "geometry::Shape::Shape", "fixture.hpp"},
        {"_Z5twicei", "twice", "fixture.hpp"},
    };
    Loaded loaded(readFile(GetParam().path));
    ASSERT_TRUE(loaded.valid());
    std::map<std::string, NmFunction> by_symbol;
    for (const NmFunction& f : nmFunctions(GetParam().path)) by_symbol[f.name] = f;
    for (const Known& k : known) {
        SCOPED_TRACE(k.symbol);
        // Checked before the lookup below, since operator[] would insert an empty entry for a
        // missing symbol.
        ASSERT_TRUE(by_symbol.count(k.symbol));
        const NmFunction& f = by_symbol[k.symbol];
        // The first and the last byte are asked, so a range that ends too early fails here too.
        for (u64 address : {f.address, f.address + f.size - 1}) {
            Answer a = loaded.at(address);
            ASSERT_TRUE(a.has_name);
            EXPECT_EQ(withoutTemplateArguments(a.name), k.name);
            ASSERT_TRUE(a.has_location);
            EXPECT_EQ(baseName(a.path), k.file);
        }
    }
    // The lambda in main: a member of an unnamed class inside main.
    for (const auto& [symbol, f] : by_symbol) {
        // "_ZZ4main" begins the mangled names of entities local to main; rfind with position 0
        // tests for that prefix only.
        if (symbol.rfind("_ZZ4main", 0) != 0) continue;
        Answer a = loaded.at(f.address);
        // Only the start is compared, so the kind of the unnamed type, class or struct, is left
        // open.
        EXPECT_EQ(a.name.rfind("main::(anonymous ", 0), 0u) << a.name;
        EXPECT_EQ(lastComponent(a.name), "operator()") << a.name;
    }
}

TEST_P(AgainstTools, EveryFunctionAgreesWithTheTools) {
    if (std::string(SYMBOLIZE_LLVM_SYMBOLIZER).empty() ||
        std::string(SYMBOLIZE_ADDR2LINE).empty()) {
        GTEST_SKIP() << "llvm-symbolizer or addr2line not found";
    }
    const std::string& path = GetParam().path;
    Loaded loaded(readFile(path));
    ASSERT_TRUE(loaded.valid());
    std::vector<u64> addresses;
    u64 main_start = 0, main_end = 0;
    for (const NmFunction& f : nmFunctions(path)) {
        // A function of 20 bytes gives offsets 0, 7 and 14, and the line below adds 19. An address
        // may occur twice, which does no harm, as answers are matched by index.
        for (u64 offset = 0; offset < f.size; offset += 7) addresses.push_back(f.address + offset);
        addresses.push_back(f.address + f.size - 1);
        if (f.name == "main") {
            main_start = f.address;
            main_end = f.address + f.size;
        }
    }
    // Without main's range the byte-by-byte part below would be empty and the test for inlined
    // code meaningless.
    ASSERT_NE(main_start, 0u);
    // An inlined call may cover fewer than seven bytes and fall between the sampled offsets, so
    // main is asked in full.
    for (u64 a = main_start; a < main_end; ++a) addresses.push_back(a);

    std::vector<ToolFrame> llvm = llvmFrames(path, addresses);
    std::vector<ToolFrame> gnu = addr2lineFrames(path, addresses);
    // The loop below pairs the three answers by index; one answer too many or too few would shift
    // all later comparisons.
    ASSERT_EQ(llvm.size(), addresses.size());
    ASSERT_EQ(gnu.size(), addresses.size());

    size_t located = 0, addr2line_file_disagreements = 0, inlined = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "address 0x" << std::hex << addresses[i]);
        Answer ours = loaded.at(addresses[i]);
        const ToolFrame& l = llvm[i];
        const ToolFrame& g = gnu[i];
        ASSERT_EQ(ours.has_location, l.file != "??") << l.function;
        if (!ours.has_location) {
            EXPECT_FALSE(ours.has_name);
            continue;
        }
        ++located;
        EXPECT_EQ(ours.path, l.file);
        EXPECT_EQ(ours.line, l.line);
        EXPECT_EQ(ours.column, l.column);
        EXPECT_EQ(ours.line, g.line);
        // addr2line of binutils 2.40 misnames some files of DWARF 5 tables;
        // where it differs from llvm-symbolizer too, it is not counted.
        if (g.file != l.file) {
            ++addr2line_file_disagreements;
        } else {
            EXPECT_EQ(ours.path, g.file);
        }
        ASSERT_TRUE(ours.has_name);
        // Names are compared by last component, since the tools print parameter lists, and return
        // types of templates, that the DIE tree's names lack.
        EXPECT_EQ(lastComponent(ours.name), lastComponent(withoutParameters(l.function)))
            << ours.name << " / " << l.function;
        EXPECT_EQ(lastComponent(ours.name), lastComponent(withoutParameters(g.function)))
            << ours.name << " / " << g.function;
        // An address inside main that is named "twice" shows that the inlined callee, not the
        // enclosing function, is reported.
        if (addresses[i] >= main_start && addresses[i] < main_end && ours.name == "twice") {
            ++inlined;
        }
    }
    // These lower bounds keep the test from passing when neither side finds any position, in which
    // case the loop compares almost nothing.
    EXPECT_GT(located, 100u);
    EXPECT_GT(inlined, 0u) << "no address of main inside the inlined twice()";
    std::cout << GetParam().name << ": " << addresses.size() << " addresses, " << located
              << " with a position, " << addr2line_file_disagreements
              << " where addr2line names another file than llvm-symbolizer\n";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AgainstTools, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             // GoogleTest appends this to the test's name, so it must be unique
                             // among the fixtures and made of letters, digits and underscores.
                             return info.param.name;
                         });

TEST(Compressed, CompressedSectionsGiveNoInformation) {
    std::vector<u8> bytes = readFile(SYMBOLIZE_COMPRESSED_FIXTURE);
    Loaded loaded(bytes);
    ASSERT_TRUE(loaded.valid());
    Optional<elf::Section> info = elf::findSection(loaded.file(), literalBytes(".debug_info"));
    ASSERT_TRUE(info.present);
    EXPECT_TRUE(info.value.compressed);
    // The section is present in the file, yet the symboliser sees an empty one: compressed bytes
    // must not be parsed as DWARF.
    EXPECT_TRUE(loaded.symbolizer().sections.info.empty());
    EXPECT_TRUE(loaded.symbolizer().sections.line.empty());
    for (const NmFunction& f : nmFunctions(SYMBOLIZE_COMPRESSED_FIXTURE)) {
        Answer a = loaded.at(f.address);
        EXPECT_FALSE(a.has_location || a.has_name) << f.name;
        // The symbol table is not compressed.
        Optional<elf::FunctionSymbol> s = elf::findFunctionSymbol(loaded.file(), f.address);
        // A function can therefore still be found by address when its debug information is not
        // readable.
        ASSERT_TRUE(s.present);
        EXPECT_EQ(s.value.address, f.address);
    }
}

}  // namespace
}  // namespace symbolize_test
