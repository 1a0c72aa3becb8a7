// The calling thread's kernel thread id.
#pragma once

#include "builtin/types.hpp"

namespace thread {

// The kernel thread id of the calling thread. The first call on a thread asks
// the kernel (gettid); later calls read the copy kept in thread-local storage.
u32 currentId();

}  // namespace thread
