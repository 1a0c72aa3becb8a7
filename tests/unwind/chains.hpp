// Chains of three calls, f1 -> f2 -> f3 -> captureFromHere, each built its own
// way (see CMakeLists.txt): every function records the stack it is on.
#pragma once

#include "builtin/Slice.hpp"
#include "debug/unwind/capture.hpp"

extern "C" {
// -O0 with frame pointers and .eh_frame.
usize cfi_f1(Slice<usize> out, const unwind::Options& options);
// -O2 without frame pointers; f2 also zeroes rbp around its call, so that only
// call-frame information leads past it.
usize omit_fp_f1(Slice<usize> out, const unwind::Options& options);
// -O0 with frame pointers and no call-frame information at all in .eh_frame.
usize fp_only_f1(Slice<usize> out, const unwind::Options& options);
// -O2 without frame pointers, rbp zeroed in f2 as above, and call-frame
// information only in .debug_frame.
usize debug_frame_f1(Slice<usize> out, const unwind::Options& options);
}
