// Numbers of the Linux x86-64 kernel interface that the run time uses:
// system call numbers, error numbers, signals and flags.
//
// No name here is spelled as a C library macro (EPIPE, SIGPIPE, SA_SIGINFO,
// PROT_READ, ...), so hosted tests that include the C library's headers can
// include this file as well.
#pragma once

#include "builtin/types.hpp"

namespace linux {

namespace sys {
inline constexpr long read = 0;
inline constexpr long write = 1;
inline constexpr long close = 3;
inline constexpr long fstat = 5;
inline constexpr long mmap = 9;
inline constexpr long munmap = 11;
inline constexpr long rt_sigaction = 13;
inline constexpr long ioctl = 16;
inline constexpr long rt_sigreturn = 15;
inline constexpr long writev = 20;
inline constexpr long getpid = 39;
inline constexpr long fcntl = 72;
inline constexpr long readlink = 89;
inline constexpr long arch_prctl = 158;
inline constexpr long gettid = 186;
inline constexpr long tkill = 200;
inline constexpr long futex = 202;
inline constexpr long exit_group = 231;
inline constexpr long openat = 257;
inline constexpr long pwritev = 296;
inline constexpr long prlimit64 = 302;
}  // namespace sys

// Error numbers (asm-generic/errno-base.h and errno.h of the kernel ABI).
namespace err {
inline constexpr int PERM = 1;
inline constexpr int SRCH = 3;
inline constexpr int INTR = 4;
inline constexpr int IO = 5;
inline constexpr int NXIO = 6;
inline constexpr int BADF = 9;
inline constexpr int AGAIN = 11;
inline constexpr int NOMEM = 12;
inline constexpr int ACCES = 13;
inline constexpr int FAULT = 14;
inline constexpr int BUSY = 16;
inline constexpr int INVAL = 22;
inline constexpr int FBIG = 27;
inline constexpr int NOSPC = 28;
inline constexpr int SPIPE = 29;
inline constexpr int PIPE = 32;
inline constexpr int DESTADDRREQ = 89;
inline constexpr int MSGSIZE = 90;
inline constexpr int NOBUFS = 105;
inline constexpr int CONNRESET = 104;
inline constexpr int NOTCONN = 107;
inline constexpr int DQUOT = 122;
}  // namespace err

namespace sig {
inline constexpr int ILL = 4;
inline constexpr int ABRT = 6;
inline constexpr int BUS = 7;
inline constexpr int FPE = 8;
inline constexpr int KILL = 9;
inline constexpr int SEGV = 11;
inline constexpr int PIPE = 13;
}  // namespace sig

// rt_sigaction flags.
namespace sa {
inline constexpr unsigned long siginfo = 0x00000004;
inline constexpr unsigned long restorer = 0x04000000;
inline constexpr unsigned long restart = 0x10000000;
inline constexpr unsigned long resethand = 0x80000000;
}  // namespace sa
// The default action, as a handler value.
inline constexpr usize sig_dfl = 0;

// arch_prctl: set the FS base.
inline constexpr int arch_set_fs = 0x1002;

// prlimit64 resources and the "no limit" value.
inline constexpr int rlimit_stack = 3;
inline constexpr u64 rlim_infinity = ~u64{0};

// mmap protections and flags.
namespace prot {
inline constexpr int read = 0x1;
inline constexpr int write = 0x2;
}  // namespace prot
namespace map {
inline constexpr int private_ = 0x02;
inline constexpr int anonymous = 0x20;
}  // namespace map

// openat: relative to the working directory; flags.
inline constexpr int at_fdcwd = -100;
namespace open_flag {
inline constexpr int rdonly = 0;
inline constexpr int cloexec = 0x80000;
}  // namespace open_flag

// fcntl: duplicate to the lowest free descriptor at or above the argument,
// close-on-exec.
inline constexpr int f_dupfd_cloexec = 1030;

// ioctl: read a terminal's attributes (succeeds only on a terminal).
inline constexpr unsigned long tcgets = 0x5401;

// futex operations.
namespace futex_op {
inline constexpr int wait = 0;
inline constexpr int wake = 1;
inline constexpr int private_flag = 128;
}  // namespace futex_op

}  // namespace linux
