// thread::Mutex and thread::RecursiveMutex under contention from std::threads:
// the futex word's states, depth and owner, mutual exclusion, wake-ups, and
// the debug build's deadlock panic.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support.hpp"
#include "thread/Mutex.hpp"
#include "thread/RecursiveMutex.hpp"
#include "thread/tid.hpp"

namespace {

using namespace std::chrono_literals;

// Other threads may change the word while a test polls it, so the read has to be atomic. Acquire
// also makes visible what was written before the store it observes.
u32 stateOf(const thread::Mutex& m) {
    return __atomic_load_n(&m.state, __ATOMIC_ACQUIRE);
}
// Relaxed is enough for the id itself, but it orders nothing else. A test that also reads depth, a
// plain field, needs its ordering from elsewhere.
u32 ownerOf(const thread::RecursiveMutex& m) {
    return __atomic_load_n(&m.owner, __ATOMIC_RELAXED);
}

// Far beyond what the tests need (well under a second); below CTest's limit.
constexpr auto watchdog_limit = 30s;

TEST(ThreadId, IsTheKernelsThreadIdOnEveryThread) {
    EXPECT_EQ(thread::currentId(), unit::gettidNow());
    EXPECT_EQ(thread::currentId(), thread::currentId());
    u32 main_id = thread::currentId();
    // Plain variables suffice: the thread writes them, and they are read only after join(), which
    // orders the two.
    u32 other_id = 0, other_gettid = 0;
    std::thread t([&] {
        other_id = thread::currentId();
        other_gettid = unit::gettidNow();
    });
    t.join();
    EXPECT_EQ(other_id, other_gettid);
    EXPECT_NE(other_id, main_id);
}

// ---------------------------------------------------------------------------
// Mutex

TEST(Mutex, StatesWithoutContention) {
    // One lock and unlock with nobody waiting takes the word from 0 to locked and back. It must
    // not pass through contended, which is kept for waiters.
    thread::Mutex m;
    EXPECT_EQ(stateOf(m), 0u);
    m.lock();
    EXPECT_EQ(stateOf(m), thread::Mutex::locked);
#if MARLOBE_DEBUG
    EXPECT_EQ(m.holder, unit::gettidNow());
#endif
    m.unlock();
    EXPECT_EQ(stateOf(m), thread::Mutex::unlocked);
#if MARLOBE_DEBUG
    EXPECT_EQ(m.holder, 0u);
#endif
}

TEST(Mutex, TryLock) {
    thread::Mutex m;
    EXPECT_TRUE(m.tryLock());
    EXPECT_EQ(stateOf(m), 1u);
    // Held: neither this thread (no deadlock panic, just false) nor another
    // gets it.
    EXPECT_FALSE(m.tryLock());
    // Starts as true, so the expectation below passes only if the thread really stored a false.
    bool other_got_it = true;
    std::thread t([&] { other_got_it = m.tryLock(); });
    t.join();
    EXPECT_FALSE(other_got_it);
    m.unlock();
    // The thread that gets the mutex also releases it, which is what brings the word back to 0 for
    // the last check.
    std::thread t2([&] {
        other_got_it = m.tryLock();
        if (other_got_it) m.unlock();
    });
    t2.join();
    EXPECT_TRUE(other_got_it);
    EXPECT_EQ(stateOf(m), 0u);
}

TEST(Mutex, AWaiterMarksTheWordContendedAndGetsTheMutex) {
    thread::Mutex m;
    std::atomic<u32> waiter_tid{0};
    std::atomic<bool> acquired{false};
    // Taken before the waiter exists, so the waiter's lock() is certain to find the mutex held and
    // has to wait.
    m.lock();
    // A lost wake-up would leave join() blocked forever, which is why the waiting part runs under
    // the watchdog.
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::thread waiter([&] {
                waiter_tid = unit::gettidNow();
                m.lock();
                acquired = true;
                m.unlock();
            });
            // The waiter marks the word 3 before it sleeps on it.
            EXPECT_TRUE(unit::waitUntil([&] { return stateOf(m) == thread::Mutex::contended; }))
                << "state " << stateOf(m);
            // Asleep in the kernel, ideally; if not yet, the wake-up must
            // still not be lost.
            unit::waitUntil([&] { return unit::threadState(waiter_tid) == 'S'; }, 2000ms);
            // Checked while the mutex is still held: the waiter has marked the word but must not
            // have got past lock().
            EXPECT_FALSE(acquired);
            EXPECT_EQ(stateOf(m), thread::Mutex::contended);
            m.unlock();
            waiter.join();
        },
        "one waiter");
    EXPECT_TRUE(acquired);
    EXPECT_EQ(stateOf(m), 0u);
}

TEST(Mutex, SeveralSleepingWaitersAllFinish) {
    thread::Mutex m;
    constexpr int waiters = 4;
    std::atomic<int> finished{0};
    // The vector is built at its final size because atomics can be neither copied nor moved. The
    // elements start at 0, which the wait below takes as "not started yet".
    std::vector<std::atomic<u32>> tids(waiters);
    m.lock();
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::vector<std::thread> threads;
            for (int i = 0; i < waiters; ++i) {
                // The index is captured by value, since the loop goes on changing i while the
                // thread starts; the rest is shared by reference.
                threads.emplace_back([&, i] {
                    tids[i] = unit::gettidNow();
                    m.lock();
                    finished += 1;
                    m.unlock();
                });
            }
            EXPECT_TRUE(unit::waitUntil([&] {
                // A zero id is tested first, so no state is looked up for a thread that has not
                // reported itself. The word is checked only once all four are asleep.
                for (auto& tid : tids) {
                    if (tid == 0 || unit::threadState(tid) != 'S') return false;
                }
                return stateOf(m) == thread::Mutex::contended;
            })) << "the waiters did not all go to sleep";
            EXPECT_EQ(finished, 0);
            // This single unlock has to start a chain: the waiters still asleep afterwards depend
            // on the unlocks made by the waiters ahead of them. If one hand-over were dropped, the
            // joins would never finish.
            m.unlock();
            for (std::thread& t : threads) t.join();
        },
        "several sleeping waiters");
    EXPECT_EQ(finished, waiters);
    EXPECT_EQ(stateOf(m), 0u);
}

// A plain counter under the lock: 8 threads x 100k increments end exact.
template <typename Lock>
void countUnderContention(Lock& lock, int threads, int iterations, int nesting) {
    // Nesting is the number of times each thread takes the lock around one increment. Anything
    // above 1 is for recursive locks only, as a plain Mutex cannot be taken again by its holder.
    long counter = 0;  // not atomic: the lock is all that guards it
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (int i = 0; i < iterations; ++i) {
                        for (int n = 0; n < nesting; ++n) lock.lock();
                        // A separate read and write: two threads inside at once could both read 5
                        // and both store 6, leaving the total short.
                        counter = counter + 1;
                        for (int n = 0; n < nesting; ++n) lock.unlock();
                    }
                });
            }
            for (std::thread& t : pool) t.join();
        },
        "counter under contention");
    // The cast comes before the product, so the multiplication is done in long. With 8 threads and
    // 100000 iterations the total must be exactly 800000.
    EXPECT_EQ(counter, static_cast<long>(threads) * iterations);
}

TEST(Mutex, MutualExclusion) {
    thread::Mutex m;
    countUnderContention(m, 8, 100000, 1);
    EXPECT_EQ(stateOf(m), 0u);
}

TEST(Mutex, ManyRoundsOfHandOffs) {
    // Holders that keep the mutex for a while, so that waiters pile up and
    // every unlock has someone to wake.
    thread::Mutex m;
    constexpr int threads = 4, rounds = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (int r = 0; r < rounds; ++r) {
                        m.lock();
                        // fetch_add returns the count before the addition, so 0 means this thread
                        // is alone. A 1 means another holder is still inside.
                        if (inside.fetch_add(1) != 0) overlaps += 1;
                        // Rounds 0, 64, up to 1984 sleep, which is 32 of each thread's 2000; the
                        // others just yield while holding the mutex.
                        if (r % 64 == 0) std::this_thread::sleep_for(50us);
                        else std::this_thread::yield();
                        // Has to come before unlock(). Otherwise the next holder could enter while
                        // the count is still 1 and report an overlap that never happened.
                        inside.fetch_sub(1);
                        m.unlock();
                    }
                });
            }
            for (std::thread& t : pool) t.join();
        },
        "hand-offs");
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(stateOf(m), 0u);
}

#if MARLOBE_DEBUG
TEST(MutexDeathTest, LockingTwiceByTheHolderPanics) {
    // The threadsafe style runs the statement in a freshly executed child process instead of a
    // bare fork, which matters in a binary whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // without the check, the second lock would wait forever
            thread::Mutex m;
            m.lock();
            m.lock();
        },
        testing::KilledBySignal(SIGABRT), "thread [0-9]+ panic: Deadlock detected");
}

// The first unlock brings depth from 1 to 0, so the second would have to take 1 from 0. The
// expected message is the one for that subtraction, not one about locking.
TEST(MutexDeathTest, UnlockingARecursiveMutexMoreOftenThanLockingPanics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            thread::RecursiveMutex m;
            m.lock();
            m.unlock();
            m.unlock();
        },
        testing::KilledBySignal(SIGABRT), "thread [0-9]+ panic: integer overflow in unsigned subtraction");
}
#endif

// ---------------------------------------------------------------------------
// RecursiveMutex

TEST(RecursiveMutex, DepthCountingByTheOwner) {
    thread::RecursiveMutex m;
    EXPECT_EQ(ownerOf(m), 0xFFFFFFFFu);
    EXPECT_EQ(m.depth, 0u);
    const u32 self = unit::gettidNow();
    for (u64 d = 1; d <= 3; ++d) {
        // Repeated locks by the owner raise depth to 1, 2 and 3 while the inner word stays at
        // locked.
        m.lock();
        EXPECT_EQ(m.depth, d);
        EXPECT_EQ(ownerOf(m), self);
        EXPECT_EQ(stateOf(m.mutex), thread::Mutex::locked) << "the inner mutex is taken once";
    }
    // Counts down over the depth before each unlock: at d = 3 the depth becomes 2 and the owner
    // stays, at d = 1 it becomes 0 and the owner is cleared. The unsigned d ends the loop at 0
    // without wrapping.
    for (u64 d = 3; d >= 1; --d) {
        m.unlock();
        EXPECT_EQ(m.depth, d - 1);
        EXPECT_EQ(ownerOf(m), d > 1 ? self : 0xFFFFFFFFu);
    }
    EXPECT_EQ(stateOf(m.mutex), thread::Mutex::unlocked);
#if MARLOBE_DEBUG
    EXPECT_EQ(m.mutex.holder, 0u);
#endif
}

TEST(RecursiveMutex, OwnerIsTheHoldersThreadId) {
    thread::RecursiveMutex m;
    std::atomic<u32> holder_tid{0};
    std::atomic<bool> release{false};
    std::atomic<bool> main_acquired{false};
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::thread holder([&] {
                m.lock();
                m.lock();
                // Published after both locks, so whoever sees a nonzero id also sees the owner set
                // and depth at 2.
                holder_tid = unit::gettidNow();
                while (!release) std::this_thread::sleep_for(1ms);
                // Both unlocks are needed; after the first, depth is 1 and the contender must
                // still wait.
                m.unlock();
                m.unlock();
            });
            EXPECT_TRUE(unit::waitUntil([&] { return holder_tid != 0; }));
            EXPECT_EQ(ownerOf(m), holder_tid.load());
            // Reading the plain field is fine here, as the holder leaves it alone until release is
            // set.
            EXPECT_EQ(m.depth, 2u);
            // This thread is not the owner: it waits on the inner mutex.
            std::thread contender([&] {
                m.lock();
                // Set by the contender thread, after its lock() has returned.
                main_acquired = true;
                EXPECT_EQ(ownerOf(m), unit::gettidNow());
                // The contender starts from its own count of 1; nothing of the former holder's 2
                // may be left.
                EXPECT_EQ(m.depth, 1u);
                m.unlock();
            });
            // Contended on the inner word shows that the contender went down the waiting path
            // instead of being counted as a nested lock. Only then is the holder released.
            EXPECT_TRUE(unit::waitUntil(
                [&] { return stateOf(m.mutex) == thread::Mutex::contended; }));
            EXPECT_FALSE(main_acquired);
            release = true;
            holder.join();
            contender.join();
        },
        "recursive owner hand-over");
    EXPECT_TRUE(main_acquired);
    EXPECT_EQ(ownerOf(m), 0xFFFFFFFFu);
    EXPECT_EQ(m.depth, 0u);
    EXPECT_EQ(stateOf(m.mutex), 0u);
}

TEST(RecursiveMutex, MutualExclusionWithNesting) {
    thread::RecursiveMutex m;
    countUnderContention(m, 8, 100000, 1);
    // Each increment sits inside three locks, so 4 threads of 50000 rounds make 200000 increments
    // and 600000 lock calls. The mutex is reused from the run above, which must have left it free.
    countUnderContention(m, 4, 50000, 3);
    EXPECT_EQ(ownerOf(m), 0xFFFFFFFFu);
    EXPECT_EQ(m.depth, 0u);
    EXPECT_EQ(stateOf(m.mutex), 0u);
}

TEST(RecursiveMutex, ManyRoundsWithSeveralWaiters) {
    thread::RecursiveMutex m;
    constexpr int threads = 6, rounds = 3000;
    std::atomic<int> finished{0};
    unit::runWithWatchdog(
        watchdog_limit,
        [&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (int r = 0; r < rounds; ++r) {
                        m.lock();
                        m.lock();
                        // One round in 100 sleeps at depth 2, giving the other five threads time
                        // to queue on the inner mutex.
                        if (r % 100 == 0) std::this_thread::sleep_for(20us);
                        m.unlock();
                        m.unlock();
                    }
                    finished += 1;
                });
            }
            for (std::thread& t : pool) t.join();
        },
        "recursive hand-offs");
    // Each thread counts itself once after its last round, so 6 shows that none stopped early.
    EXPECT_EQ(finished, threads);
    EXPECT_EQ(ownerOf(m), 0xFFFFFFFFu);
    EXPECT_EQ(m.depth, 0u);
}

}  // namespace
