#include "thread/tid.hpp"

#include "linux/calls.hpp"

namespace thread {

namespace {
// 0 until the first look-up: the kernel never gives a thread the id 0.
constinit thread_local u32 cached_id = 0;
}  // namespace

u32 currentId() {
    u32 id = cached_id;
    if (id == 0) [[unlikely]] {
        // gettid cannot fail.
        id = static_cast<u32>(linux::gettid());
        cached_id = id;
    }
    return id;
}

}  // namespace thread
