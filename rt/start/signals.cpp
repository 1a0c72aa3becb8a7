#include "builtin/build_mode.hpp"
#include "debug/fault_handler.hpp"
#include "linux/numbers.hpp"
#include "linux/sigaction.hpp"
#include "start/startup.hpp"

namespace start {

namespace {

// SIGPIPE's handler. A handler rather than SIG_IGN, so that the choice is not
// inherited by programs this one might start; either way a write to a pipe
// whose reader has gone fails with EPIPE instead of ending the process.
void ignoreSignal(int) {}

void install(int signal, void* handler, unsigned long flags) {
    // Cannot fail for these signals.
    (void)linux::setSignalAction(signal, handler, flags);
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
