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

inline long read(int fd, void* bytes, usize len) {
    return syscall3(sys::read, fd, reinterpret_cast<long>(bytes), static_cast<long>(len));
}

inline long openat(int dir_fd, const char* path, int flags) {
    return syscall4(sys::openat, dir_fd, reinterpret_cast<long>(path), flags, 0);
}

inline long close(int fd) { return syscall1(sys::close, fd); }

inline long fcntl(int fd, int command, long argument) {
    return syscall3(sys::fcntl, fd, command, argument);
}

inline long ioctl(int fd, unsigned long request, void* argument) {
    return syscall3(sys::ioctl, fd, static_cast<long>(request), reinterpret_cast<long>(argument));
}

inline long readlink(const char* path, char* buffer, usize len) {
    return syscall3(sys::readlink, reinterpret_cast<long>(path), reinterpret_cast<long>(buffer),
                    static_cast<long>(len));
}

// The size of the file open on `fd`, from fstat: the kernel's stat record
// holds it at byte 48 on x86-64.
inline long fileSize(int fd, u64* size) {
    u64 stat[18];
    long ret = syscall2(sys::fstat, fd, reinterpret_cast<long>(stat));
    if (ret == 0) *size = stat[6];
    return ret;
}

// A private read-only mapping of `len` bytes of the file open on `fd`.
inline long mmapFile(int fd, usize len) {
    return syscall6(sys::mmap, 0, static_cast<long>(len), prot::read, map::private_, fd, 0);
}

inline long munmap(void* address, usize len) {
    return syscall2(sys::munmap, reinterpret_cast<long>(address), static_cast<long>(len));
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
