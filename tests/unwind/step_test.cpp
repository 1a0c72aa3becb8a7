// One step of the walk on a stack laid out by hand: the rules of call-frame
// information, the signal restorer and the frame-pointer chain.
#include <gtest/gtest.h>

#include <vector>

#include "debug/unwind/constants.hpp"
#include "debug/unwind/step.hpp"
#include "support.hpp"

namespace {

using unwind::Frame;
using unwind::StepResult;
using unwind_test::FrameBuilder;
namespace reg = unwind::reg;

constexpr u64 begin = 0x1000;

struct Fixture {
    alignas(16) u64 stack[32] = {};
    FrameBuilder builder{unwind::SectionKind::eh_frame};
    std::vector<unwind::Module> modules;
    Frame frame;

    u64 at(size_t i) const { return reinterpret_cast<uintptr_t>(&stack[i]); }

    // A module whose one FDE covers [begin, begin + 0x100) by these rules.
    void rules(const std::string& augmentation, const std::vector<u8>& cie_program,
               const std::vector<u8>& program) {
        std::vector<u8> data = {unwind::eh_pe::udata8};
        size_t cie = builder.cie(augmentation, data, cie_program);
        builder.fde(cie, begin, 0x100, program);
        builder.terminator();
        modules.push_back(unwind::Module{.eh_frame = unwind_test::bytesOf(builder.bytes())});
    }

    StepResult step() {
        unwind::Walk walk{.modules = {modules.data(), modules.size()}, .stack = {at(0), at(32)}};
        return unwind::stepFrame(walk, &frame);
    }
};

TEST(Step, RestoresEachKindOfRule) {
    Fixture f;
    // CFA = rsp + 64; the return address at CFA - 8.
    f.rules("zR", {0x0c, 0x07, 0x40, 0x90, 0x01},
            {
                0x83, 0x02,                          // rbx at CFA - 16
                0x14, 0x06, 0x03,                    // rbp = CFA - 24
                0x09, 0x0c, 0x0d,                    // r12 = the callee's r13
                0x10, 0x0d, 0x02, 0x48, 0x1c,        // r13 at [CFA - 24]
                0x16, 0x0e, 0x03, 0x08, 0x07, 0x22,  // r14 = CFA + 7
                0x07, 0x0f,                          // r15 undefined
            });
    f.stack[5] = 0x1313;
    f.stack[6] = 0xb0b0;
    f.stack[7] = 0x401234;
    f.frame.regs.set(reg::rip, begin + 0x10);
    f.frame.regs.set(reg::rsp, f.at(0));
    f.frame.regs.set(reg::rax, 0xa);
    for (u8 r = 12; r <= 15; ++r) f.frame.regs.set(r, r);
    f.frame.exact = true;

    ASSERT_EQ(f.step(), StepResult::caller);
    const unwind::Registers& next = f.frame.regs;
    u64 cfa = f.at(8);
    EXPECT_EQ(next.gpr[reg::rip], 0x401234u);
    EXPECT_EQ(next.gpr[reg::rsp], cfa);
    EXPECT_EQ(next.gpr[reg::rbx], 0xb0b0u);
    EXPECT_EQ(next.gpr[reg::rbp], cfa - 24);
    EXPECT_EQ(next.gpr[12], 13u);
    EXPECT_EQ(next.gpr[13], 0x1313u);
    EXPECT_EQ(next.gpr[14], cfa + 7);
    EXPECT_FALSE(next.valid[15]);
    // Not named: as in the callee, valid or not.
    EXPECT_TRUE(next.valid[reg::rax]);
    EXPECT_EQ(next.gpr[reg::rax], 0xau);
    EXPECT_FALSE(next.valid[reg::rdx]);
    EXPECT_FALSE(f.frame.exact);

    // The caller's address is a return address: it is looked up at - 1, so a
    // call at the very end of a function finds that function's rules.
    f.frame.regs = {};
    f.frame.regs.set(reg::rip, begin + 0x100);
    f.frame.regs.set(reg::rsp, f.at(0));
    f.frame.exact = false;
    ASSERT_EQ(f.step(), StepResult::caller);
    EXPECT_EQ(f.frame.regs.gpr[reg::rip], 0x401234u);
}

struct StopCase {
    const char* name;
    std::vector<u8> cie_program;
    StepResult result;
};

TEST(Step, EndsOrStops) {
    const StopCase cases[] = {
        // The process entry marks the return address undefined.
        {"return address undefined", {0x0c, 0x07, 0x08, 0x07, 0x10}, StepResult::end},
        {"return address not named", {0x0c, 0x07, 0x08}, StepResult::end},
        {"return address of zero", {0x0c, 0x07, 0x18, 0x90, 0x01}, StepResult::end},
        {"return address in a register", {0x0c, 0x07, 0x08, 0x09, 0x10, 0x03}, StepResult::caller},
        // The CFA must lie above the stack pointer.
        {"CFA at the stack pointer", {0x0c, 0x07, 0x00, 0x09, 0x10, 0x03}, StepResult::stop},
        {"CFA below the stack pointer", {0x12, 0x07, 0x01, 0x09, 0x10, 0x03}, StepResult::stop},
        {"saved value beyond the stack", {0x0c, 0x07, 0x80, 0x04, 0x90, 0x01}, StepResult::stop},
        {"CFA from an unknown register", {0x0c, 0x01, 0x08, 0x90, 0x01}, StepResult::stop},
        {"malformed instructions", {0x0c, 0x07}, StepResult::stop},
    };
    for (const StopCase& c : cases) {
        Fixture f;
        f.rules("zR", c.cie_program, {});
        f.stack[1] = 0x401000;  // a return address at rsp + 8
        f.frame.regs.set(reg::rbx, 0x402000);
        f.frame.regs.set(reg::rip, begin + 1);
        f.frame.regs.set(reg::rsp, f.at(0));
        EXPECT_EQ(f.step(), c.result) << c.name;
    }
}

// An 'S' CIE: the frame of a signal restorer, whose CFA may lie below it (on
// the interrupted stack) and whose caller's address is exact.
TEST(Step, SignalFrameByAugmentation) {
    Fixture f;
    f.rules("zRS",
            {
                0x0f,
                0x03,
                0x77,
                0x08,
                0x06,  // CFA = [rsp + 8]
                0x10,
                0x10,
                0x02,
                0x77,
                0x10,  // rip at rsp + 16
                0x16,
                0x07,
                0x03,
                0x77,
                0x08,  // rsp = [rsp + 8]
                0x06,
            },
            {});
    f.stack[1] = f.at(0) - 0x1000;
    f.stack[2] = 0x402222;
    f.frame.regs.set(reg::rip, begin + 1);
    f.frame.regs.set(reg::rsp, f.at(0));
    ASSERT_EQ(f.step(), StepResult::caller);
    EXPECT_EQ(f.frame.regs.gpr[reg::rip], 0x402222u);
    EXPECT_EQ(f.frame.regs.gpr[reg::rsp], f.at(0) - 0x1000);
    EXPECT_TRUE(f.frame.exact);
}

struct RestorerCase {
    const char* name;
    std::vector<u8> code;
    size_t mapped;  // how many of the bytes the segment covers
    bool recognised;
};

TEST(Step, SignalRestorerByItsBytes) {
    const RestorerCase cases[] = {
        {"mov $15, %rax; syscall", {0x48, 0xc7, 0xc0, 0x0f, 0, 0, 0, 0x0f, 0x05}, 9, true},
        {"mov $15, %eax; syscall", {0xb8, 0x0f, 0, 0, 0, 0x0f, 0x05}, 7, true},
        {"another system call", {0xb8, 0x0e, 0, 0, 0, 0x0f, 0x05}, 7, false},
        {"cut off by the segment's end", {0xb8, 0x0f, 0, 0, 0, 0x0f, 0x05}, 6, false},
    };
    for (const RestorerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        uintptr_t code = reinterpret_cast<uintptr_t>(c.code.data());
        elf::Phdr load{.type = unwind::pt_load,
                       .flags = unwind::pf_r | unwind::pf_x,
                       .offset = 0,
                       .vaddr = code,
                       .paddr = code,
                       .filesz = c.mapped,
                       .memsz = c.mapped,
                       .align = 1};
        f.modules.push_back(unwind::Module{.phdrs = {&load, 1}});
        // The context at rsp: gregs from byte 40, r8 first.
        const size_t gregs = 40 / 8;
        for (size_t i = 0; i < 17; ++i) f.stack[gregs + i] = 0x100 + i;
        f.frame.regs.set(reg::rip, code);
        f.frame.regs.set(reg::rsp, f.at(0));

        StepResult result = f.step();
        if (!c.recognised) {
            // Then the frame-pointer chain, and rbp is not known.
            EXPECT_EQ(result, StepResult::stop);
            continue;
        }
        ASSERT_EQ(result, StepResult::caller);
        const unwind::Registers& r = f.frame.regs;
        EXPECT_EQ(r.gpr[8], 0x100u);
        EXPECT_EQ(r.gpr[15], 0x107u);
        EXPECT_EQ(r.gpr[reg::rdi], 0x108u);
        EXPECT_EQ(r.gpr[reg::rsi], 0x109u);
        EXPECT_EQ(r.gpr[reg::rbp], 0x10au);
        EXPECT_EQ(r.gpr[reg::rbx], 0x10bu);
        EXPECT_EQ(r.gpr[reg::rdx], 0x10cu);
        EXPECT_EQ(r.gpr[reg::rax], 0x10du);
        EXPECT_EQ(r.gpr[reg::rcx], 0x10eu);
        EXPECT_EQ(r.gpr[reg::rsp], 0x10fu);
        EXPECT_EQ(r.gpr[reg::rip], 0x110u);
        EXPECT_TRUE(f.frame.exact);
    }
}

TEST(Step, FramePointerChain) {
    Fixture f;  // no call-frame information at all
    f.modules.push_back(unwind::Module{});
    f.stack[4] = f.at(10);  // the caller's rbp
    f.stack[5] = 0x403333;  // the return address
    f.frame.regs.set(reg::rip, 0x402000);
    f.frame.regs.set(reg::rsp, f.at(0));
    f.frame.regs.set(reg::rbp, f.at(4));
    f.frame.regs.set(reg::rbx, 1);
    f.stack[11] = 0x404444;  // the caller's return address; its rbp is 0
    ASSERT_EQ(f.step(), StepResult::caller);
    EXPECT_EQ(f.frame.regs.gpr[reg::rip], 0x403333u);
    EXPECT_EQ(f.frame.regs.gpr[reg::rsp], f.at(6));
    EXPECT_EQ(f.frame.regs.gpr[reg::rbp], f.at(10));
    EXPECT_FALSE(f.frame.regs.valid[reg::rbx]);

    ASSERT_EQ(f.step(), StepResult::caller);
    EXPECT_EQ(f.frame.regs.gpr[reg::rip], 0x404444u);
    // The entry's zero rbp ends the chain.
    EXPECT_EQ(f.step(), StepResult::end);

    struct {
        const char* name;
        size_t rsp;
        u64 rbp;
    } const stops[] = {
        // Within the bounds, but below the frame being unwound.
        {"rbp below the stack pointer", 4, f.at(2)},
        {"rbp beyond the stack", 0, f.at(32)},
        {"rbp misaligned", 0, f.at(4) + 4},
    };
    for (const auto& stop : stops) {
        f.frame.regs.set(reg::rip, 0x402000);
        f.frame.regs.set(reg::rsp, f.at(stop.rsp));
        f.frame.regs.set(reg::rbp, stop.rbp);
        EXPECT_EQ(f.step(), StepResult::stop) << stop.name;
    }
}

}  // namespace
