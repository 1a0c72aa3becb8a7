// The return path from a signal handler.
#pragma once

namespace linux {

// Makes the rt_sigreturn system call. x86-64 requires every handler installed
// with rt_sigaction to name it (SA_RESTORER): a handler's `ret` lands here.
extern "C" void restoreRt() __asm__("__restore_rt");

}  // namespace linux
