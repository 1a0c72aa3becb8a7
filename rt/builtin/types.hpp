// Fixed-width integer names used throughout the run time and the program.
//
// Built from the compiler's predefined type macros so that no header of a C
// library, hosted or not, is needed to spell them.
#pragma once

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;
using u64 = __UINT64_TYPE__;
using i8 = __INT8_TYPE__;
using i16 = __INT16_TYPE__;
using i32 = __INT32_TYPE__;
using i64 = __INT64_TYPE__;
using usize = __SIZE_TYPE__;
using isize = __PTRDIFF_TYPE__;
using uptr = __UINTPTR_TYPE__;

static_assert(sizeof(usize) == 8 && sizeof(uptr) == 8, "x86-64 only");
