// Which code a unit and a function cover: DWARF 5 range lists with every
// entry kind, DWARF 4 range lists with base selections, and .debug_aranges
// choosing among units.
#include <gtest/gtest.h>

#include "ByteWriter.hpp"
#include "DwarfBuilder.hpp"
#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/find_unit.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

namespace at = dwarf::at;
namespace form = dwarf::form;
namespace tag = dwarf::tag;

struct RangeExpect {
    u64 address;
    bool inside;
};

void checkRanges(const dwarf::Sections& sections, const std::vector<RangeExpect>& expects) {
    for (const RangeExpect& e : expects) {
        EXPECT_EQ(functionNameAt(sections, e.address), e.inside ? "r" : "<none>")
            << std::hex << e.address;
    }
}

const std::vector<RangeExpect> range_expects = {
    {0x10010, true},  {0x1001f, true},  {0x10020, false}, {0x1000f, false}, {0x20000, true},
    {0x2000f, true},  {0x20010, false}, {0x30000, true},  {0x3000f, true},  {0x30010, false},
    {0x40000, true},  {0x4000f, true},  {0x40010, false}, {0x50000, true},  {0x5000f, true},
    {0x50010, false}, {0x60000, true},  {0x6000f, true},  {0x60010, false}, {0x70000, true},
    {0x7000f, true},  {0x70010, false},
};

// Every DW_RLE_* entry kind, reached by DW_FORM_rnglistx through
// DW_AT_rnglists_base and by DW_FORM_sec_offset.
TEST(DebugInfo, Dwarf5RangeLists) {
    namespace rle = dwarf::rle;
    ByteWriter addresses;
    size_t length = addresses.beginLength();
    addresses.le16(5).byte(8).byte(0);
    for (u64 a : {0x20000, 0x30000, 0x40000, 0x40010}) addresses.le64(a);
    addresses.endLength(length);

    ByteWriter lists;
    length = lists.beginLength();
    lists.le16(5).byte(8).byte(0).le32(2);  // two offsets
    size_t base = lists.size();
    size_t offsets = lists.size();
    lists.le32(0).le32(0);
    size_t unit_list = lists.size();
    lists.byte(rle::start_end).le64(0x10000).le64(0x80000).byte(rle::end_of_list);
    size_t fn_list = lists.size();
    lists.byte(rle::offset_pair).uleb(0x10).uleb(0x20);
    lists.byte(rle::base_addressx).uleb(0).byte(rle::offset_pair).uleb(0).uleb(0x10);
    lists.byte(rle::startx_length).uleb(1).uleb(0x10);
    lists.byte(rle::startx_endx).uleb(2).uleb(3);
    lists.byte(rle::start_length).le64(0x50000).uleb(0x10);
    lists.byte(rle::start_end).le64(0x60000).le64(0x60010);
    lists.byte(rle::base_address).le64(0x70000).byte(rle::offset_pair).uleb(0).uleb(0x10);
    lists.byte(rle::end_of_list);
    lists.byte(rle::start_end).le64(0x90000).le64(0x90010);  // after the end: not in the list
    lists.endLength(length);
    lists.patch(offsets, unit_list - base, 4);
    lists.patch(offsets + 4, fn_list - base, 4);

    for (bool by_index : {true, false}) {
        SCOPED_TRACE(by_index ? "rnglistx" : "sec_offset");
        DwarfBuilder b;
        b.beginUnit(5);
        b.die(tag::compile_unit,
              {attr(at::low_pc, form::addr, le(0x10000, 8)),
               by_index ? attr(at::ranges, form::rnglistx, uleb(0))
                        : attr(at::ranges, form::sec_offset, le(unit_list, 4)),
               attr(at::rnglists_base, form::sec_offset, le(base, 4)),
               attr(at::addr_base, form::sec_offset, le(8, 4))},
              true);
        b.die(tag::subprogram,
              {nameAttr("r"), by_index ? attr(at::ranges, form::rnglistx, uleb(1))
                                       : attr(at::ranges, form::sec_offset, le(fn_list, 4))});
        b.end();
        b.endUnit();
        dwarf::Sections sections = b.sections();
        sections.rnglists = bytesOf(lists.bytes);
        sections.addr = bytesOf(addresses.bytes);
        checkRanges(sections, range_expects);
        EXPECT_EQ(functionNameAt(sections, 0x90004), "<none>");
    }
}

// A DWARF 4 list of .debug_ranges: pairs relative to the unit's base, and a
// base-address selection.
TEST(DebugInfo, Dwarf4Ranges) {
    ByteWriter ranges;
    size_t unit_list = ranges.size();
    ranges.le64(0).le64(0x70000).le64(0).le64(0);
    size_t fn_list = ranges.size();
    ranges.le64(0x10).le64(0x20);
    ranges.le64(~u64{0}).le64(0x20000).le64(0).le64(0x10);
    for (u64 start : {0x30000, 0x40000, 0x50000, 0x60000, 0x70000}) {
        ranges.le64(~u64{0}).le64(start).le64(0).le64(0x10);
    }
    ranges.le64(0).le64(0);
    ranges.le64(0x80000).le64(0x80010);  // after the end: not in the list

    DwarfBuilder b;
    b.beginUnit(4);
    b.die(tag::compile_unit,
          {attr(at::low_pc, form::addr, le(0x10000, 8)),
           attr(at::ranges, form::sec_offset, le(unit_list, 4))},
          true);
    b.die(tag::subprogram, {nameAttr("r"), attr(at::ranges, form::sec_offset, le(fn_list, 4))});
    b.end();
    b.endUnit();
    dwarf::Sections sections = b.sections();
    sections.ranges = bytesOf(ranges.bytes);
    checkRanges(sections, range_expects);
    EXPECT_EQ(functionNameAt(sections, 0x80004), "<none>");
}

// .debug_aranges names units whose roots give no range; a unit it leaves
// out is still found by its root's range.
TEST(DebugInfo, ArangesChooseTheUnit) {
    DwarfBuilder b;
    std::vector<u64> units;
    for (u64 low : {0x1000, 0x3000, 0x5000}) {
        b.beginUnit(4);
        units.push_back(b.unit());
        std::vector<Attr> root = {nameAttr("cu")};
        if (low == 0x5000) root = pcRange(0x5000, 0x100);
        b.die(tag::compile_unit, root, true);
        std::vector<Attr> fn = {nameAttr(low == 0x1000 ? "one" : low == 0x3000 ? "three" : "five")};
        for (Attr a : pcRange(low, 0x10)) fn.push_back(a);
        b.die(tag::subprogram, fn);
        b.end();
        b.endUnit();
    }
    ByteWriter aranges;
    struct Set {
        u64 unit;
        u64 start;
        bool is64;
    };
    for (Set set : {Set{units[1], 0x3000, false}, Set{units[0], 0x1000, true}}) {
        size_t length = aranges.beginLength(set.is64);
        size_t start = length - (set.is64 ? 4 : 0);
        aranges.le16(2).put(offsetBytes(set.unit, set.is64)).byte(8).byte(0);
        while ((aranges.size() - start) % 16 != 0) aranges.byte(0);
        aranges.le64(0x9000).le64(0x10);  // another range of the same unit
        aranges.le64(set.start).le64(0x100);
        aranges.le64(0).le64(0);
        aranges.endLength(length, set.is64);
    }
    dwarf::Sections sections = b.sections();
    EXPECT_EQ(functionNameAt(sections, 0x1004), "<none>");  // no ranges in the roots, no aranges
    EXPECT_EQ(functionNameAt(sections, 0x5004), "five");
    sections.aranges = bytesOf(aranges.bytes);
    EXPECT_EQ(functionNameAt(sections, 0x1004), "one");
    EXPECT_EQ(functionNameAt(sections, 0x3004), "three");
    EXPECT_EQ(functionNameAt(sections, 0x5004), "five");
    EXPECT_EQ(functionNameAt(sections, 0x7004), "<none>");

    // One symboliser for a run of lookups, as a trace makes them: each tries
    // the unit of the one before first, and must end where a fresh one does.
    std::vector<dwarf::Abbrev> storage(dwarf::abbrev_cache_capacity);
    dwarf::Symbolizer s{sections, dwarf::AbbrevTable({storage.data(), storage.size()})};
    const struct {
        u64 address;
        const char* name;
    } run[] = {{0x1004, "one"},    {0x1008, "one"},  {0x3004, "three"},  {0x1004, "one"},
               {0x5004, "five"},   {0x1004, "one"},  {0x7004, "<none>"}, {0x3008, "three"},
               {0x9004, "<none>"}, {0x3004, "three"}};
    for (const auto& step : run) {
        u8 name[64];
        dwarf::SymbolInfo info = dwarf::symbolize(s, step.address, {name, sizeof name});
        std::string got = info.name.present
                              ? std::string(reinterpret_cast<char*>(name), info.name.value.len)
                              : "<none>";
        EXPECT_EQ(got, step.name) << std::hex << step.address;
    }
}

// Which units .debug_aranges has sets for, asked in the sets' order, out of
// it and for a unit it has none for; `from` moves past each set found.
TEST(DebugInfo, ArangesListTheirUnits) {
    ByteWriter aranges;
    std::vector<u64> sets;
    struct Set {
        u64 unit;
        bool is64;
    };
    for (Set set : {Set{0x40, false}, Set{0x00, true}, Set{0x90, false}}) {
        sets.push_back(aranges.size());
        size_t length = aranges.beginLength(set.is64);
        size_t start = length - (set.is64 ? 4 : 0);
        aranges.le16(2).put(offsetBytes(set.unit, set.is64)).byte(8).byte(0);
        while ((aranges.size() - start) % 16 != 0) aranges.byte(0);
        aranges.le64(0x1000 + set.unit).le64(0x10);
        aranges.le64(0).le64(0);
        aranges.endLength(length, set.is64);
    }
    Bytes section = bytesOf(aranges.bytes);
    struct Case {
        u64 unit;
        u64 from;
        bool listed;
        u64 from_after;
    };
    const Case cases[] = {
        {0x40, 0, true, sets[1]},           {0x00, sets[1], true, sets[2]},
        {0x90, sets[2], true, section.len}, {0x40, section.len, true, sets[1]},  // wraps around
        {0x90, sets[1], true, section.len}, {0x00, sets[2], true, sets[2]},
        {0x50, sets[1], false, sets[1]},  // no set: `from` stays
    };
    for (const Case& c : cases) {
        u64 from = c.from;
        EXPECT_EQ(dwarf::arangesListUnit(section, c.unit, from), c.listed) << std::hex << c.unit;
        EXPECT_EQ(from, c.from_after) << std::hex << c.unit;
    }
    u64 from = 0;
    EXPECT_FALSE(dwarf::arangesListUnit({}, 0, from));
    // A set cut short ends the walk.
    from = 0;
    EXPECT_FALSE(dwarf::arangesListUnit(section.first(static_cast<usize>(sets[1]) + 6), 0, from));
}

}  // namespace
}  // namespace symbolize_test
