#include "thread/Mutex.hpp"

#include "debug/panic.hpp"
#include "linux/calls.hpp"
#include "thread/tid.hpp"

namespace thread {

namespace {

bool casAcquire(u32* word, u32 expected, u32 desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

void lockSlow(u32* word) {
    // Mark the word contended before sleeping, so that the holder's unlock
    // knows to wake someone; whoever then finds the word unlocked owns the
    // mutex, still marked contended, which costs at most one spare wake.
    while (__atomic_exchange_n(word, Mutex::contended, __ATOMIC_ACQUIRE) != Mutex::unlocked) {
        // Returns at once when the word is no longer `contended`; spurious
        // wake-ups and EINTR only send us round the loop again.
        linux::futexWait(word, Mutex::contended);
    }
}

}  // namespace

void Mutex::lock() {
#if MARLOBE_DEBUG
    u32 self = currentId();
    if (__atomic_load_n(&holder, __ATOMIC_RELAXED) == self)
        debug::panic(literalBytes("Deadlock detected"));
#endif
    if (!casAcquire(&state, unlocked, locked)) [[unlikely]]
        lockSlow(&state);
#if MARLOBE_DEBUG
    __atomic_store_n(&holder, self, __ATOMIC_RELAXED);
#endif
}

bool Mutex::tryLock() {
    if (!casAcquire(&state, unlocked, locked)) return false;
#if MARLOBE_DEBUG
    __atomic_store_n(&holder, currentId(), __ATOMIC_RELAXED);
#endif
    return true;
}

void Mutex::unlock() {
#if MARLOBE_DEBUG
    __atomic_store_n(&holder, 0, __ATOMIC_RELAXED);
#endif
    if (__atomic_exchange_n(&state, unlocked, __ATOMIC_RELEASE) == contended) [[unlikely]] {
        linux::futexWake(&state, 1);
    }
}

}  // namespace thread
