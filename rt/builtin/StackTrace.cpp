#include "builtin/StackTrace.hpp"

#if MARLOBE_DEBUG

namespace builtin {

namespace {
constinit thread_local StackTrace* current_trace = nullptr;
}  // namespace

StackTrace* currentTrace() {
    return current_trace;
}

StackTrace* setCurrentTrace(StackTrace* trace) {
    StackTrace* old = current_trace;
    current_trace = trace;
    return old;
}

Error returnError(Error err) {
    StackTrace* trace = current_trace;
    if (trace != nullptr) {
        // The address right after the call to this routine: the place in the
        // caller where the error is passed on.
        usize address = reinterpret_cast<usize>(__builtin_return_address(0));
        if (trace->index < trace->instruction_addresses.len) {
            trace->instruction_addresses[trace->index] = address;
        }
        trace->index += 1;
    }
    return err;
}

usize traceIndex() {
    StackTrace* trace = current_trace;
    return trace != nullptr ? trace->index : 0;
}

void restoreTraceIndex(usize index) {
    StackTrace* trace = current_trace;
    if (trace != nullptr) trace->index = index;
}

}  // namespace builtin

#endif
