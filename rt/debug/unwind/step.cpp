/*
 * Replaces a frame's registers with those of its caller. stepFrame() derives the lookup address,
 * builds a stack reader for this frame and hands over to one of three methods: call-frame
 * information, signal context or frame pointer. Each method collects the caller's registers in a
 * separate set and stores them in the frame only on success, so after `end` or `stop` the frame is
 * unchanged. The `exact` flag it leaves behind decides how the next step looks up its address.
 */
#include "debug/unwind/step.hpp"

#include "debug/unwind/Row.hpp"
#include "debug/unwind/cfa_program.hpp"
#include "debug/unwind/expression.hpp"
#include "debug/unwind/find_fde.hpp"
#include "debug/unwind/ucontext.hpp"

namespace unwind {

namespace {

// True when `pc` lies in an executable segment of `module`, or the module
// has no program headers to tell (call-frame information given directly).
bool mayHold(const Module& module, u64 pc) {
    if (module.phdrs.empty()) return true;
    for (const elf::Phdr& ph : module.phdrs) {
        if (ph.type != pt_load || (ph.flags & pf_x) == 0) continue;
        u64 start = ph.vaddr + module.load_offset;
        // Comparing the distance with the size avoids an end address that could wrap.
        if (pc >= start && pc - start < ph.memsz) return true;
    }
    return false;
}

bool findCovering(const Walk& walk, u64 pc, Fde* out) {
    // A module that may hold the address but yields no FDE does not end the search; the next one
    // is tried.
    for (const Module& module : walk.modules) {
        if (mayHold(module, pc) && findFde(module, pc, out)) return true;
    }
    return false;
}

bool isRestorer(const Walk& walk, u64 pc) {
    for (const Module& module : walk.modules) {
        if (mayHold(module, pc) && isSigreturnRestorer(mappedFrom(module, pc))) return true;
    }
    return false;
}

bool cfaOf(const Row& row, const Registers& regs, const StackReader& memory, u64* out) {
    // No initial value is pushed: the expression computes the CFA, so there is none yet to give
    // it.
    if (row.cfa.is_expression) return evaluate(row.cfa.expression, regs, memory, false, 0, out);
    if (!regs.valid[row.cfa.reg]) return false;
    *out = regs.gpr[row.cfa.reg] + static_cast<u64>(row.cfa.offset);
    return true;
}

// The caller's value of `reg` by `rule`; false when it cannot be computed.
bool restore(const Rule& rule, u8 reg, u8 return_column, u64 cfa, const Registers& regs,
             const StackReader& memory, Registers* next) {
    u64 value = 0;
    switch (rule.kind) {
        case RuleKind::unspecified:
            // Without a rule, the stack pointer becomes the CFA, which by convention is its value
            // before the call. The return column is left unset, so a missing rule for it ends the
            // walk; other registers count as preserved.
            if (reg == reg::rsp) {
                next->set(reg, cfa);
            } else if (reg != return_column) {
                next->gpr[reg] = regs.gpr[reg];
                next->valid[reg] = regs.valid[reg];
            }
            return true;
        case RuleKind::same_value:
            next->gpr[reg] = regs.gpr[reg];
            next->valid[reg] = regs.valid[reg];
            return true;
        // Nothing is stored, so the register keeps the state of a newly made Registers. This is
        // not a failure: the walk can go on without it.
        case RuleKind::undefined:
        case RuleKind::unsupported:
            return true;
        case RuleKind::offset:
            // The offset is usually negative and the unsigned sum wraps to the right address: CFA
            // 0x1000 with offset -16 reads the word at 0xff0.
            if (!memory.readWord(cfa + static_cast<u64>(rule.offset), &value)) return false;
            break;
        case RuleKind::val_offset:
            value = cfa + static_cast<u64>(rule.offset);
            break;
        case RuleKind::in_register:
            // The source is read from the callee's registers, not from `next`, so the order in
            // which registers are restored does not matter.
            if (regs.valid[rule.reg]) next->set(reg, regs.gpr[rule.reg]);
            return true;
        case RuleKind::expression:
            // The expression gives the address of the saved value, hence the second read; for
            // val_expression the result is the value itself.
            if (!evaluate(rule.expression, regs, memory, true, cfa, &value)) return false;
            if (!memory.readWord(value, &value)) return false;
            break;
        case RuleKind::val_expression:
            if (!evaluate(rule.expression, regs, memory, true, cfa, &value)) return false;
            break;
    }
    next->set(reg, value);
    return true;
}

StepResult byCallFrameInfo(const Fde& fde, u64 pc, const StackReader& memory, Frame* frame) {
    Row row;
    const Registers& regs = frame->regs;
    u64 cfa = 0;
    if (!rowAt(fde, pc, &row) || !cfaOf(row, regs, memory, &cfa)) return StepResult::stop;
    // The caller's stack pointer lies above the callee's, except across a
    // signal frame, which may return to another stack.
    if (!fde.cie.signal_frame && cfa <= regs.gpr[reg::rsp]) return StepResult::stop;
    // The column is a u64 from the CIE; it must be in range before it is narrowed to u8 and used
    // as an index.
    if (fde.cie.return_column >= reg::count) return StepResult::stop;
    u8 return_column = static_cast<u8>(fde.cie.return_column);

    // Every rule refers to the callee's values, so `frame->regs`, which `regs` aliases, must not
    // change until the loop is done.
    Registers next;
    for (u8 reg = 0; reg < reg::count; ++reg) {
        if (!restore(row.rules[reg], reg, return_column, cfa, regs, memory, &next)) {
            return StepResult::stop;
        }
    }
    // The return address may be restored in another column, while the next step looks for it in
    // rip. For column 16 this changes nothing.
    next.gpr[reg::rip] = next.gpr[return_column];
    next.valid[reg::rip] = next.valid[return_column];
    if (!next.valid[reg::rip] || next.gpr[reg::rip] == 0) return StepResult::end;
    frame->regs = next;
    // A signal frame's caller was interrupted, so its address is the next instruction to run and
    // must not be lowered by one.
    frame->exact = fde.cie.signal_frame;
    return StepResult::caller;
}

StepResult bySignalContext(const StackReader& memory, Frame* frame) {
    Registers next;
    // On entry to the restorer the stack pointer is at the context.
    if (!registersOfContext(memory, frame->regs.gpr[reg::rsp], &next)) return StepResult::stop;
    if (next.gpr[reg::rip] == 0) return StepResult::end;
    frame->regs = next;
    // The context holds the interrupted instruction's own address, not a return address.
    frame->exact = true;
    return StepResult::caller;
}

StepResult byFramePointer(const StackReader& memory, Frame* frame) {
    const Registers& regs = frame->regs;
    if (!regs.valid[reg::rbp]) return StepResult::stop;
    u64 fp = regs.gpr[reg::rbp];
    // A zero frame pointer marks the end of the chain, whereas an unknown one only means that this
    // method cannot continue.
    if (fp == 0) return StepResult::end;
    u64 saved_fp = 0;
    u64 return_address = 0;
    if (!memory.readWord(fp, &saved_fp) || !memory.readWord(fp + 8, &return_address)) {
        return StepResult::stop;
    }
    if (return_address == 0) return StepResult::end;
    // Only the frame pointer, stack pointer and address are known of the
    // caller: the other callee-saved registers may be anywhere.
    Registers next;
    next.set(reg::rbp, saved_fp);
    // The saved rbp and the return address take 16 bytes: with fp at 0x7000 the caller's stack
    // pointer is 0x7010.
    next.set(reg::rsp, fp + 16);
    next.set(reg::rip, return_address);
    frame->regs = next;
    frame->exact = false;
    return StepResult::caller;
}

}  // namespace

StepResult stepFrame(const Walk& walk, Frame* frame) {
    const Registers& regs = frame->regs;
    if (!regs.valid[reg::rip] || !regs.valid[reg::rsp]) return StepResult::stop;
    u64 pc = regs.gpr[reg::rip];
    if (pc == 0) return StepResult::end;
    // If a function covers 0x100 up to 0x120 and ends in a call, the return address is 0x120,
    // outside its range; 0x11f finds it.
    u64 lookup = frame->exact ? pc : pc - 1;
    StackReader memory{.bounds = walk.stack, .floor = regs.gpr[reg::rsp]};

    Fde fde;
    // Once an FDE is found its result is final: a failure there does not fall back to the other
    // methods.
    if (findCovering(walk, lookup, &fde)) return byCallFrameInfo(fde, lookup, memory, frame);
    // The restorer is recognized by the code at `pc` itself, so the lowered lookup address would
    // not match its first byte.
    if (isRestorer(walk, pc)) return bySignalContext(memory, frame);
    return byFramePointer(memory, frame);
}

}  // namespace unwind
