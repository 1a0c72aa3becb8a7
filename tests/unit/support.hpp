// Shared helpers of the run time's hosted unit tests: a fake drain, the
// error-return trace, descriptors, standard-error redirection and a watchdog.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Io/Writer.hpp"
#include "builtin/Error.hpp"
#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "builtin/StackTrace.hpp"

// Readable names of the run time's errors in gtest messages.
namespace builtin {
const char* errorName(Error err);
void PrintTo(Error err, std::ostream* os);
}  // namespace builtin

namespace unit {

inline constexpr usize unlimited = SIZE_MAX;

inline std::string str(Bytes bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.ptr), bytes.len);
}
inline Bytes bytesOf(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// The fake drain.

// What one drain call was handed.
struct DrainCall {
    std::string buffered;           // the writer's buffer[0, end) at the call
    std::vector<std::string> data;  // the data slices
    usize splat = 0;
};

// More drain calls than any test makes: a writer looping without end.
inline constexpr usize runaway_calls = 1000000;

struct FakeState {
    // Everything the drain wrote, in order.
    std::string destination;
    // How many bytes (buffered ones and data together) one call takes at most.
    usize max_per_call = unlimited;
    // The call (counting from 1) that fails with WriteFailed; 0: none fails.
    usize fail_at_call = 0;
    usize calls = 0;
    std::vector<DrainCall> log;  // the first calls (up to runaway_calls / 100)
};

// A writer whose generic part comes first, so the drain finds its state.
struct FakeWriter {
    Io::Writer w;
    FakeState* state;
};

// The test drain: writes the buffered bytes, then the data with its last slice
// repeated `splat` times, at most `max_per_call` bytes in all; drops what it
// wrote from the front of the buffer and returns how many bytes of the data it
// took. At call number `fail_at_call` it writes nothing and fails with
// WriteFailed through builtin::returnError, as a real drain does. Has external
// linkage so that dladdr can name it.
Result<usize> fakeDrain(Io::Writer* w, Slice<const Bytes> data, usize splat);
extern const Io::Writer::VTable fake_vtable;

// A fake writer with a buffer of exactly `buffer_size` bytes of its own (so
// that AddressSanitizer sees any write past it), initially filled with 0xAA.
class Fake {
public:
    explicit Fake(usize buffer_size, usize max_per_call = unlimited, usize fail_at_call = 0);
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    Io::Writer& w() { return writer_.w; }
    FakeState& state() { return state_; }
    const std::string& destination() const { return state_.destination; }
    usize calls() const { return state_.calls; }
    // The buffered bytes, buffer[0, end).
    std::string buffered() const;
    // The destination followed by the buffered bytes: the whole output so far.
    std::string output() const { return destination() + buffered(); }
    // Puts `bytes` in the buffer as if written earlier.
    void preload(std::string_view bytes);
    u8* storage() { return storage_.get(); }

private:
    FakeState state_;
    std::unique_ptr<u8[]> storage_;
    FakeWriter writer_;
};

// ---------------------------------------------------------------------------
// The error-return trace (debug build only).

#if MARLOBE_DEBUG
// Installs a trace with room for `room` entries as the calling thread's
// current trace, and puts the previous one back when destroyed. Slots past the
// room hold a sentinel, so that a store beyond it shows.
class TraceScope {
public:
    static constexpr usize sentinel = 0x5E5E5E5E5E5E5E5Eull;
    explicit TraceScope(usize room);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    builtin::StackTrace& trace() { return trace_; }
    usize index() const { return trace_.index; }
    // The stored entries: the first min(index, room).
    std::vector<usize> entries() const;
    // The slots past the room, which must still hold the sentinel.
    bool guardIntact() const;

private:
    std::vector<usize> slots_;
    usize room_;
    builtin::StackTrace trace_;
    builtin::StackTrace* previous_;
};
#endif

// The function that contains a return address (looked up at address - 1, since
// the address itself may be the first byte of the next function): its
// demangled name and start address, or an empty name when dladdr knows none.
struct Symbol {
    std::string name;
    uptr start = 0;
};
Symbol symbolOf(usize return_address);

// ---------------------------------------------------------------------------
// Descriptors.

// Sets or clears O_NONBLOCK.
void setNonBlocking(int fd, bool on);

// A pipe, its write end non-blocking; both ends closed when destroyed.
struct Pipe {
    int read_fd = -1;
    int write_fd = -1;
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead();
    void closeWrite();
    // Everything readable now, without blocking.
    std::string drain();
};

// Reads what is readable on `fd` now, without blocking (the descriptor is
// switched to non-blocking for the read).
std::string readAvailable(int fd);

// One message from a datagram or sequenced-packet socket, without blocking;
// nullopt-like: `received` false when none was waiting.
struct Message {
    bool received = false;
    std::string bytes;
};
Message receiveMessage(int fd);

// A descriptor number that is not open (it was, briefly).
int closedDescriptor();

// Makes descriptor 2 a duplicate of `fd` for the scope's life, then restores
// the original descriptor 2.
class StderrRedirect {
public:
    explicit StderrRedirect(int fd);
    ~StderrRedirect();
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

private:
    int saved_ = -1;
};

// ---------------------------------------------------------------------------
// Threads.

// Runs `body` on a thread of its own and waits for it at most `limit`; when it
// does not finish in time the test cannot recover (the thread may hold a lock
// forever), so the process says so on standard output and exits.
void runWithWatchdog(std::chrono::milliseconds limit, const std::function<void()>& body,
                     const char* what);

// The kernel thread id of the caller (gettid).
u32 gettidNow();

// The scheduler state letter of thread `tid` of this process ('R', 'S', ...),
// from /proc/self/task/<tid>/stat; '?' when unreadable.
char threadState(u32 tid);

// Polls `condition` every millisecond until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace unit
