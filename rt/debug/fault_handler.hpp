// The debug build's handler of the fault signals.
#pragma once

#include "linux/numbers.hpp"

namespace debug {

// The signals whose default action would end the process without a word, in
// the order their actions are installed.
inline constexpr int fault_signals[] = {linux::sig::SEGV, linux::sig::ILL, linux::sig::BUS,
                                        linux::sig::FPE};

// Puts the fault signals back to their default actions, reports the fault
// ("Segmentation fault at address 0x...", ...) on standard error and aborts.
// Installed with SA_SIGINFO.
void handleFault(int signal, void* info, void* context);

}  // namespace debug
