// Records of the Linux x86-64 kernel interface, laid out as the kernel reads
// and writes them.
#pragma once

#include "builtin/types.hpp"

namespace linux {

// One piece of a vectored write.
struct iovec {
    const void* base;
    usize len;
};

struct rlimit64 {
    u64 cur;  // soft limit
    u64 max;  // hard limit
};

// The kernel's own sigaction record (not the C library's): handler, flags,
// restorer, then the signal mask, whose size rt_sigaction is told.
struct kernel_sigaction {
    void* handler;
    unsigned long flags;
    void (*restorer)();
    u64 mask;
};
inline constexpr usize sigset_size = sizeof(u64);

// The head of the kernel's siginfo record, as a handler installed with
// SA_SIGINFO receives it; for the fault signals, `addr` is the address that
// faulted (SIGSEGV, SIGBUS) or the instruction that did (SIGILL, SIGFPE).
struct siginfo {
    i32 signo;
    i32 errno_value;
    i32 code;
    i32 pad;
    void* addr;
};
// si_code of a SIGSEGV that the kernel raised without a fault address, such
// as a general-protection fault.
inline constexpr i32 si_kernel = 0x80;

}  // namespace linux
