#include "debug/unwind/capture.hpp"

#include "debug/unwind/constants.hpp"
#include "debug/unwind/step.hpp"
#include "debug/unwind/ucontext.hpp"

namespace unwind {

namespace {

usize record(const Walk& walk, Frame frame, Slice<usize> out, usize skip) {
    usize limit = out.len < max_frames ? out.len : max_frames;
    usize count = 0;
    for (usize index = 0; index < max_visited_frames && count < limit; ++index) {
        if (index >= skip) {
            u64 pc = frame.regs.gpr[reg::rip];
            out.ptr[count++] = frame.exact && index != 0 ? pc + 1 : pc;
        }
        if (count == limit || stepFrame(walk, &frame) != StepResult::caller) break;
    }
    return count;
}

}  // namespace

usize captureFromHere(Slice<usize> out, const Options& options) {
    Frame frame;
    // The registers as they are at the label, which lies in this function:
    // the first step unwinds this function's own frame. Caller-saved
    // registers have no meaning across the call and are left invalid.
    u64* gpr = frame.regs.gpr;
    asm volatile(
        "lea 1f(%%rip), %%rax\n\t"
        "mov %%rax, %c[rip](%[gpr])\n\t"
        "mov %%rsp, %c[rsp](%[gpr])\n\t"
        "mov %%rbp, %c[rbp](%[gpr])\n\t"
        "mov %%rbx, %c[rbx](%[gpr])\n\t"
        "mov %%r12, %c[r12](%[gpr])\n\t"
        "mov %%r13, %c[r13](%[gpr])\n\t"
        "mov %%r14, %c[r14](%[gpr])\n\t"
        "mov %%r15, %c[r15](%[gpr])\n"
        "1:"
        :
        : [gpr] "D"(gpr), [rip] "i"(8 * reg::rip), [rsp] "i"(8 * reg::rsp), [rbp] "i"(8 * reg::rbp),
          [rbx] "i"(8 * reg::rbx), [r12] "i"(8 * 12), [r13] "i"(8 * 13), [r14] "i"(8 * 14),
          [r15] "i"(8 * 15)
        : "rax", "memory");
    constexpr u8 captured[] = {reg::rip, reg::rsp, reg::rbp, reg::rbx, 12, 13, 14, 15};
    for (u8 reg : captured) frame.regs.valid[reg] = true;
    frame.exact = true;

    Walk walk{.modules = options.modules, .stack = options.stack};
    if (stepFrame(walk, &frame) != StepResult::caller) return 0;
    return record(walk, frame, out, options.skip);
}

usize captureFromContext(const void* ucontext, Slice<usize> out, const Options& options) {
    Frame frame;
    // The kernel wrote the context; only its alignment is checked.
    if (!registersOfContext(StackReader{}, reinterpret_cast<uptr>(ucontext), &frame.regs)) return 0;
    frame.exact = true;
    Walk walk{.modules = options.modules, .stack = options.stack};
    return record(walk, frame, out, options.skip);
}

}  // namespace unwind
