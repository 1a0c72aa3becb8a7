// CIEs and FDEs of .eh_frame and .debug_frame, and finding the FDE of an
// address by the header's table and by a scan.
#include <gtest/gtest.h>

#include <vector>

#include "debug/unwind/Module.hpp"
#include "debug/unwind/cfa_program.hpp"
#include "debug/unwind/constants.hpp"
#include "debug/unwind/find_fde.hpp"
#include "debug/unwind/records.hpp"
#include "support.hpp"

namespace {

using unwind::Cie;
using unwind::Fde;
using unwind::SectionKind;
using unwind_test::FrameBuilder;
namespace pe = unwind::eh_pe;

// def_cfa rsp+8; the return address at CFA-8: what every x86-64 CIE says.
const std::vector<u8> entry_rules = {0x0c, 0x07, 0x08, 0x90, 0x01};

bool parseCieAt(const FrameBuilder& b, size_t offset, Cie* cie) {
    return unwind::parseCie(b.section(), offset, cie);
}

struct AugmentationCase {
    const char* augmentation;
    std::vector<u8> data;
    u8 version;
    bool ok;
    u8 pointer_encoding;
    bool signal_frame;
};

TEST(Records, CieAugmentations) {
    const AugmentationCase cases[] = {
        {"", {}, 1, true, pe::absptr, false},
        {"zR", {pe::pcrel | pe::sdata4}, 1, true, pe::pcrel | pe::sdata4, false},
        // Personality (indirect pc-relative, 4 bytes), LSDA encoding, then R.
        {"zPLR", {0x9b, 1, 2, 3, 4, 0x1b, 0x03}, 1, true, pe::udata4, false},
        {"zPR", {pe::udata8, 1, 2, 3, 4, 5, 6, 7, 8, 0x1b}, 1, true, 0x1b, false},
        {"zRS", {pe::udata4}, 1, true, pe::udata4, true},
        {"zSR", {pe::udata4}, 3, true, pe::udata4, true},
        // An unknown letter after 'z': its data is skipped by the length.
        {"zRX", {pe::udata4, 0xaa, 0xbb}, 1, true, pe::udata4, false},
        // Without 'z' an unknown augmentation cannot be passed over.
        {"X", {}, 1, false, 0, false},
        // Data shorter than its letters say.
        {"zPR", {pe::udata8, 1, 2}, 1, false, 0, false},
        {"zR", {}, 2, false, 0, false},
        {"zR", {pe::udata4}, 4, false, 0, false},
    };
    for (const AugmentationCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.augmentation << "\" version " << int(c.version));
        FrameBuilder b(SectionKind::eh_frame);
        size_t offset = b.cie(c.augmentation, c.data, entry_rules, c.version, -8);
        Cie cie;
        ASSERT_EQ(parseCieAt(b, offset, &cie), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(cie.pointer_encoding, c.pointer_encoding);
        EXPECT_EQ(cie.signal_frame, c.signal_frame);
        EXPECT_EQ(cie.code_alignment, 1u);
        EXPECT_EQ(cie.data_alignment, -8);
        EXPECT_EQ(cie.return_column, 16u);
        EXPECT_EQ(cie.instructions.len, entry_rules.size());
    }
}

TEST(Records, FdeNamesItsCieAndSkipsItsAugmentationData) {
    FrameBuilder b(SectionKind::eh_frame);
    size_t plain = b.cie("", {}, entry_rules);
    size_t augmented = b.cie("zLR", {pe::udata4, pe::udata8}, entry_rules);
    size_t first = b.fde(plain, 0x1000, 0x20, {0x41}, std::nullopt);
    // Four bytes of LSDA pointer before the instructions.
    size_t second = b.fde(augmented, 0x2000, 0x10, {0x42, 0x43}, std::vector<u8>{1, 2, 3, 4});
    b.terminator();

    unwind::Record record;
    Fde fde;
    ASSERT_TRUE(unwind::readRecord(b.section(), first, &record));
    EXPECT_FALSE(record.is_cie);
    EXPECT_EQ(record.cie_offset, plain);
    ASSERT_TRUE(unwind::parseFde(b.section(), record, &fde));
    EXPECT_EQ(fde.pc_begin, 0x1000u);
    EXPECT_EQ(fde.pc_end, 0x1020u);
    EXPECT_EQ(fde.instructions.len, 1u);

    ASSERT_TRUE(unwind::readRecord(b.section(), second, &record));
    ASSERT_TRUE(unwind::parseFde(b.section(), record, &fde));
    EXPECT_EQ(fde.pc_begin, 0x2000u);
    EXPECT_EQ(fde.pc_end, 0x2010u);
    ASSERT_EQ(fde.instructions.len, 2u);
    EXPECT_EQ(fde.instructions.ptr[0], 0x42);

    // A CIE is not an FDE, nor the other way round.
    ASSERT_TRUE(unwind::readRecord(b.section(), plain, &record));
    EXPECT_FALSE(unwind::parseFde(b.section(), record, &fde));
    Cie cie;
    EXPECT_FALSE(parseCieAt(b, first, &cie));
}

TEST(Records, ScanFindsTheFdeThatCoversAnAddress) {
    FrameBuilder b(SectionKind::eh_frame);
    size_t cie = b.cie("zR", {pe::udata8}, entry_rules);
    b.fde(cie, 0x1000, 0x100, {});
    size_t other_cie = b.cie("zR", {pe::udata4}, entry_rules);
    b.fde(other_cie, 0x3000, 0x80, {}, std::vector<u8>{}, 4);
    b.fde(cie, 0x1100, 0x10, {});
    b.terminator();
    // A record after the terminator is never reached.
    b.fde(cie, 0x5000, 0x10, {});

    const std::pair<u64, u64> found[] = {
        {0x1000, 0x1000}, {0x10ff, 0x1000}, {0x1100, 0x1100}, {0x3040, 0x3000}};
    for (auto [pc, begin] : found) {
        Fde fde;
        ASSERT_TRUE(unwind::scanForFde(b.section(), pc, &fde)) << std::hex << pc;
        EXPECT_EQ(fde.pc_begin, begin);
    }
    for (u64 pc : {0x0fffull, 0x1110ull, 0x3080ull, 0x5000ull}) {
        Fde fde;
        EXPECT_FALSE(unwind::scanForFde(b.section(), pc, &fde)) << std::hex << pc;
    }
}

// The header's table, in the usual datarel|sdata4 encoding and in udata8.
TEST(Records, TableLookup) {
    for (u8 encoding : {u8(pe::datarel | pe::sdata4), u8(pe::udata8)}) {
        SCOPED_TRACE(int(encoding));
        FrameBuilder b(SectionKind::eh_frame);
        // Addresses near the section, so that datarel values fit 32 bits.
        u64 base = reinterpret_cast<uintptr_t>(b.data());
        u64 hdr = base;
        size_t cie = b.cie("zR", {pe::udata8}, entry_rules);
        std::vector<std::pair<u64, size_t>> entries;
        for (u64 i = 0; i < 5; ++i) {
            u64 begin = base + 0x100000 + i * 0x100;
            // Every other function leaves a gap after it.
            entries.push_back({begin, b.fde(cie, begin, i % 2 == 0 ? 0x100 : 0x80, {})});
        }
        b.terminator();

        FrameBuilder table(SectionKind::eh_frame);
        size_t size = encoding == pe::udata8 ? 8 : 4;
        auto put = [&](u64 value) {
            u64 encoded = encoding == pe::udata8 ? value : value - hdr;
            for (size_t i = 0; i < size; ++i) table.bytes().push_back(u8(encoded >> (8 * i)));
        };
        for (auto [begin, offset] : entries) {
            put(begin);
            put(base + offset);
        }
        unwind::Module module{.eh_frame_hdr = hdr,
                              .eh_frame = unwind_test::bytesOf(b.bytes()),
                              .table = unwind_test::bytesOf(table.bytes()),
                              .table_count = entries.size(),
                              .table_encoding = encoding};

        for (size_t i = 0; i < entries.size(); ++i) {
            u64 begin = entries[i].first;
            Fde fde;
            ASSERT_TRUE(unwind::findFde(module, begin, &fde));
            EXPECT_EQ(fde.pc_begin, begin);
            ASSERT_TRUE(unwind::findFde(module, begin + 0x7f, &fde));
            EXPECT_EQ(fde.pc_begin, begin);
            // The gap after a short function belongs to no FDE.
            EXPECT_EQ(unwind::findFde(module, begin + 0x80, &fde), i % 2 == 0);
        }
        Fde fde;
        EXPECT_FALSE(unwind::findFde(module, entries.front().first - 1, &fde));
        EXPECT_FALSE(unwind::findFde(module, entries.back().first + 0x100, &fde));

        // A table that claims more entries than it holds is not read.
        module.table_count = entries.size() + 1;
        EXPECT_FALSE(unwind::findFde(module, entries.front().first, &fde));
    }
}

struct DebugFrameCase {
    u8 version;
    u8 address_size;
    bool ok;
};

TEST(Records, DebugFrame) {
    const DebugFrameCase cases[] = {
        {1, 8, true}, {3, 8, true}, {4, 8, true}, {4, 4, true}, {4, 3, false}, {2, 8, false},
    };
    const u64 load_offset = 0x400000;
    for (const DebugFrameCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "version " << int(c.version) << ", address size " << int(c.address_size));
        FrameBuilder b(SectionKind::debug_frame);
        b.cie("", {}, entry_rules, 1);  // a CIE no FDE uses
        size_t cie = b.cie("", {}, entry_rules, c.version, -8, 1, c.address_size);
        // After the first instruction the CFA is 16 above rsp.
        b.fde(cie, 0x1000, 0x40, {0x41, 0x0e, 0x10}, std::nullopt,
              c.address_size == 4 || c.address_size == 3 ? c.address_size : 8);
        unwind::Module module{.load_offset = load_offset,
                              .debug_frame = unwind_test::bytesOf(b.bytes())};
        Fde fde;
        ASSERT_EQ(unwind::findFde(module, load_offset + 0x1004, &fde), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(fde.pc_begin, load_offset + 0x1000);
        EXPECT_EQ(fde.pc_end, load_offset + 0x1040);
        unwind::Row row;
        ASSERT_TRUE(unwind::rowAt(fde, load_offset + 0x1004, &row));
        EXPECT_EQ(row.cfa.reg, unwind::reg::rsp);
        EXPECT_EQ(row.cfa.offset, 16);
        EXPECT_EQ(row.rules[unwind::reg::rip].kind, unwind::RuleKind::offset);
        EXPECT_EQ(row.rules[unwind::reg::rip].offset, -8);
    }

    // A segment selector is not supported.
    FrameBuilder b(SectionKind::debug_frame);
    size_t cie = b.cie("", {}, entry_rules, 4);
    b.bytes()[cie + 4 + 4 + 1 + 1 + 1] = 8;  // segment_selector_size
    b.fde(cie, 0x1000, 0x40, {}, std::nullopt);
    unwind::Module module{.debug_frame = unwind_test::bytesOf(b.bytes())};
    Fde fde;
    EXPECT_FALSE(unwind::findFde(module, 0x1000, &fde));
}

// The executable's own .eh_frame_hdr, found from its program headers: every
// function of this file is in its table.
TEST(Records, ExecutableFrameTable) {
    const unwind::Module& module = unwind_test::executableModule();
    ASSERT_NE(module.eh_frame_hdr, 0u);
    ASSERT_FALSE(module.eh_frame.empty());
    EXPECT_EQ(module.table_encoding, pe::datarel | pe::sdata4);
    EXPECT_GT(module.table_count, 10u);

    u64 pc = reinterpret_cast<uintptr_t>(&parseCieAt);
    Fde fde;
    ASSERT_TRUE(unwind::findFde(module, pc, &fde));
    EXPECT_EQ(fde.pc_begin, pc);
    unwind::Row row;
    ASSERT_TRUE(unwind::rowAt(fde, pc, &row));
    EXPECT_EQ(row.cfa.reg, unwind::reg::rsp);
    EXPECT_EQ(row.cfa.offset, 8);

    // The same FDE by a scan of .eh_frame.
    unwind::Module scanned = module;
    scanned.table = {};
    scanned.table_count = 0;
    Fde by_scan;
    ASSERT_TRUE(unwind::findFde(scanned, pc, &by_scan));
    EXPECT_EQ(by_scan.pc_begin, fde.pc_begin);
    EXPECT_EQ(by_scan.pc_end, fde.pc_end);
}

// Code is what the executable segments hold, at their load addresses: the
// executable's own functions are, its data and the stack are not.
TEST(Records, CodeIsInTheExecutableSegments) {
    const unwind::Module& module = unwind_test::executableModule();
    EXPECT_TRUE(unwind::inCode(module, reinterpret_cast<uintptr_t>(&parseCieAt)));
    EXPECT_FALSE(unwind::inCode(module, reinterpret_cast<uintptr_t>(&entry_rules)));
    int local = 0;
    EXPECT_FALSE(unwind::inCode(module, reinterpret_cast<uintptr_t>(&local)));

    elf::Phdr phdrs[2] = {};
    phdrs[0].type = unwind::pt_load;
    phdrs[0].flags = unwind::pf_r | unwind::pf_x;
    phdrs[0].vaddr = 0x1000;
    phdrs[0].memsz = 0x100;
    phdrs[1] = phdrs[0];
    phdrs[1].flags = unwind::pf_r;
    phdrs[1].vaddr = 0x2000;
    unwind::Module made;
    made.phdrs = {phdrs, 2};
    made.load_offset = 0x10000;
    const struct {
        u64 address;
        bool code;
    } cases[] = {{0x11000, true}, {0x110ff, true},  {0x11100, false}, {0x10fff, false},
                 {0x1000, false}, {0x12000, false}, {0x120ff, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(unwind::inCode(made, c.address), c.code) << std::hex << c.address;
    }
}

}  // namespace
