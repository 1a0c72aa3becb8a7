#include "thread/RecursiveMutex.hpp"

#include "builtin/safety.hpp"
#include "thread/tid.hpp"

namespace thread {

void RecursiveMutex::lock() {
    u32 self = currentId();
    // Only this thread ever stores its own id here, so reading our id back
    // means we hold the mutex; any other value means we do not.
    if (__atomic_load_n(&owner, __ATOMIC_RELAXED) != self) {
        mutex.lock();
        __atomic_store_n(&owner, self, __ATOMIC_RELAXED);
    }
    depth = builtin::addChecked(depth, u64{1});
}

void RecursiveMutex::unlock() {
    // Debug build: unlocking more often than locking panics here.
    depth = builtin::subChecked(depth, u64{1});
    if (depth == 0) {
        __atomic_store_n(&owner, no_owner, __ATOMIC_RELAXED);
        mutex.unlock();
    }
}

}  // namespace thread
