#include "builtin/build_mode.hpp"
#include "debug/fault_handler.hpp"
#include "linux/calls.hpp"
#include "linux/numbers.hpp"
#include "linux/restorer.hpp"
#include "start/startup.hpp"

namespace start {

namespace {

// SIGPIPE's handler. A handler rather than SIG_IGN, so that the choice is not
// inherited by programs this one might start; either way a write to a pipe
// whose reader has gone fails with EPIPE instead of ending the process.
void ignoreSignal(int) {}

void install(int signal, void* handler, unsigned long flags) {
    linux::kernel_sigaction action{};
    action.handler = handler;
    // x86-64 requires a restorer for every handler.
    action.flags = flags | linux::sa::restorer;
    action.restorer = linux::restoreRt;
    action.mask = 0;
    // Cannot fail for these signals and this record.
    (void)linux::rtSigaction(signal, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
#if MARLOBE_DEBUG
    for (int signal : debug::fault_signals) {
        install(signal, reinterpret_cast<void*>(debug::handleFault),
                linux::sa::siginfo | linux::sa::restart | linux::sa::resethand);
    }
#endif
    install(linux::sig::PIPE, reinterpret_cast<void*>(ignoreSignal), 0);
}

}  // namespace start
