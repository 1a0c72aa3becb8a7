// debug::print and the standard-error writer's take and release
// (Progress::lockStderrWriter / unlockStderrWriter), on descriptor 2
// redirected to a pipe, a packet socket, an unconnected UDP socket or a closed
// descriptor.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Io/File_Writer.hpp"
#include "Io/Writer.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "debug/print.hpp"
#include "support.hpp"
#include "thread/RecursiveMutex.hpp"

#if MARLOBE_DEBUG
#include "debug/panic.hpp"
#endif

using unit::bytesOf;

namespace {

// Checks what reaches descriptor 2 and what state the process-wide writer and its lock are left
// in. A test redirects the descriptor inside an inner block, prints or takes the writer by hand,
// and then compares the bytes that arrived. The Stderr fixture saves and restores the shared
// records and checks for a released state around each of its tests, and StderrFailure repeats two
// prints on descriptors that refuse writes. Debug builds also check that a dropped error leaves
// the trace's index unchanged, and that a panic under the lock still gets its message out.
constexpr std::string_view greeting = "All your codebase are belong to us.\n";

void printGreeting() {
    debug::print<"All your {s} are belong to us.\n">("codebase");
}

Io::Writer& stderrWriter() {
    return Progress::stderr_file_writer.interface;
}

// The records are process-wide: each test leaves them as it found them, and
// checks that the code under test gave them back released.
class Stderr : public testing::Test {
protected:
    void SetUp() override {
        saved_write_err_ = Progress::stderr_file_writer.write_err;
        saved_pos_ = Progress::stderr_file_writer.pos;
        saved_vtable_ = stderrWriter().vtable;
        // Starts without a stored error, so that one found later can only come from the test
        // itself.
        Progress::stderr_file_writer.write_err = {};
        expectReleased("before the test");
    }
    void TearDown() override {
        // Checks before restoring, so that the state seen is the one the test left behind.
        expectReleased("after the test");
        // One test points the writer at a table on its own stack, so the pointer must not outlive
        // that test.
        stderrWriter().vtable = saved_vtable_;
        Progress::stderr_file_writer.write_err = saved_write_err_;
        Progress::stderr_file_writer.pos = saved_pos_;
    }

    // Unowned lock at depth 0, no buffer, nothing buffered.
    static void expectReleased(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(Progress::stderr_mutex.owner, 0xFFFFFFFFu);
        EXPECT_EQ(Progress::stderr_mutex.depth, 0u);
        // Read atomically because other threads may change the lock's state word. Relaxed order is
        // enough, as nothing else is read on the strength of it.
        EXPECT_EQ(__atomic_load_n(&Progress::stderr_mutex.mutex.state, __ATOMIC_RELAXED),
                  thread::Mutex::unlocked);
        EXPECT_EQ(stderrWriter().buffer.len, 0u);
        EXPECT_EQ(stderrWriter().buffer.ptr, nullptr);
        EXPECT_EQ(stderrWriter().end, 0u);
        EXPECT_EQ(Progress::stderr_file_writer.fd, 2);
        EXPECT_EQ(Progress::stderr_file_writer.mode, Io::File::Mode::streaming);
    }

    static void expectWriteErr(Error expected) {
        // ASSERT leaves only this helper, which is enough to keep the value from being read when
        // none is present. The calling test goes on.
        ASSERT_TRUE(Progress::stderr_file_writer.write_err.present);
        EXPECT_EQ(Progress::stderr_file_writer.write_err.value, expected);
    }

private:
    Optional<Error> saved_write_err_;
    u64 saved_pos_ = 0;
    const Io::Writer::VTable* saved_vtable_ = nullptr;
};

// ---------------------------------------------------------------------------
// Successful prints.

TEST_F(Stderr, TheGreetingArrivesWhole) {
    unit::Pipe pipe;
    {
        // The redirection lasts until the end of the block, so it must open after the pipe exists
        // and close before the test's last checks.
        unit::StderrRedirect redirect(pipe.write_fd);
        printGreeting();
        expectReleased("after the print");
    }
    EXPECT_EQ(pipe.drain(), greeting);
    EXPECT_FALSE(Progress::stderr_file_writer.write_err.present);
}

TEST_F(Stderr, TheGreetingIsOneWrite) {
    int fds[2];
    // A SOCK_SEQPACKET socket keeps message boundaries, so two writes would arrive as two
    // messages. A pipe would join them and hide the difference.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    {
        unit::StderrRedirect redirect(fds[0]);
        printGreeting();
    }
    unit::Message first = unit::receiveMessage(fds[1]);
    ASSERT_TRUE(first.received);
    // The 36 bytes fit in the print's 64-byte buffer, so the only write is the flush at the
    // release.
    EXPECT_EQ(first.bytes, greeting) << "exactly the 36 bytes in one write";
    EXPECT_FALSE(unit::receiveMessage(fds[1]).received) << "and no other write";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Stderr, ALongerPrintGoesOutInPiecesAndWhole) {
    std::string text(200, 'L');
    unit::Pipe pipe;
    {
        unit::StderrRedirect redirect(pipe.write_fd);
        // The output is 1 + 200 + 1 + 5 + 1 = 208 bytes, far beyond the 64-byte buffer, so the
        // print must drain on its way. The test fixes the order and the completeness, not the
        // number of writes.
        debug::print<"[{s}]{d}\n">(unit::bytesOf(text), 12345);
    }
    EXPECT_EQ(pipe.drain(), "[" + text + "]12345\n");
}

#if MARLOBE_DEBUG
TEST_F(Stderr, ASuccessfulPrintLeavesTheTraceAsItWas) {
    unit::Pipe pipe;
    unit::TraceScope trace(8);
    // Stands for entries recorded earlier: a print that reset the index to 0 instead of leaving it
    // would show here.
    trace.trace().index = 2;
    {
        unit::StderrRedirect redirect(pipe.write_fd);
        printGreeting();
    }
    EXPECT_EQ(trace.index(), 2u);
    EXPECT_EQ(pipe.drain(), greeting);
}
#endif

// ---------------------------------------------------------------------------
// Failed writes: the print drops the error, the records are released, the
// system error is kept, and the trace's index is as before.

struct Target {
    // Chooses the descriptor in failingDescriptor and also becomes the test's name suffix, so it
    // must be unique within the suite.
    const char* what;
    Error expected;
};

// Inherits the fixture's save, check and restore steps and adds the Target of the current run.
class StderrFailure : public Stderr, public testing::WithParamInterface<Target> {};

// A descriptor that fails writes the way `what` says.
int failingDescriptor(const std::string& what, unit::Pipe& pipe) {
    // A pipe without a reader refuses writes with EPIPE. The descriptor still belongs to `pipe`,
    // so the caller must not close it.
    if (what == "broken_pipe") {
        pipe.closeRead();
        return pipe.write_fd;
    }
    // A datagram socket with no peer has nowhere to send a plain write, which fails with
    // EDESTADDRREQ. This descriptor is the caller's to close.
    if (what == "udp_unconnected") return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return -1;  // closed descriptor 2
}

TEST_P(StderrFailure, GreetingPrint) {
    const Target& target = GetParam();
    unit::Pipe pipe;
    int fd = failingDescriptor(target.what, pipe);
#if MARLOBE_DEBUG
    unit::TraceScope trace(16);
    trace.trace().index = 1;
#endif
    {
        unit::StderrRedirect redirect(fd);
        // The greeting fits in the buffer, so the error first appears in the flush at the release.
        // The lock must be given up all the same.
        printGreeting();
        expectReleased("after the failed print");
    }
    // The print returns nothing, so the stored system error is the only place where the caller can
    // find the cause.
    expectWriteErr(target.expected);
#if MARLOBE_DEBUG
    EXPECT_EQ(trace.index(), 1u) << "the dropped error's entries are forgotten";
#endif
    // Only the socket is the test's own: the pipe closes its own descriptor, and -1 names none.
    if (std::string(target.what) == "udp_unconnected") close(fd);
}

TEST_P(StderrFailure, APrintThatFailsItself) {
    // More than the 64-byte buffer: the print's own drain fails (not only the
    // release's).
    const Target& target = GetParam();
    unit::Pipe pipe;
    int fd = failingDescriptor(target.what, pipe);
    std::string text(100, 'x');
#if MARLOBE_DEBUG
    unit::TraceScope trace(16);
#endif
    {
        unit::StderrRedirect redirect(fd);
        debug::print<"{s}">(unit::bytesOf(text));
        expectReleased("after the failed print");
    }
    expectWriteErr(target.expected);
#if MARLOBE_DEBUG
    EXPECT_EQ(trace.index(), 0u);
#endif
    if (std::string(target.what) == "udp_unconnected") close(fd);
}

// The three expected errors correspond to EPIPE, EDESTADDRREQ and EBADF from the write.
INSTANTIATE_TEST_SUITE_P(Targets, StderrFailure,
                         testing::Values(Target{"broken_pipe", Error::BrokenPipe},
                                         Target{"udp_unconnected",
                                                Error::DestinationAddressRequired},
                                         Target{"closed_fd", Error::NotOpenForWriting}),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.what);
                         });

#if MARLOBE_DEBUG
// The trace's index seen by the drain of the standard-error writer, right
// after the real drain returned.
std::vector<usize> indices_seen_by_drain;

// Passes the call on and returns its result unchanged. It reads the index before writeAll or flush
// can add an entry of its own. The table holds a plain function pointer, so the readings have to
// go into a variable outside the function.
Result<usize> observingDrain(Io::Writer* w, Slice<const Bytes> data, usize splat) {
    Result<usize> r = Io::File::vtable.drain(w, data, splat);
    indices_seen_by_drain.push_back(builtin::traceIndex());
    return r;
}

TEST_F(Stderr, TheFailingReleaseRecordsEntriesThatThePrintThenForgets) {
    // Works on a copy, so that the shared table stays as it is and only `drain` is replaced.
    Io::Writer::VTable observing = Io::File::vtable;
    observing.drain = observingDrain;
    stderrWriter().vtable = &observing;
    indices_seen_by_drain.clear();

    unit::TraceScope trace(16);
    trace.trace().index = 3;
    {
        unit::StderrRedirect redirect(-1);
        printGreeting();
    }
    // Put back before the first ASSERT, which could otherwise leave the test while the writer
    // still points at the local table.
    stderrWriter().vtable = &Io::File::vtable;
    // The release's flush was the only drain; its failure recorded an entry...
    ASSERT_EQ(indices_seen_by_drain.size(), 1u);
    // The index stood at 3 and the drain added its own entry, giving 4. Callers further up have
    // not yet added theirs.
    EXPECT_EQ(indices_seen_by_drain[0], 4u);
    // ... and the trace is back at its index from before the print.
    EXPECT_EQ(trace.index(), 3u);
    expectWriteErr(Error::NotOpenForWriting);
}
#endif

// ---------------------------------------------------------------------------
// Take and release.

TEST_F(Stderr, TakeLendsTheBufferAndReleaseWritesItOut) {
    unit::Pipe pipe;
    u8 buffer[32];
    {
        unit::StderrRedirect redirect(pipe.write_fd);
        // The writer uses this memory until the release, so the buffer must live at least that
        // long. It is declared outside the block for that reason.
        Io::Writer* w = Progress::lockStderrWriter({buffer, sizeof buffer});
        EXPECT_EQ(w, &stderrWriter());
        EXPECT_EQ(w->buffer.ptr, buffer);
        EXPECT_EQ(w->buffer.len, sizeof buffer);
        EXPECT_EQ(w->end, 0u);
        // The owner is recorded as the kernel's thread id, which is how a second take by the same
        // thread is recognised.
        EXPECT_EQ(Progress::stderr_mutex.owner, unit::gettidNow());
        EXPECT_EQ(Progress::stderr_mutex.depth, 1u);
        ASSERT_EQ(w->writeAll(bytesOf("abc")), Error::none);
        EXPECT_EQ(pipe.drain(), "") << "still buffered";
        Progress::unlockStderrWriter();
    }
    EXPECT_EQ(pipe.drain(), "abc");
}

TEST_F(Stderr, TheTakeFlushesWhatTheWriterStillHoldsBeforeLendingTheNewBuffer) {
    unit::Pipe pipe;
    u8 outer[32];
    u8 inner[32];
    {
        unit::StderrRedirect redirect(pipe.write_fd);
        Io::Writer* w = debug::lockStderrWriter({outer, sizeof outer});
        ASSERT_EQ(w->writeAll(bytesOf("HELD")), Error::none);
        // Taken again by the same thread (the lock is recursive).
        Io::Writer* again = debug::lockStderrWriter({inner, sizeof inner});
        EXPECT_EQ(again, w);
        EXPECT_EQ(Progress::stderr_mutex.depth, 2u);
        EXPECT_EQ(pipe.drain(), "HELD") << "flushed by the take";
        EXPECT_EQ(w->buffer.ptr, inner);
        EXPECT_EQ(w->end, 0u);
        ASSERT_EQ(w->writeAll(bytesOf("after")), Error::none);
        debug::unlockStderrWriter();
        EXPECT_EQ(Progress::stderr_mutex.depth, 1u);
        EXPECT_EQ(Progress::stderr_mutex.owner, unit::gettidNow());
        // The inner release writes out its bytes although the lock stays held at depth 1.
        EXPECT_EQ(pipe.drain(), "after");
        debug::unlockStderrWriter();
    }
    // The outer release finds nothing left to write, so "HELD" does not go out a second time.
    EXPECT_EQ(pipe.drain(), "");
}

TEST_F(Stderr, AFailedFlushOfTheTakeDiscardsTheUnwrittenBytes) {
    u8 outer[32];
    u8 inner[32];
    // Gives the new buffer known contents: if `end` stayed at 4, the next flush would take four
    // 'Z' bytes for output.
    std::memset(inner, 'Z', sizeof inner);
#if MARLOBE_DEBUG
    unit::TraceScope trace(16);
#endif
    {
        unit::StderrRedirect redirect(-1);
        Io::Writer* w = Progress::lockStderrWriter({outer, sizeof outer});
        ASSERT_EQ(w->writeAll(bytesOf("HELD")), Error::none);
        Progress::lockStderrWriter({inner, sizeof inner});
        // The take never fails: the bytes it could not write are dropped, so
        // that the new buffer is not read as if it held them.
        EXPECT_EQ(w->buffer.ptr, inner);
        EXPECT_EQ(w->end, 0u);
#if MARLOBE_DEBUG
        // The failed flush inside the take must not leave entries either, although its error is
        // kept in write_err.
        EXPECT_EQ(trace.index(), 0u);
#endif
        // Two takes need two releases, or the lock would stay owned and the check after the test
        // would fail.
        Progress::unlockStderrWriter();
        Progress::unlockStderrWriter();
    }
    expectWriteErr(Error::NotOpenForWriting);
}

TEST_F(Stderr, AnotherThreadsPrintWaitsForTheHolder) {
    unit::Pipe pipe;
    // Atomic because the printing thread sets it while the holder reads it.
    std::atomic<bool> done{false};
    {
        unit::StderrRedirect redirect(pipe.write_fd);
        // The holder and the waiter both run under the watchdog: a lost
        // wake-up fails the test instead of hanging it.
        unit::runWithWatchdog(
            std::chrono::seconds(30),
            [&] {
                u8 buffer[32];
                Io::Writer* w = Progress::lockStderrWriter({buffer, sizeof buffer});
                EXPECT_EQ(w->writeAll(bytesOf("first|")), Error::none);
                std::thread other([&] {
                    printGreeting();
                    done = true;
                });
                // Waits until the lock's state says that someone is blocked on it. Checking `done`
                // sooner could pass merely because the other thread had not started yet.
                bool waiting = unit::waitUntil([] {
                    return __atomic_load_n(&Progress::stderr_mutex.mutex.state,
                                           __ATOMIC_ACQUIRE) == thread::Mutex::contended;
                });
                EXPECT_TRUE(waiting) << "the other thread never waited for the lock";
                EXPECT_FALSE(done);
                EXPECT_EQ(w->writeAll(bytesOf("second|")), Error::none);
                // Must come before the join: the other thread cannot finish its print while the
                // lock is held, so the reverse order would block both.
                Progress::unlockStderrWriter();
                other.join();
            },
            "a print waiting for the standard-error lock");
    }
    EXPECT_TRUE(done);
    // "first|second|" is 13 bytes and fits in the 32-byte buffer, so it leaves at the release,
    // before the waiting print can get the lock.
    EXPECT_EQ(pipe.drain(), "first|second|" + std::string(greeting));
}

#if MARLOBE_DEBUG
TEST(StderrDeathTest, APanicWhileHoldingTheLockTakesItAgain) {
    // The threadsafe style runs the binary again for the child, so the child does not inherit a
    // copy of a process with other threads or locks in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The panic takes the lock on the same thread, which works only because it is recursive. That
    // take flushes "HELD|" first, so the pattern expects it ahead of the message, and the process
    // then ends with SIGABRT.
    EXPECT_EXIT(
        {
            u8 buffer[32];
            Io::Writer* w = Progress::lockStderrWriter({buffer, sizeof buffer});
            (void)w->writeAll(bytesOf("HELD|"));
            debug::panic(literalBytes("boom"));
        },
        testing::KilledBySignal(SIGABRT), "^HELD\\|thread [0-9]+ panic: boom\n");
}
#endif

}  // namespace
