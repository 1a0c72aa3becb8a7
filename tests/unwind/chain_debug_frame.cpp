#include "chains.hpp"

extern "C" {

[[gnu::noipa]] usize debug_frame_f3(Slice<usize> out, const unwind::Options& options) {
    usize count = unwind::captureFromHere(out, options);
    // Keeps the calls from becoming jumps.
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize debug_frame_f2(Slice<usize> out, const unwind::Options& options) {
    // rbp is 0 while f3 runs: a frame-pointer walk ends there.
    asm volatile("xor %%ebp, %%ebp" ::: "rbp");
    usize count = debug_frame_f3(out, options);
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize debug_frame_f1(Slice<usize> out, const unwind::Options& options) {
    usize count = debug_frame_f2(out, options);
    asm volatile("" ::: "memory");
    return count;
}
}
