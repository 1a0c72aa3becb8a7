// Malformed call-frame information and corrupt stacks end the walk, never the
// process. The buffers are exactly as long as their bytes, so that the
// address sanitizer of the checked build sees any read past them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "chains.hpp"
#include "debug/unwind/capture.hpp"
#include "debug/unwind/cfa_program.hpp"
#include "debug/unwind/constants.hpp"
#include "debug/unwind/find_fde.hpp"
#include "debug/unwind/ucontext.hpp"
#include "linux/restorer.hpp"
#include "support.hpp"

namespace {

using unwind::SectionKind;
using unwind_test::FrameBuilder;

// Every FDE that `section` yields for `pc`, run to `pc`: neither may crash.
void lookUp(const unwind::FrameSection& section, u64 pc) {
    unwind::Fde fde;
    // Whether an FDE is found goes unchecked. The test on the result keeps rowAt from running on
    // an FDE that the scan did not fill in.
    if (unwind::scanForFde(section, pc, &fde)) {
        unwind::Row row;
        (void)unwind::rowAt(fde, pc, &row);
    }
}

// The section points into the vector and copies nothing, so `bytes` must outlive it and must not
// be resized meanwhile.
unwind::FrameSection sectionOf(const std::vector<u8>& bytes, SectionKind kind) {
    return {.bytes = {bytes.data(), bytes.size()}, .kind = kind};
}

// Lowest byte first, as x86-64 stores it: le32(0x100) gives 00 01 00 00.
std::vector<u8> le32(u32 v) {
    return {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
}

TEST(Malformed, RecordsByHand) {
    auto concat = [](std::initializer_list<std::vector<u8>> parts) {
        std::vector<u8> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A record's length does not count its own four bytes: a length of 2 leaves two bytes where a
    // four-byte id is due. The length 0xffffffff announces a 64-bit length in the next eight
    // bytes.
    const std::pair<const char*, std::vector<u8>> cases[] = {
        {"empty", {}},
        {"a length cut short", {0x10, 0x00}},
        {"a length past the end", concat({le32(0x100), le32(0)})},
        {"a 64-bit length past the end",
         concat({le32(0xffffffff), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}})},
        {"a length too short for its id", {0x02, 0, 0, 0, 0, 0}},
        {"an FDE whose CIE lies before the section",
         concat({le32(12), le32(0x1000), le32(0), le32(0)})},
        {"an FDE that names itself as its CIE", concat({le32(12), le32(0), le32(0), le32(0)})},
        {"an FDE that names the one before",
         concat({le32(4), le32(4), le32(12), le32(8), le32(0), le32(0)})},
        {"a CIE without its augmentation's end", concat({le32(6), le32(0), {1, 'z', 'R'}})},
        {"all ones", std::vector<u8>(64, 0xff)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The same bytes mean different things in the two kinds. An id of 0 marks a CIE in
        // .eh_frame, but in .debug_frame it is the offset of the FDE's CIE, here the record
        // itself.
        for (SectionKind kind : {SectionKind::eh_frame, SectionKind::debug_frame}) {
            unwind::Fde fde;
            EXPECT_FALSE(unwind::scanForFde(sectionOf(bytes, kind), 0, &fde));
        }
    }
}

TEST(Malformed, RandomBytes) {
    // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937_64 random(1);
    for (int round = 0; round < 2000; ++round) {
        std::vector<u8> bytes(random() % 96);
        for (u8& b : bytes) b = static_cast<u8>(random());
        // Small lengths and zero ids make records that parse some way in.
        if (bytes.size() >= 8 && round % 2 == 0) {
            // The length leaves out its own four bytes, so the first record ends exactly at the
            // buffer's end: 40 bytes get a length of 36. Sizes stay below 96, so one byte holds it
            // and the three above are zero.
            bytes[0] = static_cast<u8>(bytes.size() - 4);
            bytes[1] = bytes[2] = bytes[3] = 0;
            // Every fourth round has a zero id, which makes the first record a CIE in .eh_frame.
            // The other even rounds keep a random id.
            if (round % 4 == 0) bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;
        }
        for (SectionKind kind : {SectionKind::eh_frame, SectionKind::debug_frame}) {
            lookUp(sectionOf(bytes, kind), random() % 0x10000);
        }
    }
}

// The first records of the executable's own .eh_frame, copied.
std::vector<u8> realRecords(size_t at_most) {
    const unwind::Module& module = unwind_test::executableModule();
    unwind::FrameSection section{.bytes = module.eh_frame};
    size_t offset = 0;
    // The limit is tested before a record is read, so the last one may reach past `at_most`. The
    // copy thus ends at a record's end and not inside one.
    while (offset < at_most) {
        unwind::Record record;
        // Leaving before `offset` moves keeps the terminator out of the copy.
        if (!unwind::readRecord(section, offset, &record) || record.terminator) break;
        offset = record.end;
    }
    return std::vector<u8>(module.eh_frame.ptr, module.eh_frame.ptr + offset);
}

// The start of every FDE of `bytes`.
std::vector<u64> fdeStarts(const std::vector<u8>& bytes) {
    std::vector<u64> starts;
    // With pc-relative encoding the starts depend on where the bytes lie in memory. They hold for
    // this very buffer, and a copy elsewhere needs its own call.
    unwind::FrameSection section = sectionOf(bytes, SectionKind::eh_frame);
    size_t offset = 0;
    while (offset < bytes.size()) {
        unwind::Record record;
        if (!unwind::readRecord(section, offset, &record) || record.terminator) break;
        unwind::Fde fde;
        // An FDE that does not parse is passed over and the walk goes on, since the record's end
        // is already known. A record that cannot be read ends the walk.
        if (!record.is_cie && unwind::parseFde(section, record, &fde)) {
            starts.push_back(fde.pc_begin);
        }
        offset = record.end;
    }
    return starts;
}

TEST(Malformed, DamagedCopiesOfRealRecords) {
    const std::vector<u8> pristine = realRecords(4096);
    ASSERT_GT(pristine.size(), 256u);
    std::mt19937_64 random(2);

    // Cut at every length.
    for (size_t cut = 0; cut < pristine.size(); cut += 3) {
        std::vector<u8> bytes(pristine.begin(), pristine.begin() + cut);
        std::vector<u64> starts = fdeStarts(bytes);
        // The last FDE that still parses lies nearest the cut, so the scan has to pass the records
        // before it. If none is left, address 0 is looked up.
        lookUp(sectionOf(bytes, SectionKind::eh_frame), starts.empty() ? 0 : starts.back() + 4);
    }
    // A few bytes changed at random.
    for (int round = 0; round < 300; ++round) {
        std::vector<u8> bytes = pristine;
        // Where the copy's pc-relative addresses point, before the damage.
        std::vector<u64> starts = fdeStarts(bytes);
        // Also guards the remainder by `starts.size()` below against a division by zero.
        ASSERT_FALSE(starts.empty());
        for (int i = 0, n = 1 + random() % 4; i < n; ++i) {
            // Written in place: the buffer does not move, so the starts taken above still match
            // the undamaged records.
            bytes[random() % bytes.size()] = static_cast<u8>(random());
        }
        for (int i = 0; i < 8; ++i) {
            lookUp(sectionOf(bytes, SectionKind::eh_frame),
                   starts[random() % starts.size()] + random() % 64);
        }
    }
}

// A module whose program headers lead to a header of garbage, or to a header
// whose table points outside .eh_frame.
TEST(Malformed, FrameTableHeader) {
    alignas(8) static u8 image[512];
    uintptr_t base = reinterpret_cast<uintptr_t>(image);
    // The addresses are those of `image` itself, because moduleOf gets a load offset of 0. The
    // second segment covers the first 64 of the 512 bytes that the first one loads.
    elf::Phdr phdrs[2] = {
        {.type = unwind::pt_load,
         .flags = unwind::pf_r,
         .offset = 0,
         .vaddr = base,
         .paddr = base,
         .filesz = sizeof image,
         .memsz = sizeof image,
         .align = 8},
        {.type = unwind::pt_gnu_eh_frame,
         .flags = unwind::pf_r,
         .offset = 0,
         .vaddr = base,
         .paddr = base,
         .filesz = 64,
         .memsz = 64,
         .align = 4},
    };
    std::mt19937_64 random(3);
    for (int round = 0; round < 500; ++round) {
        for (u8& b : image) b = static_cast<u8>(random());
        if (round % 2 == 0) {
            // A plausible header: version 1, pcrel|sdata4 .eh_frame pointer,
            // then a count and a table of datarel|sdata4 entries.
            const u8 head[] = {1, 0x1b, 0x03, 0x3b};
            std::memcpy(image, head, sizeof head);
            // Relative to the field itself at byte 4, so .eh_frame starts between bytes 96 and 159
            // of the image.
            i32 to_eh_frame = 128 - 4 + static_cast<i32>(random() % 64) - 32;
            std::memcpy(image + 4, &to_eh_frame, 4);
            // Entries take eight bytes from byte 12 on. Six fit into the header's 64 bytes, while
            // a count of 7 would need bytes up to 67.
            u32 count = static_cast<u32>(random() % 8);
            std::memcpy(image + 8, &count, 4);
        }
        unwind::Module module = unwind::moduleOf({phdrs, 2}, 0);
        unwind::Fde fde;
        // Even turns look up addresses from the image's start to 1023 bytes on, about half of them
        // past its end; odd turns look up small addresses.
        for (int i = 0; i < 4; ++i) {
            (void)unwind::findFde(module, random() % 1024 + (i % 2 == 0 ? base : 0), &fde);
        }
    }
    // The header must lie in a loaded segment.
    elf::Phdr outside[2] = {phdrs[0], phdrs[1]};
    // The first byte after the loaded segment, the nearest address that must be refused.
    outside[1].vaddr = base + sizeof image;
    unwind::Module module = unwind::moduleOf({outside, 2}, 0);
    EXPECT_EQ(module.eh_frame_hdr, 0u);
    EXPECT_TRUE(module.eh_frame.empty());
}

// Stacks of garbage between inaccessible pages, walked from contexts of
// garbage: every read must stay inside the bounds given.
TEST(Malformed, CorruptStacks) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The middle of the three pages is opened below. The outer two stay inaccessible, so a read
    // just past either end of the stack faults at once.
    void* mapping = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    u8* stack = static_cast<u8*>(mapping) + page;
    ASSERT_EQ(mprotect(stack, page, PROT_READ | PROT_WRITE), 0);
    uintptr_t low = reinterpret_cast<uintptr_t>(stack);
    u64* words = reinterpret_cast<u64*>(stack);
    const size_t count = page / 8;

    // Values that lead somewhere: into the stack, into code, or to zero.
    const std::vector<uintptr_t> code = {
        reinterpret_cast<uintptr_t>(&cfi_f1),     reinterpret_cast<uintptr_t>(&omit_fp_f1),
        reinterpret_cast<uintptr_t>(&fp_only_f1), reinterpret_cast<uintptr_t>(&linux::restoreRt),
        reinterpret_cast<uintptr_t>(&memcpy),     reinterpret_cast<uintptr_t>(&write)};
    std::mt19937_64 random(4);
    auto anyValue = [&]() -> u64 {
        switch (random() % 5) {
            case 0:
                // The remainder is taken before the mask, which gives an aligned word inside the
                // page, at most `page - 8` from its start.
                return low + (random() % page & ~u64{7});
            case 1:
                // From 32 bytes below the stack to 31 above it, at any alignment, to try both
                // bounds.
                return low + random() % (page + 64) - 32;
            case 2:
                return code[random() % code.size()] + random() % 96;
            case 3:
                return 0;
            default:
                return random();
        }
    };

    unwind::Options options = unwind_test::optionsFor(unwind_test::loadedModules());
    // The walk may read from `low` up to but not including `low + page`, which is exactly the
    // accessible page.
    options.stack = {low, low + page};
    for (int round = 0; round < 3000; ++round) {
        for (size_t i = 0; i < count; ++i) words[i] = anyValue();
        alignas(16) u8 context[256] = {};
        for (size_t i = 0; i < unwind::ucontext_greg_count; ++i) {
            u64 value = anyValue();
            std::memcpy(context + unwind::ucontext_gregs_offset + 8 * i, &value, 8);
        }
        // Slot 15 holds rsp. It is set after the loop, which fills that slot too, so that each
        // walk starts at an aligned word within the bounds.
        u64 rsp = low + (random() % page & ~u64{7});
        std::memcpy(context + unwind::ucontext_gregs_offset + 8 * 15, &rsp, 8);

        usize frames[unwind::max_frames];
        usize captured = unwind::captureFromContext(context, {frames, unwind::max_frames}, options);
        // The context's own instruction counts as a frame, so even a walk that ends at once yields
        // one.
        ASSERT_GE(captured, 1u);
        ASSERT_LE(captured, unwind::max_frames);
    }
    munmap(mapping, 3 * page);
}

}  // namespace
