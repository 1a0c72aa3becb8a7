// Damaged inputs: a fixture cut short at many lengths, each DWARF section cut
// short on its own, and bits flipped in .debug_line, .debug_info and
// .debug_abbrev. Any answer, or none, will do; reading outside the input
// (which the sanitizer build reports) or not finishing will not.
#include <gtest/gtest.h>

#include <random>

#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/source_path.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/File.hpp"
#include "debug/elf/symbols.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

// Some addresses of each function of the fixture, and some outside them.
std::vector<u64> sampleAddresses(const std::string& path) {
    std::vector<u64> out = {0, 1, ~u64{0}};
    for (const NmFunction& f : nmFunctions(path)) {
        out.push_back(f.address);
        out.push_back(f.address + f.size / 2);
    }
    return out;
}

// Symbolises every address through `sections` and writes out whatever it
// finds, so that every byte an answer points at is read.
size_t symbolizeAll(const dwarf::Sections& sections, const std::vector<u64>& addresses) {
    dwarf::Abbrev storage[dwarf::abbrev_cache_capacity];
    dwarf::Symbolizer s{sections, dwarf::AbbrevTable({storage, dwarf::abbrev_cache_capacity})};
    size_t answers = 0;
    for (u64 address : addresses) {
        u8 name[256];
        dwarf::SymbolInfo info = dwarf::symbolize(s, address, {name, sizeof name});
        if (info.location.present) {
            u8 path[512];
            (void)dwarf::writeSourcePath(info.location.value, {path, sizeof path});
            ++answers;
        }
        if (info.name.present) ++answers;
    }
    return answers;
}

// A copy of `bytes` in an allocation of exactly its size, so that a read
// past its end is a read past the allocation.
struct Owned {
    std::vector<u8> bytes;
    explicit Owned(Bytes b) : bytes(b.begin(), b.end()) { bytes.shrink_to_fit(); }
    Bytes view() const { return {bytes.data(), bytes.size()}; }
};

using Member = Bytes dwarf::Sections::*;
constexpr Member members[] = {&dwarf::Sections::info,     &dwarf::Sections::abbrev,
                              &dwarf::Sections::str,      &dwarf::Sections::line,
                              &dwarf::Sections::line_str, &dwarf::Sections::aranges,
                              &dwarf::Sections::ranges,   &dwarf::Sections::rnglists,
                              &dwarf::Sections::addr,     &dwarf::Sections::str_offsets};

// The sections, each in an allocation of its own: `owned[i]` holds
// `members[i]`.
struct Copies {
    std::vector<Owned> owned;
    dwarf::Sections sections;

    explicit Copies(const dwarf::Sections& s) {
        owned.reserve(std::size(members));
        for (Member m : members) {
            owned.emplace_back(s.*m);
            sections.*m = owned.back().view();
        }
    }
    std::vector<u8>& bytesOf(Member m) {
        size_t i = 0;
        while (members[i] != m) ++i;
        return owned[i].bytes;
    }
};

class Malformed : public ::testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        bytes_ = readFile(GetParam().path);
        addresses_ = sampleAddresses(GetParam().path);
        Optional<elf::File> file = elf::openFile(symbolize_test::bytesOf(bytes_));
        ASSERT_TRUE(file.present);
        sections_ = dwarf::sectionsOf(file.value);
        ASSERT_GT(symbolizeAll(sections_, addresses_), 0u);
    }

    std::vector<u8> bytes_;
    std::vector<u64> addresses_;
    dwarf::Sections sections_;
};

TEST_P(Malformed, FileCutShort) {
    std::vector<size_t> lengths;
    for (size_t i = 0; i <= 200; ++i) lengths.push_back(bytes_.size() * i / 200);
    for (size_t len = 0; len < 200; ++len) lengths.push_back(len);
    for (size_t len : lengths) {
        Owned cut(Bytes{bytes_.data(), len});
        Optional<elf::File> file = elf::openFile(cut.view());
        if (!file.present) continue;
        (void)symbolizeAll(dwarf::sectionsOf(file.value), addresses_);
        for (u64 a : addresses_) (void)elf::findFunctionSymbol(file.value, a);
    }
}

TEST_P(Malformed, EachSectionCutShort) {
    for (Member m : members) {
        size_t full = (sections_.*m).len;
        std::vector<size_t> lengths;
        for (size_t i = 0; i < 40; ++i) lengths.push_back(full * i / 40);
        for (size_t back = 1; back <= 16 && back <= full; ++back) lengths.push_back(full - back);
        for (size_t len = 0; len < 24 && len < full; ++len) lengths.push_back(len);
        for (size_t len : lengths) {
            dwarf::Sections s = sections_;
            (s.*m).len = len;
            Copies copies(s);
            (void)symbolizeAll(copies.sections, addresses_);
        }
    }
}

TEST_P(Malformed, BitFlips) {
    std::mt19937_64 random(0x5eed);
    for (Member m : {&dwarf::Sections::line, &dwarf::Sections::info, &dwarf::Sections::abbrev}) {
        Copies copies(sections_);
        std::vector<u8>& target = copies.bytesOf(m);
        ASSERT_FALSE(target.empty());
        for (int round = 0; round < 150; ++round) {
            size_t at = random() % target.size();
            u8 bit = static_cast<u8>(1u << (random() % 8));
            target[at] ^= bit;
            (void)symbolizeAll(copies.sections, addresses_);
            if (round % 3 != 0) target[at] ^= bit;  // every third flip stays
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Malformed, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace symbolize_test
