// Raw Linux x86-64 system calls.
//
// The kernel takes the number in rax and up to six arguments in rdi, rsi,
// rdx, r10, r8 and r9; it returns in rax, a value in [-4095, -1] being a
// negated error number. The `syscall` instruction overwrites rcx (return
// address) and r11 (flags). These are the only places that issue `syscall`;
// everything else goes through the typed wrappers in linux/calls.hpp.
#pragma once

#include "builtin/types.hpp"

#if defined(linux)
#error "compile as -std=c++20, not gnu++20: the GNU macro 'linux' would rename this namespace"
#endif

namespace linux {

[[gnu::always_inline]] inline long syscall0(long nr) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr) : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall1(long nr, long a) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a) : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall2(long nr, long a, long b) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall3(long nr, long a, long b, long c) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall4(long nr, long a, long b, long c, long d) {
    long ret;
    register long r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall5(long nr, long a, long b, long c, long d, long e) {
    long ret;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return ret;
}

[[gnu::always_inline]] inline long syscall6(long nr, long a, long b, long c, long d, long e,
                                            long f) {
    long ret;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return ret;
}

// Splits a raw return value: the error number of a failed call, else 0.
constexpr int errnoOf(long ret) {
    return ret < 0 && ret >= -4095 ? static_cast<int>(-ret) : 0;
}

}  // namespace linux
