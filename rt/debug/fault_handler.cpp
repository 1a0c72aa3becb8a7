/*
 * Turns a fault signal into one line and a stack trace on standard error, then aborts. handleFault
 * restores the default actions, takes the standard-error writer and passes it to report, which
 * writes the line, the trace and the final flush in that order. A failed step ends the report
 * early, but the abort still follows.
 */
#include "debug/fault_handler.hpp"

#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/abort.hpp"
#include "debug/trace/TtyConfig.hpp"
#include "debug/trace/stack_trace.hpp"
#include "linux/calls.hpp"
#include "linux/sigaction.hpp"
#include "linux/types.hpp"

namespace debug {

namespace {

void resetFaultSignals() {
    for (int signal : fault_signals) {
        // Cannot fail for these signals.
        (void)linux::setDefaultAction(signal);
    }
}

Error report(Io::Writer* w, const linux::siginfo& info, const void* context) {
    usize address = reinterpret_cast<usize>(info.addr);
    Error err = Error::none;
    switch (info.signo) {
        case linux::sig::SEGV:
            // The kernel supplies no fault address with this code, so printing info.addr would
            // mislead.
            if (info.code == linux::si_kernel) {
                err = w->print<"General protection exception (no address available)\n">();
            } else {
                err = w->print<"Segmentation fault at address 0x{x}\n">(address);
            }
            break;
        case linux::sig::ILL:
            err = w->print<"Illegal instruction at address 0x{x}\n">(address);
            break;
        case linux::sig::BUS:
            err = w->print<"Bus error at address 0x{x}\n">(address);
            break;
        case linux::sig::FPE:
            err = w->print<"Arithmetic exception at address 0x{x}\n">(address);
            break;
        // Another signal gets no headline, but the stack trace below is still written.
        default:
            break;
    }
    if (failed(err)) return builtin::returnError(err);
    // The context is the state saved when the signal arrived, which describes the faulting code
    // rather than this handler.
    if (Error traced = writeStackTraceFromContext(*w, detectTtyConfig(), context); failed(traced)) {
        return builtin::returnError(traced);
    }
    if (Error flushed = w->flush(); failed(flushed)) return builtin::returnError(flushed);
    return Error::none;
}

}  // namespace

void handleFault(int, void* info, void* context) {
    // A second fault, in this handler or elsewhere, ends the process by the
    // default action instead of coming back here.
    resetFaultSignals();
    u8 buffer[256];
    Io::Writer* w = Progress::lockStderrWriter({buffer, sizeof buffer});
    usize trace_index = builtin::traceIndex();
    // The cast relies on SA_SIGINFO, under which the second handler argument points to a siginfo.
    if (failed(report(w, *static_cast<const linux::siginfo*>(info), context))) {
        // Dropped: the process ends next either way.
        builtin::restoreTraceIndex(trace_index);
    }
    abort();
}

}  // namespace debug
