// Installing a signal action: the one place that fills the kernel's record.
#pragma once

#include "builtin/types.hpp"
#include "linux/calls.hpp"
#include "linux/numbers.hpp"
#include "linux/restorer.hpp"
#include "linux/types.hpp"

namespace linux {

// Installs `handler` for `signal` with `flags` and an empty mask; returns the
// kernel's raw result.
inline long setSignalAction(int signal, void* handler, unsigned long flags) {
    kernel_sigaction action{};
    action.handler = handler;
    // x86-64 requires a restorer for every handler.
    action.flags = flags | sa::restorer;
    action.restorer = restoreRt;
    action.mask = 0;
    return rtSigaction(signal, &action, nullptr);
}

// Puts `signal` back to its default action.
inline long setDefaultAction(int signal) {
    return setSignalAction(signal, reinterpret_cast<void*>(sig_dfl), 0);
}

}  // namespace linux
