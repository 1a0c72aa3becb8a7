// A non-recursive mutex over one futex word.
#pragma once

#include "builtin/build_mode.hpp"
#include "builtin/types.hpp"

namespace thread {

struct Mutex {
    // The futex word's states.
    static constexpr u32 unlocked = 0;
    static constexpr u32 locked = 1;
    static constexpr u32 contended = 3;  // locked, and a thread may be waiting

#if MARLOBE_DEBUG
    // Kernel thread id of the holder, 0 when none; lets the debug build tell a
    // thread that locks the mutex it already holds ("Deadlock detected").
    u32 holder = 0;
#endif
    u32 state = unlocked;

    // Takes the mutex, sleeping on the futex while another thread holds it.
    // Debug build: panics with "Deadlock detected" when the caller holds it.
    void lock();
    // Takes the mutex only if it is free; true when it was taken.
    bool tryLock();
    // Releases the mutex, waking one waiter when the word says there may be one.
    void unlock();
};

}  // namespace thread
