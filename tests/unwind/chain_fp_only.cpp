/*
 * Three nested calls end in a capture of the current stack, and the frame count is handed back
 * unchanged through each caller, whose frame has to stay in place until its callee returns.
 */
#include "chains.hpp"

extern "C" {

[[gnu::noipa]] usize fp_only_f3(Slice<usize> out, const unwind::Options& options) {
    usize count = unwind::captureFromHere(out, options);
    // Keeps the calls from becoming jumps.
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize fp_only_f2(Slice<usize> out, const unwind::Options& options) {
    usize count = fp_only_f3(out, options);
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize fp_only_f1(Slice<usize> out, const unwind::Options& options) {
    usize count = fp_only_f2(out, options);
    asm volatile("" ::: "memory");
    return count;
}
}
