// Line programs written by hand: every opcode, the row rule, DWARF 4 and 5
// file tables, header variants, broken headers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ByteWriter.hpp"
#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/line_table.hpp"
#include "debug/dwarf/source_path.hpp"
#include "host.hpp"

namespace symbolize_test {
namespace {

namespace lns = dwarf::lns;
namespace lne = dwarf::lne;

// Assembles line-number programs byte by byte and checks which source position the reader gives
// for an address. LineParams describes a unit's header, lineUnit wraps that header around a
// program joined from the small opcode helpers, and check looks addresses up and compares line,
// column and written path. The bytes must stay alive while a lookup runs, because Sections refers
// to them without owning them. The broken-input tests start from a unit that answers correctly,
// then change either the parameters before assembly or the finished bytes.
struct LineParams {
    u16 version = 4;
    bool is64 = false;
    u8 min_inst = 1;
    u8 max_ops = 1;
    i8 line_base = -5;
    u8 line_range = 14;
    u8 opcode_base = 13;
    // Arguments of opcodes 1 .. opcode_base - 1; the standard ones by default.
    std::vector<u8> lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    // The directory and file tables, as bytes.
    std::vector<u8> tables;
};

// The two length fields are written first and filled in later, because they count bytes that
// follow them. In a 32-bit unit the unit length is at 0, the version at 4 and, before version 5,
// the header length at 6.
std::vector<u8> lineUnit(const LineParams& p, const std::vector<u8>& program) {
    ByteWriter w;
    size_t length = w.beginLength(p.is64);
    w.le16(p.version);
    // Address size 8 and segment selector size 0, two fields that version 5 places before the
    // header length.
    if (p.version >= 5) w.byte(8).byte(0);
    size_t header_length = w.size();
    p.is64 ? w.le64(0) : w.le32(0);
    size_t header_start = w.size();
    w.byte(p.min_inst);
    // The operations-per-instruction byte exists from version 4 on; writing it for version 2 would
    // shift the fields after it by one.
    if (p.version >= 4) w.byte(p.max_ops);
    w.byte(1).byte(static_cast<u8>(p.line_base)).byte(p.line_range).byte(p.opcode_base);
    w.put(p.lengths).put(p.tables);
    // Counts from just after the field to the end of the tables, which is where the reader must
    // find the program's first opcode.
    w.patch(header_length, w.size() - header_start, p.is64 ? 8 : 4);
    w.put(program);
    w.endLength(length, p.is64);
    return w.bytes;
}

// `dir` counts from 1 in the directory list, and 0 means the compilation directory. Files are
// numbered from 1 as well, so the first FileDef is file 1.
struct FileDef {
    std::string name;
    u64 dir;
};
// A zero byte ends each of the two lists, so an empty list is that byte alone. The two zeros after
// the directory index are the file's modification time and length.
std::vector<u8> tablesV4(const std::vector<std::string>& dirs, const std::vector<FileDef>& files) {
    ByteWriter w;
    for (const auto& d : dirs) w.str(d);
    w.byte(0);
    for (const auto& f : files) w.str(f.name).uleb(f.dir).uleb(0).uleb(0);
    w.byte(0);
    return w.bytes;
}

// Program pieces. advanceRow is the one-byte opcode that advances the
// address and line and adds a row.
std::vector<u8> setAddress(u64 a) {
    // The length 9 counts the opcode and its eight address bytes, but not the leading zero or
    // itself.
    return cat({{0, 9, lne::set_address}, le(a, 8)});
}
std::vector<u8> endSequence() {
    return {0, 1, lne::end_sequence};
}
// Arguments come already encoded, because their form depends on the opcode: unsigned or signed
// LEB128, or two fixed bytes for fixed_advance_pc.
std::vector<u8> op(u8 opcode, const std::vector<u8>& args = {}) {
    return cat({{opcode}, args});
}
// With the default parameters, advancing 4 addresses and 1 line gives 13 + (1 + 5) + 14 * 4 = 75.
// The line advance must lie within line_base to line_base + line_range - 1, here -5 to 8, and the
// sum must not exceed 255, or the cast yields a different opcode.
std::vector<u8> advanceRow(const LineParams& p, u64 address_advance, int line_advance) {
    return {static_cast<u8>(p.opcode_base + (line_advance - p.line_base) +
                            p.line_range * address_advance)};
}
// The length includes the opcode byte, hence the + 1. A reader that does not know the opcode can
// use it to step over the arguments.
std::vector<u8> extended(u8 opcode, const std::vector<u8>& args) {
    return cat({{0}, uleb(args.size() + 1), {opcode}, args});
}

struct Expect {
    u64 address;
    bool found;
    u64 line = 0;
    u64 column = 0;
    const char* path = "";
};

// Looks each address up in the unit at offset 0 of the line section. A failed ASSERT leaves this
// function only, so the remaining addresses are skipped while the calling test goes on.
void check(const dwarf::Sections& sections, Bytes comp_dir, const std::vector<Expect>& expects) {
    for (const Expect& e : expects) {
        SCOPED_TRACE(::testing::Message() << "address 0x" << std::hex << e.address);
        Optional<dwarf::SourceLocation> loc = dwarf::lookupLine(sections, 0, comp_dir, e.address);
        ASSERT_EQ(loc.present, e.found);
        if (!e.found) continue;
        EXPECT_EQ(loc.value.line, e.line);
        EXPECT_EQ(loc.value.column, e.column);
        u8 path[256];
        dwarf::Written w = dwarf::writeSourcePath(loc.value, {path, sizeof path});
        // The written length bounds the string; nothing here relies on a terminator in the buffer.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(path), w.len), e.path);
    }
}

Bytes textBytes(const char* s) {
    return {reinterpret_cast<const u8*>(s), strlen(s)};
}

// One program with every standard opcode and two sequences, checked in
// 32-bit and 64-bit DWARF.
TEST(LineTable, OpcodesAndTheRowRule) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
        LineParams p;
        p.is64 = is64;
        p.tables = tablesV4({"inc"}, {{"a.c", 0}, {"b.h", 1}});
        std::vector<u8> program = cat({
            setAddress(0x1000), op(lns::advance_line, sleb(9)),
            op(lns::copy),                 // 0x1000 line 10
            advanceRow(p, 4, 1),           // 0x1004 line 11
            op(lns::advance_pc, uleb(8)),  // 0x100c
            op(lns::set_column, uleb(7)),
            op(lns::copy),  // 0x100c line 11 column 7, hidden by the next row
            op(lns::advance_line, sleb(1)),
            op(lns::copy),                        // 0x100c line 12 column 7
            op(lns::const_add_pc),                // + (255 - 13) / 14 = 17: 0x101d
            op(lns::fixed_advance_pc, le(3, 2)),  // 0x1020
            op(lns::set_file, uleb(2)), op(lns::negate_stmt), op(lns::set_basic_block),
            op(lns::set_prologue_end), op(lns::set_epilogue_begin), op(lns::set_isa, uleb(3)),
            extended(lne::set_discriminator, uleb(5)),
            extended(0x80, {1, 2, 3}),  // a vendor opcode, skipped by its length
            op(lns::copy),              // 0x1020 line 12 column 7 b.h
            op(lns::advance_pc, uleb(0x10)),
            endSequence(),  // 0x1030
            // A second sequence below the first; registers start afresh.
            setAddress(0x800), op(lns::advance_line, sleb(99)),
            op(lns::copy),         // 0x800 line 100
            advanceRow(p, 2, -3),  // 0x802 line 97
            op(lns::advance_pc, uleb(2)),
            endSequence(),  // 0x804
        });
        std::vector<u8> line = lineUnit(p, program);
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        check(sections, textBytes("/work"),
              {
                  {0x0fff, false},
                  {0x1000, true, 10, 0, "/work/a.c"},
                  {0x1003, true, 10, 0, "/work/a.c"},
                  {0x1004, true, 11, 0, "/work/a.c"},
                  {0x100b, true, 11, 0, "/work/a.c"},
                  {0x100c, true, 12, 7, "/work/a.c"},
                  {0x101f, true, 12, 7, "/work/a.c"},
                  {0x1020, true, 12, 7, "/work/inc/b.h"},
                  {0x102f, true, 12, 7, "/work/inc/b.h"},
                  {0x1030, false},
                  {0x07ff, false},
                  {0x0800, true, 100, 0, "/work/a.c"},
                  {0x0801, true, 100, 0, "/work/a.c"},
                  {0x0803, true, 97, 0, "/work/a.c"},
                  {0x0804, false},
              });
    }
}

TEST(LineTable, DefinedFilesAndMissingFiles) {
    LineParams p;
    p.tables = tablesV4({"inc", "gen"}, {{"a.c", 0}});
    // The header lists one file, so the defined ones become 2 and 3. Each advanceRow first adds a
    // row with the old file; the copy after set_file adds another at the same address, and that
    // later row counts.
    std::vector<u8> program = cat({
        extended(lne::define_file, cat({cstr("made.c"), uleb(2), uleb(0), uleb(0)})),
        extended(lne::define_file, cat({cstr("later.c"), uleb(1), uleb(0), uleb(0)})),
        setAddress(0x2000),
        op(lns::set_file, uleb(2)),
        op(lns::copy),  // 0x2000: made.c, the first defined file
        advanceRow(p, 4, 1),
        op(lns::set_file, uleb(3)),
        op(lns::copy),  // 0x2004: later.c
        advanceRow(p, 4, 1),
        op(lns::set_file, uleb(9)),
        op(lns::copy),  // 0x2008: no such file
        advanceRow(p, 4, 1),
        op(lns::set_file, uleb(0)),
        op(lns::copy),  // 0x200c: file 0 does not exist before DWARF 5
        op(lns::advance_pc, uleb(4)),
        endSequence(),
    });
    std::vector<u8> line = lineUnit(p, program);
    dwarf::Sections sections;
    sections.line = bytesOf(line);
    // A missing file does not lose the row: the line is still reported, and the path shrinks to
    // the compilation directory.
    check(sections, textBytes("/c"),
          {
              {0x2000, true, 1, 0, "/c/gen/made.c"},
              {0x2004, true, 2, 0, "/c/inc/later.c"},
              {0x2008, true, 3, 0, "/c"},
              {0x200c, true, 4, 0, "/c"},
          });
}

// A DWARF 5 file table: strings in .debug_line_str and .debug_str and in
// line, MD5 sums, directory indexes.
TEST(LineTable, Dwarf5Tables) {
    // Offsets used below: "/comp" is at 0 and "sub" at 6 here; "xx" is at 0 and "x.h" at 3 in the
    // other section.
    std::vector<u8> line_str = cat({cstr("/comp"), cstr("sub"), cstr("main.c")});
    std::vector<u8> str = cat({cstr("xx"), cstr("x.h")});
    ByteWriter t;
    // A table starts with its format: the number of columns, then a content type and a form for
    // each. The number of entries and the entries follow.
    t.byte(1).uleb(dwarf::lnct::path).uleb(dwarf::form::line_strp);
    t.uleb(2).le32(0).le32(6);  // "/comp", "sub"
    // Three columns per file: a path by offset, a directory index, and a 16-byte checksum that
    // must be stepped over to reach the next entry.
    t.byte(3);
    t.uleb(dwarf::lnct::path).uleb(dwarf::form::strp);
    t.uleb(dwarf::lnct::directory_index).uleb(dwarf::form::udata);
    t.uleb(dwarf::lnct::md5).uleb(dwarf::form::data16);
    t.uleb(3);
    t.le32(0).uleb(0).put(std::vector<u8>(16, 0xaa));  // "xx" in /comp
    t.le32(3).uleb(1).put(std::vector<u8>(16, 0xbb));  // "x.h" in sub
    t.le32(0).uleb(7).put(std::vector<u8>(16, 0xcc));  // a directory that is not there
    LineParams p;
    p.version = 5;
    p.tables = t.bytes;
    std::vector<u8> program = cat({
        setAddress(0x3000),
        op(lns::copy),  // file 1 by default: x.h
        advanceRow(p, 2, 1),
        op(lns::set_file, uleb(0)),
        op(lns::copy),  // file 0 exists in DWARF 5
        advanceRow(p, 2, 1),
        op(lns::set_file, uleb(2)),
        op(lns::copy),
        op(lns::advance_pc, uleb(2)),
        endSequence(),
    });
    std::vector<u8> line = lineUnit(p, program);
    dwarf::Sections sections;
    sections.line = bytesOf(line);
    sections.line_str = bytesOf(line_str);
    sections.str = bytesOf(str);
    // "sub" is relative and joins onto "/cu", while "/comp" is absolute and replaces it. With
    // directory 7 missing, the file name is left out too and the compilation directory is all that
    // remains.
    check(sections, textBytes("/cu"),
          {
              {0x3000, true, 1, 0, "/cu/sub/x.h"},
              {0x3002, true, 2, 0, "/comp/xx"},
              {0x3004, true, 3, 0, "/cu"},
          });
}

// A column of each form ahead of the path: the reader must step over its
// value in the entry before the one it wants.
TEST(LineTable, Dwarf5EntryFormsAreSkippedBySize) {
    namespace form = dwarf::form;
    struct Column {
        u64 form;
        std::vector<u8> value;
    };
    std::vector<u8> strings = cstr("s");
    // Fixed-size values, a variable-length number (300 takes two bytes), a block with its length
    // in front, a terminated string, and two offsets that take 4 bytes because the unit is 32-bit
    // DWARF.
    const Column columns[] = {
        {form::data1, {1}},
        {form::data2, le(2, 2)},
        {form::data4, le(4, 4)},
        {form::data8, le(8, 8)},
        {form::data16, std::vector<u8>(16, 0x10)},
        {form::udata, uleb(300)},
        {form::block, cat({uleb(3), {1, 2, 3}})},
        {form::string, cstr("vendor")},
        {form::strp, le(0, 4)},
        {form::line_strp, le(0, 4)},
    };
    for (const Column& c : columns) {
        SCOPED_TRACE(c.form);
        ByteWriter t;
        t.byte(1).uleb(dwarf::lnct::path).uleb(form::string);
        t.uleb(1).str("/d");
        t.byte(3);
        t.uleb(0x2001).uleb(c.form);  // a vendor content type
        t.uleb(dwarf::lnct::path).uleb(form::string);
        t.uleb(dwarf::lnct::directory_index).uleb(form::data1);
        t.uleb(2);
        // The program never sets a file, so file 1 applies. Reaching "one.c" means stepping over
        // the extra value twice, once in each entry; a wrong size would put the path or directory
        // index out of place.
        t.put(c.value).str("zero.c").byte(0);
        t.put(c.value).str("one.c").byte(0);
        LineParams p;
        p.version = 5;
        p.tables = t.bytes;
        std::vector<u8> line = lineUnit(p, cat({setAddress(0x100), op(lns::copy),
                                                op(lns::advance_pc, uleb(1)), endSequence()}));
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        // Both string sections hold the same bytes, so offset 0 is valid for strp and line_strp
        // alike.
        sections.str = bytesOf(strings);
        sections.line_str = bytesOf(strings);
        check(sections, {}, {{0x100, true, 1, 0, "/d/one.c"}});
    }
}

TEST(LineTable, HeaderVariants) {
    {
        SCOPED_TRACE("an opcode beyond the standard ones, with two arguments");
        LineParams p;
        p.opcode_base = 14;
        // The thirteenth entry, for opcode 13. It tells the reader to skip two LEB128 numbers,
        // three bytes here, before the next opcode.
        p.lengths.push_back(2);
        p.tables = tablesV4({}, {{"a.c", 0}});
        std::vector<u8> line =
            lineUnit(p, cat({setAddress(0x4000), op(13, cat({uleb(300), uleb(5)})), op(lns::copy),
                             advanceRow(p, 3, 2), op(lns::advance_pc, uleb(1)), endSequence()}));
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        check(sections, {}, {{0x4000, true, 1, 0, "a.c"}, {0x4003, true, 3, 0, "a.c"}});
    }
    {
        SCOPED_TRACE("DWARF 2 with opcode base 10: opcodes from 10 on advance and add a row");
        LineParams p;
        p.version = 2;
        // Opcode 10 is now the first that moves both registers: its adjusted value 0 means address
        // + 0 and line + line_base. Lines therefore run 1 + 19 = 20, then 20 - 3 = 17.
        p.opcode_base = 10;
        p.line_base = -3;
        p.line_range = 12;
        // Nine entries, to match opcode base 10.
        p.lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1};
        p.tables = tablesV4({}, {{"a.c", 0}});
        std::vector<u8> line = lineUnit(p, cat({setAddress(0x5000), op(lns::advance_line, sleb(19)),
                                                op(10),               // line 20 - 3 at 0x5000
                                                advanceRow(p, 2, 1),  // 0x5002 line 18
                                                op(lns::advance_pc, uleb(2)), endSequence()}));
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        check(sections, {}, {{0x5000, true, 17, 0, "a.c"}, {0x5002, true, 18, 0, "a.c"}});
    }
    {
        SCOPED_TRACE("four-byte instructions");
        LineParams p;
        // Address advances are multiplied by 4: one step leads to 0x6004, 4 * 17 = 68 more to
        // 0x6048, and the last step to the end at 0x604c.
        p.min_inst = 4;
        p.tables = tablesV4({}, {{"a.c", 0}});
        std::vector<u8> line =
            lineUnit(p, cat({setAddress(0x6000), op(lns::copy), advanceRow(p, 1, 1),  // 0x6004
                             op(lns::const_add_pc),                                   // + 4 * 17
                             op(lns::copy), op(lns::advance_pc, uleb(1)), endSequence()}));
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        check(sections, {},
              {{0x6003, true, 1, 0, "a.c"},
               {0x6004, true, 2, 0, "a.c"},
               {0x6047, true, 2, 0, "a.c"},
               {0x6048, true, 2, 0, "a.c"},
               {0x604c, false}});
    }
    {
        SCOPED_TRACE("three operations per instruction");
        LineParams p;
        // Advances now count operations. From operation 0, adding 2 stays in the instruction at
        // 0x7000; adding 2 more makes 4, one whole instruction and operation 1 at 0x7001. The
        // final 3 keeps operation 1 and ends the sequence at 0x7002.
        p.max_ops = 3;
        p.tables = tablesV4({}, {{"a.c", 0}});
        std::vector<u8> line = lineUnit(p, cat({setAddress(0x7000), op(lns::copy),  // op 0
                                                advanceRow(p, 2, 1),  // 0x7000 op 2, line 2
                                                advanceRow(p, 2, 1),  // 0x7001 op 1, line 3
                                                op(lns::advance_pc, uleb(3)),  // 0x7002 op 1
                                                endSequence()}));
        dwarf::Sections sections;
        sections.line = bytesOf(line);
        check(sections, {},
              {{0x7000, true, 2, 0, "a.c"}, {0x7001, true, 3, 0, "a.c"}, {0x7002, false}});
    }
}

TEST(LineTable, BrokenHeadersGiveNothing) {
    std::vector<u8> program =
        cat({setAddress(0x100), op(lns::copy), op(lns::advance_pc, uleb(4)), endSequence()});
    LineParams good;
    good.tables = tablesV4({"d"}, {{"a.c", 1}});
    auto answers = [](const std::vector<u8>& unit) {
        dwarf::Sections sections;
        sections.line = bytesOf(unit);
        return dwarf::lookupLine(sections, 0, {}, 0x100).present;
    };
    // Shows that the unchanged unit answers, so that a failure below comes from the change made to
    // it.
    EXPECT_TRUE(answers(lineUnit(good, program)));

    struct HeaderCase {
        const char* what;
        std::function<void(LineParams&)> change;
    };
    // These changes precede assembly, so the length fields still match the contents. Line range 0
    // would be a divisor in the opcodes that advance by it, and opcode base 0 would make the count
    // of argument lengths negative. Dropping the last table byte makes the header end where the
    // end of the file list is due.
    const HeaderCase header_cases[] = {
        {"version 1", [](LineParams& p) { p.version = 1; }},
        {"version 6", [](LineParams& p) { p.version = 6; }},
        {"line range 0", [](LineParams& p) { p.line_range = 0; }},
        {"opcode base 0",
         [](LineParams& p) {
             p.opcode_base = 0;
             p.lengths.clear();
         }},
        {"file table without its end", [](LineParams& p) { p.tables.pop_back(); }},
    };
    for (const HeaderCase& c : header_cases) {
        LineParams p = good;
        c.change(p);
        EXPECT_FALSE(answers(lineUnit(p, program))) << c.what;
    }

    struct ByteCase {
        const char* what;
        std::function<void(std::vector<u8>&)> change;
    };
    // These edit finished bytes, so the lengths no longer fit. The unit is 56 bytes long with 52
    // in its length field; one more points past the section. The header length is 29, and 0xff
    // exceeds the whole unit. The reserved value is 0xfffffff0, not the 0xffffffff that introduces
    // 64-bit DWARF.
    const ByteCase byte_cases[] = {
        {"unit longer than the section", [](std::vector<u8>& unit) { unit[0] += 1; }},
        {"header longer than the unit", [](std::vector<u8>& unit) { unit[6] = 0xff; }},
        {"reserved unit length",
         [](std::vector<u8>& unit) {
             unit[0] = 0xf0;
             unit[1] = unit[2] = unit[3] = 0xff;
         }},
        {"set_address of three bytes",
         [](std::vector<u8>& unit) {
             for (size_t i = 0; i + 2 < unit.size(); ++i) {
                 if (unit[i] == 0 && unit[i + 1] == 9 && unit[i + 2] == lne::set_address) {
                     // Length 4 leaves three bytes for the address after the opcode.
                     unit[i + 1] = 4;
                     return;
                 }
             }
         }},
        {"extended opcode longer than the unit",
         [](std::vector<u8>& unit) {
             for (size_t i = 0; i + 2 < unit.size(); ++i) {
                 if (unit[i] == 0 && unit[i + 1] == 9 && unit[i + 2] == lne::set_address) {
                     // Claims 127 bytes where 15 are left in the unit.
                     unit[i + 1] = 0x7f;
                     return;
                 }
             }
         }},
    };
    for (const ByteCase& c : byte_cases) {
        std::vector<u8> unit = lineUnit(good, program);
        c.change(unit);
        EXPECT_FALSE(answers(unit)) << c.what;
    }
}

TEST(LineTable, AnyProgramWalksAllUnits) {
    LineParams p;
    p.tables = tablesV4({}, {{"first.c", 0}});
    std::vector<u8> first = lineUnit(
        p, cat({setAddress(0x100), op(lns::copy), op(lns::advance_pc, uleb(4)), endSequence()}));
    p.tables = tablesV4({}, {{"second.c", 0}});
    std::vector<u8> second = lineUnit(
        p, cat({setAddress(0x200), op(lns::copy), op(lns::advance_pc, uleb(4)), endSequence()}));
    // The second unit starts right after the first, so a reader reaches it by adding the first
    // one's length. Address 0x202 lies in the second unit's range, 0x200 to 0x203, and 0x300 in
    // neither.
    std::vector<u8> both = cat({first, second});
    dwarf::Sections sections;
    sections.line = bytesOf(both);
    Optional<dwarf::SourceLocation> loc = dwarf::lookupLineInAnyProgram(sections, 0x202);
    ASSERT_TRUE(loc.present);
    EXPECT_EQ(text(loc.value.file_name), "second.c");
    EXPECT_FALSE(dwarf::lookupLineInAnyProgram(sections, 0x300).present);
}

}  // namespace
}  // namespace symbolize_test
