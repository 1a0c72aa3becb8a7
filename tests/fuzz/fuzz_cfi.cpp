// The call-frame readers on an arbitrary section: its records read as
// .eh_frame and as .debug_frame, each FDE's table interpreted, frames stepped
// through it over a stack of the fuzzer's own, the same bytes read as an
// .eh_frame_hdr leading to the frames, and as a DWARF expression.
//
// The stack is one page between two inaccessible ones. The stack reader is
// not checked by the address sanitizer (it reads other frames' memory), so
// the guard pages are what make a read outside the bounds it is given fault.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "debug/unwind/Row.hpp"
#include "debug/unwind/cfa_program.hpp"
#include "debug/unwind/expression.hpp"
#include "debug/unwind/find_fde.hpp"
#include "debug/unwind/records.hpp"
#include "debug/unwind/step.hpp"

namespace {

constexpr usize page = 4096;

u8* guardedStack() {
    static u8* stack = [] {
        void* p = mmap(nullptr, 3 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) __builtin_trap();
        u8* middle = static_cast<u8*>(p) + page;
        if (mprotect(middle, page, PROT_READ | PROT_WRITE) != 0) __builtin_trap();
        return middle;
    }();
    return stack;
}

u64 addressOf(const void* p) {
    return reinterpret_cast<uptr>(p);
}

// Bytes a reader returns lie inside the bytes it was given.
void checkInside(Bytes part, Bytes whole) {
    if (part.empty()) return;
    if (part.ptr < whole.ptr || part.len > whole.len ||
        part.ptr - whole.ptr > static_cast<ptrdiff_t>(whole.len - part.len)) {
        __builtin_trap();
    }
}

// Registers of a frame in the middle of the stack: rsp and rbp inside it, the
// others taken from its words.
unwind::Frame frameAt(u64 pc, const u8* stack) {
    unwind::Frame frame;
    for (u8 r = 0; r < unwind::reg::count; ++r) {
        u64 word;
        std::memcpy(&word, stack + 8 * r, sizeof word);
        frame.regs.set(r, word);
    }
    frame.regs.set(unwind::reg::rsp, addressOf(stack) + page / 4);
    frame.regs.set(unwind::reg::rbp, addressOf(stack) + page / 2);
    frame.regs.set(unwind::reg::rip, pc);
    return frame;
}

// A few steps of a walk from `pc`; each step's reads stay inside the stack.
void walkFrom(const unwind::Walk& walk, u64 pc, const u8* stack) {
    unwind::Frame frame = frameAt(pc, stack);
    for (int i = 0; i < 8; ++i) {
        if (unwind::stepFrame(walk, &frame) != unwind::StepResult::caller) return;
    }
}

// Interprets the FDE's table at its first, a middle and its last address.
void interpret(const unwind::Fde& fde, Bytes section) {
    checkInside(fde.instructions, section);
    checkInside(fde.cie.instructions, section);
    if (fde.pc_begin >= fde.pc_end) return;
    const u64 pcs[] = {fde.pc_begin, fde.pc_begin + (fde.pc_end - fde.pc_begin) / 2,
                       fde.pc_end - 1};
    for (u64 pc : pcs) {
        unwind::Row row;
        if (!unwind::rowAt(fde, pc, &row)) continue;
        if (row.cfa.is_expression) {
            checkInside(row.cfa.expression, section);
        } else if (row.cfa.reg >= unwind::reg::count) {
            __builtin_trap();
        }
        for (const unwind::Rule& rule : row.rules) checkInside(rule.expression, section);
    }
}

// Every record of `section` in turn, at most `limit` of them; the FDE ranges
// found go to `pcs`.
usize readAll(const unwind::FrameSection& section, u64* pcs, usize pc_capacity) {
    usize offset = 0;
    usize found = 0;
    for (int i = 0; i < 256 && offset < section.bytes.len; ++i) {
        unwind::Record record;
        if (!unwind::readRecord(section, offset, &record)) break;
        if (record.terminator && section.kind == unwind::SectionKind::eh_frame) break;
        if (record.is_cie) {
            unwind::Cie cie;
            if (unwind::parseCie(section, offset, &cie)) {
                checkInside(cie.instructions, section.bytes);
            }
        } else if (!record.terminator) {
            unwind::Fde fde;
            if (unwind::parseFde(section, record, &fde)) {
                interpret(fde, section.bytes);
                if (found < pc_capacity) pcs[found++] = fde.pc_begin;
            }
        }
        if (record.end <= offset || record.end > section.bytes.len) __builtin_trap();
        offset = record.end;
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, size};
    u8* stack = guardedStack();
    for (usize i = 0; i < page; ++i) stack[i] = size == 0 ? 0 : data[(i * 7) % size];

    // The input is the only mapped segment: code, frame information and the
    // header all lie in it.
    const elf::Phdr phdrs[] = {
        {.type = unwind::pt_load,
         .flags = unwind::pf_r | unwind::pf_x,
         .vaddr = addressOf(data),
         .memsz = size},
        {.type = unwind::pt_gnu_eh_frame,
         .flags = unwind::pf_r,
         .vaddr = addressOf(data),
         .memsz = size},
    };
    // Two modules with the input as their frames: one with the input as its
    // only segment, which holds the signal restorer if any and the targets
    // of indirect pointers; one without program headers, which is searched
    // for any address (the frames' addresses lie outside the input).
    const unwind::Module modules[] = {
        {.phdrs = {phdrs, 1}, .eh_frame = bytes, .debug_frame = bytes},
        {.eh_frame = bytes, .debug_frame = bytes},
    };
    const unwind::Module& module = modules[0];
    unwind::Walk walk{.modules = {modules, 2},
                      .stack = {addressOf(stack), addressOf(stack) + page}};

    u64 pcs[8];
    const unwind::SectionKind kinds[] = {unwind::SectionKind::eh_frame,
                                         unwind::SectionKind::debug_frame};
    for (unwind::SectionKind kind : kinds) {
        unwind::FrameSection section{
            .bytes = bytes,
            .kind = kind,
            .bases = {.data = addressOf(data), .text = addressOf(data), .module = &module}};
        usize count = readAll(section, pcs, 8);
        for (usize i = 0; i < count; ++i) {
            unwind::Fde fde;
            (void)unwind::scanForFde(section, pcs[i] + 1, &fde);
            walkFrom(walk, pcs[i] + 1, stack);
        }
    }
    // An address in the input itself: a restorer or a frame-pointer step.
    walkFrom(walk, addressOf(data) + size / 2 + 1, stack);

    // The input as .eh_frame_hdr, whose table leads into it.
    unwind::Module from_header = unwind::moduleOf({phdrs, 2}, 0);
    if (!from_header.eh_frame.empty()) {
        unwind::FrameSection section{
            .bytes = from_header.eh_frame,
            .bases = {.data = from_header.eh_frame_hdr, .module = &from_header}};
        usize count = readAll(section, pcs, 8);
        unwind::Walk header_walk{.modules = {&from_header, 1}, .stack = walk.stack};
        for (usize i = 0; i < count; ++i) {
            unwind::Fde fde;
            (void)unwind::findFde(from_header, pcs[i], &fde);
            walkFrom(header_walk, pcs[i] + 1, stack);
        }
    }

    // The input as an expression, with and without the CFA pushed first.
    unwind::Frame frame = frameAt(0, stack);
    unwind::StackReader reader{.bounds = walk.stack, .floor = addressOf(stack)};
    u64 value = 0;
    (void)unwind::evaluate(bytes, frame.regs, reader, true, addressOf(stack) + page / 2, &value);
    (void)unwind::evaluate(bytes, frame.regs, reader, false, 0, &value);
    return 0;
}
