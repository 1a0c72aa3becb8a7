/*
 * Turns a saved signal context into unwinder registers, and recognises the signal restorer by its
 * machine code.
 */
#include "debug/unwind/ucontext.hpp"

namespace unwind {

bool registersOfContext(const StackReader& memory, u64 address, Registers* out) {
    // Filled locally first, so a failed read leaves *out untouched.
    Registers regs;
    for (usize i = 0; i < ucontext_greg_count; ++i) {
        u64 value = 0;
        // Slot 15, at byte 40 + 8 * 15 = 160, holds rsp and becomes register 7.
        if (!memory.readWord(address + ucontext_gregs_offset + 8 * i, &value)) return false;
        regs.set(dwarf_register_of_greg[i], value);
    }
    *out = regs;
    return true;
}

namespace {

constexpr u8 mov_rax_syscall[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};
constexpr u8 mov_eax_syscall[] = {0xb8, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};

template <usize N>
bool startsWith(Bytes code, const u8 (&pattern)[N]) {
    // Without this check, a `code` shorter than the pattern would be read past its end.
    if (code.len < N) return false;
    for (usize i = 0; i < N; ++i) {
        if (code.ptr[i] != pattern[i]) return false;
    }
    return true;
}

}  // namespace

bool isSigreturnRestorer(Bytes code) {
    return startsWith(code, mov_rax_syscall) || startsWith(code, mov_eax_syscall);
}

}  // namespace unwind
