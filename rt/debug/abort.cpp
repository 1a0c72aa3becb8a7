#include "debug/abort.hpp"

#include "linux/calls.hpp"
#include "linux/numbers.hpp"
#include "linux/sigaction.hpp"

namespace debug {

void abort() {
    // Asked of the kernel here rather than from the thread-local cache, since
    // an abort may come before thread-local storage is set up.
    int self = static_cast<int>(linux::gettid());
    linux::tkill(self, linux::sig::ABRT);

    // Still here: a handler returned, or the signal is ignored or blocked.
    // Cannot fail for SIGABRT; and nothing is left to do if it did.
    (void)linux::setDefaultAction(linux::sig::ABRT);
    linux::tkill(self, linux::sig::ABRT);

    // Blocked SIGABRT stays pending; SIGKILL cannot be blocked, but an init
    // process of a PID namespace does not receive it from itself.
    linux::tkill(self, linux::sig::KILL);
    linux::exitGroup(127);
}

}  // namespace debug
