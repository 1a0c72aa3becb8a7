// Typed wrappers of the system calls the run time makes.
//
// Each returns the kernel's raw result: a non-negative value, or a negated
// error number (see linux::errnoOf). Callers decide what an error means.
#pragma once

#include "builtin/types.hpp"
#include "linux/numbers.hpp"
#include "linux/syscall.hpp"
#include "linux/types.hpp"

namespace linux {

inline long write(int fd, const void* bytes, usize len) {
    return syscall3(sys::write, fd, reinterpret_cast<long>(bytes), static_cast<long>(len));
}

inline long writev(int fd, const iovec* iov, int count) {
    return syscall3(sys::writev, fd, reinterpret_cast<long>(iov), count);
}

// Writes at `offset` without moving the descriptor's own offset.
inline long pwritev(int fd, const iovec* iov, int count, u64 offset) {
    // The kernel takes the offset as a low and a high word; on x86-64 the low
    // word already holds all 64 bits and the high word is ignored.
    return syscall5(sys::pwritev, fd, reinterpret_cast<long>(iov), count, static_cast<long>(offset),
                    0);
}

inline long gettid() {
    return syscall0(sys::gettid);
}

inline long getpid() {
    return syscall0(sys::getpid);
}

inline long tkill(int tid, int signal) {
    return syscall2(sys::tkill, tid, signal);
}

// Private futex wait without time-out: sleeps while *word == expected.
inline long futexWait(const u32* word, u32 expected) {
    return syscall4(sys::futex, reinterpret_cast<long>(word),
                    futex_op::wait | futex_op::private_flag, static_cast<long>(expected), 0);
}

// Private futex wake of at most `count` waiters.
inline long futexWake(const u32* word, int count) {
    return syscall3(sys::futex, reinterpret_cast<long>(word),
                    futex_op::wake | futex_op::private_flag, count);
}

inline long archPrctl(int code, usize address) {
    return syscall2(sys::arch_prctl, code, static_cast<long>(address));
}

// prlimit64 on the calling process (pid 0).
inline long prlimit64(int resource, const rlimit64* new_limit, rlimit64* old_limit) {
    return syscall4(sys::prlimit64, 0, resource, reinterpret_cast<long>(new_limit),
                    reinterpret_cast<long>(old_limit));
}

inline long rtSigaction(int signal, const kernel_sigaction* action, kernel_sigaction* old) {
    return syscall4(sys::rt_sigaction, signal, reinterpret_cast<long>(action),
                    reinterpret_cast<long>(old), static_cast<long>(sigset_size));
}

// An anonymous private read-write mapping of `len` bytes.
inline long mmapAnonymous(usize len) {
    return syscall6(sys::mmap, 0, static_cast<long>(len), prot::read | prot::write,
                    map::private_ | map::anonymous, -1, 0);
}

[[noreturn]] inline void exitGroup(int status) {
    syscall1(sys::exit_group, status);
    __builtin_unreachable();
}

}  // namespace linux
