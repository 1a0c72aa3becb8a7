// The call-frame instruction interpreter: the row in effect at an address.
#include <gtest/gtest.h>

#include <vector>

#include "debug/unwind/cfa_program.hpp"
#include "debug/unwind/constants.hpp"
#include "debug/unwind/find_fde.hpp"
#include "support.hpp"

namespace {

using unwind::RuleKind;
using unwind_test::FrameBuilder;
namespace reg = unwind::reg;

// Every FDE here starts at this address. With a length of 0x100 it covers 0x1000 up to and
// including 0x10ff.
constexpr u64 begin = 0x1000;

// The FDE of a CIE with `cie_program` and an FDE with `program`, starting at
// `begin` and 0x100 long.
struct Table {
    // Kept as a member so that the section's bytes last as long as the FDE scanned out of them,
    // since rowAt runs after the constructor has returned.
    FrameBuilder builder{unwind::SectionKind::eh_frame};
    unwind::Fde fde;

    Table(const std::vector<u8>& cie_program, const std::vector<u8>& program,
          u64 code_alignment = 1) {
        // The -8 is the factor for register save offsets, so an operand of 2 in a program means
        // CFA-16. The udata8 encoding makes the operand of set_loc a full eight-byte address.
        size_t cie = builder.cie("zR", {unwind::eh_pe::udata8}, cie_program, 1, -8, code_alignment);
        builder.fde(cie, begin, 0x100, program);
        builder.terminator();
        // A constructor cannot use gtest's ASSERT macros, which return from the function. A failed
        // scan is therefore recorded here while the test carries on.
        EXPECT_TRUE(unwind::scanForFde(builder.section(), begin, &fde));
    }
    bool rowAt(u64 pc, unwind::Row* row) const { return unwind::rowAt(fde, pc, row); }
};

// The state just after a call instruction: 0x0c sets the CFA to rsp+8, and 0x90 0x01 saves column
// 16, the return address, at 1 * -8 from it, CFA-8.
const std::vector<u8> entry_rules = {0x0c, 0x07, 0x08, 0x90, 0x01};

// The row expected at one address. With an unspecified rbp rule the offset is still compared, and
// must be 0.
struct RowCase {
    u64 pc;
    u8 cfa_reg;
    i64 cfa_offset;
    RuleKind rbp;
    i64 rbp_offset;
};

// A function as GCC lays out its frame-pointer prologue and an epilogue in
// the middle, bracketed by remember_state and restore_state.
TEST(CfaProgram, RowsOfAPrologueAndEpilogue) {
    // A change takes effect at the address the preceding advance reaches: 0x1000+1 = 0x1001, +3 =
    // 0x1004, +0x30 = 0x1034, +1 = 0x1035. The row remembered at 0x1034 is still rbp+16 with rbp
    // saved at CFA-16, because remember_state comes before the epilogue's changes. Restoring rbp
    // returns it to the CIE's rule, and entry_rules gives it none.
    const std::vector<u8> program = {
        0x41,              // advance 1
        0x0e, 0x10,        // def_cfa_offset 16
        0x86, 0x02,        // offset rbp, CFA-16
        0x43,              // advance 3
        0x0d, 0x06,        // def_cfa_register rbp
        0x02, 0x30,        // advance_loc1 0x30
        0x0a,              // remember_state
        0x0c, 0x07, 0x08,  // def_cfa rsp+8
        0xc6,              // restore rbp
        0x41,              // advance 1
        0x0b,              // restore_state
    };
    Table table(entry_rules, program);
    // Where a row ends, its last address is paired with the first of the next, as with 0x1003 and
    // 0x1004, so an advance applied one byte early or late shows up. 0x10ff is the last address
    // the FDE covers.
    const RowCase cases[] = {
        {0x1000, reg::rsp, 8, RuleKind::unspecified, 0},
        {0x1001, reg::rsp, 16, RuleKind::offset, -16},
        {0x1003, reg::rsp, 16, RuleKind::offset, -16},
        {0x1004, reg::rbp, 16, RuleKind::offset, -16},
        {0x1033, reg::rbp, 16, RuleKind::offset, -16},
        {0x1034, reg::rsp, 8, RuleKind::unspecified, 0},
        {0x1035, reg::rbp, 16, RuleKind::offset, -16},
        {0x10ff, reg::rbp, 16, RuleKind::offset, -16},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pc);
        unwind::Row row;
        ASSERT_TRUE(table.rowAt(c.pc, &row));
        EXPECT_FALSE(row.cfa.is_expression);
        EXPECT_EQ(row.cfa.reg, c.cfa_reg);
        EXPECT_EQ(row.cfa.offset, c.cfa_offset);
        EXPECT_EQ(row.rules[reg::rbp].kind, c.rbp);
        EXPECT_EQ(row.rules[reg::rbp].offset, c.rbp_offset);
        // The FDE's program never mentions the return address, so the CIE's rule for it has to
        // hold in all of the rows, also after restore_state.
        EXPECT_EQ(row.rules[reg::rip].kind, RuleKind::offset);
        EXPECT_EQ(row.rules[reg::rip].offset, -8);
    }
    unwind::Row row;
    // The range is half open: 0x1100 is already outside, and an address on either side yields no
    // row rather than the nearest one.
    EXPECT_FALSE(table.rowAt(begin + 0x100, &row));
    EXPECT_FALSE(table.rowAt(begin - 1, &row));
}

TEST(CfaProgram, EveryKindOfRule) {
    // Nothing here advances, so every instruction applies at `begin` and a single row shows all
    // the results.
    const std::vector<u8> program = {
        0x05, 0x03, 0x02,              // offset_extended rbx, 2 * -8
        0x11, 0x0c, 0x7d,              // offset_extended_sf r12, -3 * -8
        0x14, 0x0d, 0x01,              // val_offset r13, 1 * -8
        0x15, 0x0e, 0x7e,              // val_offset_sf r14, -2 * -8
        0x09, 0x0f, 0x03,              // register r15 = rbx
        0x07, 0x00,                    // undefined rax
        0x08, 0x01,                    // same_value rdx
        0x10, 0x02, 0x02, 0x38, 0x1c,  // expression rcx: CFA 8 minus
        0x16, 0x04, 0x01, 0x96,        // val_expression rsi: nop
        0x2e, 0x20,                    // GNU_args_size 32: no effect
        0x2f, 0x05, 0x01,              // GNU_negative_offset_extended rdi, -(1 * -8)
        0x8b, 0x01,                    // offset r11 (a tracked register above r8)
        0x91, 0x01,                    // offset column 17: not tracked, ignored
        0x12, 0x06, 0x7e,              // def_cfa_sf rbp, -2 * -8
        0x13, 0x7d,                    // def_cfa_offset_sf -3 * -8
    };
    Table table(entry_rules, program);
    unwind::Row row;
    ASSERT_TRUE(table.rowAt(begin, &row));
    // Rules are indexed by DWARF register number, which is not the order of the machine encoding:
    // rax is 0, rdx 1, rcx 2, rbx 3, rsi 4, rdi 5.
    const unwind::Rule* r = row.rules;
    EXPECT_EQ(r[reg::rbx].kind, RuleKind::offset);
    EXPECT_EQ(r[reg::rbx].offset, -16);
    EXPECT_EQ(r[12].kind, RuleKind::offset);
    // The signed forms factor a negative operand into a positive offset: -3 * -8 = 24, which lies
    // above the CFA.
    EXPECT_EQ(r[12].offset, 24);
    EXPECT_EQ(r[13].kind, RuleKind::val_offset);
    EXPECT_EQ(r[13].offset, -8);
    EXPECT_EQ(r[14].kind, RuleKind::val_offset);
    EXPECT_EQ(r[14].offset, 16);
    EXPECT_EQ(r[15].kind, RuleKind::in_register);
    EXPECT_EQ(r[15].reg, reg::rbx);
    EXPECT_EQ(r[reg::rax].kind, RuleKind::undefined);
    EXPECT_EQ(r[reg::rdx].kind, RuleKind::same_value);
    EXPECT_EQ(r[reg::rcx].kind, RuleKind::expression);
    // Only the two expression bytes are kept; the length byte in front of them is not part of the
    // slice.
    EXPECT_EQ(r[reg::rcx].expression.len, 2u);
    EXPECT_EQ(r[reg::rsi].kind, RuleKind::val_expression);
    EXPECT_EQ(r[reg::rdi].kind, RuleKind::offset);
    EXPECT_EQ(r[reg::rdi].offset, 8);
    EXPECT_EQ(r[11].kind, RuleKind::offset);
    EXPECT_EQ(row.cfa.reg, reg::rbp);
    // def_cfa_sf first set rbp + 16; def_cfa_offset_sf then replaced only the offset, -3 * -8 =
    // 24, and left the register alone.
    EXPECT_EQ(row.cfa.offset, 24);
}

TEST(CfaProgram, AdvancesScaleByTheCodeAlignment) {
    // The advances lead to 0x1004, 0x100c and 0x1010. The set_loc operand is an absolute address
    // and is not scaled, and neither are the def_cfa_offset operands.
    const std::vector<u8> program = {
        0x41,                                      // advance 1 * 4
        0x0e, 0x10,                                // def_cfa_offset 16
        0x03, 0x02, 0x00,                          // advance_loc2 2 * 4
        0x0e, 0x18,                                // def_cfa_offset 24
        0x04, 0x01, 0x00, 0x00, 0x00,              // advance_loc4 1 * 4
        0x0e, 0x20,                                // def_cfa_offset 32
        0x01, 0x40, 0x10, 0,    0,    0, 0, 0, 0,  // set_loc 0x1040
        0x0e, 0x28,                                // def_cfa_offset 40
    };
    Table table(entry_rules, program, 4);
    // The last address before a change and the first one after it, for example 0x100b still at 16
    // and 0x100c at 24.
    const std::pair<u64, i64> cases[] = {{0x1003, 8},  {0x1004, 16}, {0x100b, 16}, {0x100c, 24},
                                         {0x1010, 32}, {0x103f, 32}, {0x1040, 40}};
    for (auto [pc, offset] : cases) {
        unwind::Row row;
        ASSERT_TRUE(table.rowAt(pc, &row));
        EXPECT_EQ(row.cfa.offset, offset) << std::hex << pc;
    }
}

TEST(CfaProgram, RestoreGoesBackToTheCieRules) {
    // The CIE saves rbx; the FDE moves it, then restores it.
    std::vector<u8> cie_program = entry_rules;
    cie_program.insert(cie_program.end(), {0x83, 0x02});  // offset rbx, CFA-16
    // Step by step: offset rbx CFA-32, advance, restore_extended rbx, advance, offset rbx CFA-48,
    // advance, restore rbx, advance, same_value rbx. Both the long and the short form of restore
    // must give back CFA-16.
    Table table(cie_program,
                {0x83, 0x04, 0x41, 0x06, 0x03, 0x41, 0x83, 0x06, 0x41, 0xc3, 0x41, 0x08, 0x03});
    const std::pair<u64, i64> offsets[] = {{0, -32}, {1, -16}, {2, -48}, {3, -16}};
    for (auto [at, offset] : offsets) {
        unwind::Row row;
        ASSERT_TRUE(table.rowAt(begin + at, &row));
        EXPECT_EQ(row.rules[reg::rbx].kind, RuleKind::offset);
        EXPECT_EQ(row.rules[reg::rbx].offset, offset) << at;
    }
    unwind::Row row;
    // Checked apart from the loop, which expects an offset rule at each address.
    ASSERT_TRUE(table.rowAt(begin + 4, &row));
    EXPECT_EQ(row.rules[reg::rbx].kind, RuleKind::same_value);
}

TEST(CfaProgram, CfaByExpression) {
    // def_cfa_expression: rsp + 16, deref.
    Table table(entry_rules, {0x0f, 0x03, 0x77, 0x10, 0x06});
    unwind::Row row;
    // rowAt is given no register values, so it only records the expression; evaluating it is a
    // separate step.
    ASSERT_TRUE(table.rowAt(begin, &row));
    EXPECT_TRUE(row.cfa.is_expression);
    EXPECT_EQ(row.cfa.expression.len, 3u);
    // After it, only a whole new rule can change the CFA.
    Table offset_after(entry_rules, {0x0f, 0x01, 0x96, 0x0e, 0x10});
    // def_cfa_offset changes one half of a register-and-offset pair, and an expression has no such
    // pair, so the whole row is refused. The same goes for def_cfa_register below.
    EXPECT_FALSE(offset_after.rowAt(begin, &row));
    Table register_after(entry_rules, {0x0f, 0x01, 0x96, 0x0d, 0x06});
    EXPECT_FALSE(register_after.rowAt(begin, &row));
    // def_cfa supplies both register and offset, here rbp+16, and so may replace the expression.
    Table replaced(entry_rules, {0x0f, 0x01, 0x96, 0x0c, 0x06, 0x10});
    ASSERT_TRUE(replaced.rowAt(begin, &row));
    EXPECT_FALSE(row.cfa.is_expression);
}

TEST(CfaProgram, RememberedRowsNestToAFixedDepth) {
    // Exactly as many saves as are allowed, then as many restores, so the last restore finds the
    // first saved row.
    std::vector<u8> nested(unwind::max_remembered_rows, 0x0a);
    nested.insert(nested.end(), unwind::max_remembered_rows, 0x0b);
    unwind::Row row;
    EXPECT_TRUE(Table(entry_rules, nested).rowAt(begin, &row));

    // One save too many. No restore follows, so it is the remember_state itself that has to fail.
    std::vector<u8> too_deep(unwind::max_remembered_rows + 1, 0x0a);
    EXPECT_FALSE(Table(entry_rules, too_deep).rowAt(begin, &row));
}

TEST(CfaProgram, MalformedProgramsAreRejected) {
    // The ten-byte CFA offset is 2^64-1, which fits u64 but not a signed offset. The factored
    // offset is 2^63-1, which fits until it is multiplied by -8. Column 0x11 is refused as the
    // CFA's base, although a save rule for that column is merely ignored in EveryKindOfRule.
    const std::pair<const char*, std::vector<u8>> cases[] = {
        {"restore_state with nothing remembered", {0x0b}},
        {"unknown opcode", {0x1c}},
        {"user opcode", {0x3f}},
        {"CFA in an untracked register", {0x0c, 0x11, 0x08}},
        {"CFA offset beyond 63 bits",
         {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"operand cut short", {0x0e, 0x80}},
        {"expression longer than the program", {0x10, 0x03, 0x05, 0x96}},
        {"factored offset overflows", {0x83, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto& [name, program] : cases) {
        unwind::Row row;
        // The constructor still expects the scan to find the FDE, so the refusal must come from
        // running the program and not from parsing its header.
        EXPECT_FALSE(Table(entry_rules, program).rowAt(begin, &row)) << name;
    }
}

}  // namespace
