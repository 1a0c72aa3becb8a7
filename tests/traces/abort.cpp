// Panics under SIGABRT dispositions that make the first abort signal not end
// the process: a handler that returns, SIG_IGN, a blocked signal. "default"
// changes nothing, for a run as the init process of a PID namespace, which
// signals it sends itself with the default action do not end.
//
// The handler writes "handler\n" to standard output each time it runs.
#include "builtin/Error.hpp"
#include "debug/panic.hpp"
#include "fixture.hpp"
#include "linux/restorer.hpp"

namespace Trace::Signals {

constexpr usize sig_ign = 1;
constexpr long sys_rt_sigprocmask = 14;
constexpr long sig_block = 0;

void returningHandler(int) {
    fixture::put("handler\n");
}

[[gnu::noinline]] void setAbortAction(void* handler) {
    linux::kernel_sigaction action{};
    action.handler = handler;
    action.flags = linux::sa::restorer;
    action.restorer = linux::restoreRt;
    if (linux::rtSigaction(linux::sig::ABRT, &action, nullptr) != 0) linux::exitGroup(10);
}

[[gnu::noinline]] void blockAbort() {
    u64 set = u64{1} << (linux::sig::ABRT - 1);
    long ret = linux::syscall4(sys_rt_sigprocmask, sig_block, reinterpret_cast<long>(&set), 0,
                               static_cast<long>(linux::sigset_size));
    if (ret != 0) linux::exitGroup(11);
}

[[gnu::noinline]] void giveUp() {
    debug::panic(literalBytes("giving up"));  // trace:abort.giveUp
}

}  // namespace Trace::Signals

namespace {

namespace sig = Trace::Signals;

[[gnu::noinline]] void handlerReturnsCase() {
    sig::setAbortAction(reinterpret_cast<void*>(sig::returningHandler));
    sig::giveUp();  // trace:abort.handler_returns
}

[[gnu::noinline]] void ignoredCase() {
    sig::setAbortAction(reinterpret_cast<void*>(sig::sig_ign));
    sig::giveUp();  // trace:abort.ignored
}

[[gnu::noinline]] void blockedCase() {
    sig::blockAbort();
    sig::giveUp();  // trace:abort.blocked
}

[[gnu::noinline]] void defaultCase() {
    sig::giveUp();  // trace:abort.default
}

constexpr fixture::Case cases[] = {
    {"handler_returns", handlerReturnsCase},
    {"ignored", ignoredCase},
    {"blocked", blockedCase},
    {"default", defaultCase},
};

}  // namespace

extern "C" Error main() {
    fixture::dispatch({cases, sizeof cases / sizeof cases[0]});  // trace:main
    return Error::none;
}
