// A mutex that the thread holding it may take again.
#pragma once

#include "builtin/types.hpp"
#include "thread/Mutex.hpp"

namespace thread {

struct RecursiveMutex {
    static constexpr u32 no_owner = 0xFFFFFFFF;

    Mutex mutex;
    // Kernel thread id of the owner, `no_owner` when unowned. Other threads
    // read it without holding the mutex, only to learn that they are not the
    // owner, so relaxed atomic access is enough.
    u32 owner = no_owner;
    // How many times the owner has taken it; 0 when unowned.
    u64 depth = 0;

    // Takes one level: the owner only deepens, any other thread waits for the
    // inner mutex and then becomes the owner at depth 1.
    void lock();
    // Releases one level; the last one clears the owner and releases the
    // inner mutex. Only the owner may call it.
    void unlock();
};

}  // namespace thread
