// The kernel's x86-64 signal context, as the third argument of a handler
// installed with SA_SIGINFO points at it, and as it lies on the stack when
// the handler returns to the restorer (rt_sigreturn reads it back from there).
//
//   offset  0  uc_flags   u64
//           8  uc_link    pointer
//          16  uc_stack   { ss_sp pointer; ss_flags i32 + padding; ss_size u64 }
//          40  uc_mcontext: gregs[23] = r8 r9 r10 r11 r12 r13 r14 r15 rdi rsi
//              rbp rbx rdx rax rcx rsp rip eflags csgsfs err trapno oldmask cr2
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"
#include "debug/unwind/Registers.hpp"
#include "debug/unwind/StackReader.hpp"

namespace unwind {

inline constexpr usize ucontext_gregs_offset = 40;
// The general registers come first in gregs, rip right after them.
inline constexpr usize ucontext_greg_count = 17;

// The DWARF number of each of the first 17 gregs.
inline constexpr u8 dwarf_register_of_greg[ucontext_greg_count] = {
    8, 9,  10, 11, 12, 13, 14, 15,  // r8 .. r15
    5, 4,  6,  3,  1,  0,  2,       // rdi rsi rbp rbx rdx rax rcx
    7, 16,                          // rsp rip
};

// The registers saved in the context at `address`, read through `memory`;
// false when a read fails.
bool registersOfContext(const StackReader& memory, u64 address, Registers* out);

// The bytes of the kernel's rt_sigreturn restorer at `code`: "mov $15, %rax;
// syscall" (48 c7 c0 0f 00 00 00 0f 05) or "mov $15, %eax; syscall"
// (b8 0f 00 00 00 0f 05). `code` holds the bytes readable from there on.
bool isSigreturnRestorer(Bytes code);

}  // namespace unwind
