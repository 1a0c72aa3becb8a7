/*
 * Backs the unit tests with a scripted drain behind a real Io::Writer, a private error-return
 * trace, descriptor wrappers and a watchdog. A Fake wires its buffer, its FakeState and
 * fake_vtable together, so bytes a test writes end up in the buffer or, through fakeDrain, in the
 * state's destination string. The state's limits steer each drain call, and its counter and log
 * tell the test afterwards what was handed over. The scope classes change a setting of the thread
 * or process when built and put it back when destroyed, so they have to nest.
 */
#include "support.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace {
// Writes to a pipe whose reader is gone must fail with EPIPE rather than end
// the test process: SIGPIPE is ignored from before the first test.
const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    // The value is of no interest: initialising a namespace-scope constant is what makes the
    // lambda run before main.
    return true;
}();
}  // namespace

namespace builtin {

// There is no default label, so a compiler that checks enum switches can point at an enumerator
// without a row. A value outside the list reaches the text after the switch.
const char* errorName(Error err) {
    switch (err) {
// Label and text come from the same token, so a name printed in a failure cannot drift from its
// enumerator.
#define MARLOBE_UNIT_ERROR(name) \
    case Error::name:            \
        return #name;
        MARLOBE_UNIT_ERROR(none)
        MARLOBE_UNIT_ERROR(WriteFailed)
        MARLOBE_UNIT_ERROR(AccessDenied)
        MARLOBE_UNIT_ERROR(BrokenPipe)
        MARLOBE_UNIT_ERROR(ConnectionResetByPeer)
        MARLOBE_UNIT_ERROR(DestinationAddressRequired)
        MARLOBE_UNIT_ERROR(DeviceBusy)
        MARLOBE_UNIT_ERROR(DiskQuota)
        MARLOBE_UNIT_ERROR(FileTooBig)
        MARLOBE_UNIT_ERROR(InputOutput)
        MARLOBE_UNIT_ERROR(InvalidArgument)
        MARLOBE_UNIT_ERROR(MessageTooBig)
        MARLOBE_UNIT_ERROR(NoDevice)
        MARLOBE_UNIT_ERROR(NoSpaceLeft)
        MARLOBE_UNIT_ERROR(NotOpenForWriting)
        MARLOBE_UNIT_ERROR(PermissionDenied)
        MARLOBE_UNIT_ERROR(ProcessNotFound)
        MARLOBE_UNIT_ERROR(SystemResources)
        MARLOBE_UNIT_ERROR(WouldBlock)
        MARLOBE_UNIT_ERROR(Unimplemented)
        MARLOBE_UNIT_ERROR(Unseekable)
        MARLOBE_UNIT_ERROR(Unexpected)
#undef MARLOBE_UNIT_ERROR
    }
    return "(unknown Error)";
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Error;
// elsewhere messages would lose the names.
void PrintTo(Error err, std::ostream* os) {
    *os << "Error::" << errorName(err) << " (" << static_cast<unsigned>(err) << ")";
}

}  // namespace builtin

namespace unit {

// ---------------------------------------------------------------------------
// The fake drain.

Result<usize> fakeDrain(Io::Writer* w, Slice<const Bytes> data, usize splat) {
    // The cast holds only for a Writer that is the `w` member of a FakeWriter; any other Writer
    // would have foreign memory read as the state pointer.
    FakeState& s = *reinterpret_cast<FakeWriter*>(w)->state;
    // Counted before the checks below, so the first call is number 1 and a `fail_at_call` of 0
    // never matches.
    s.calls += 1;
    DrainCall call;
    // The snapshot is taken before the buffer is shifted, and it copies the bytes because the
    // caller may reuse them.
    call.buffered = std::string(reinterpret_cast<const char*>(w->buffer.ptr), w->end);
    for (const Bytes& slice : data) call.data.push_back(str(slice));
    call.splat = splat;
    EXPECT_NE(data.len, 0u) << "the drain contract: data is never empty";
    EXPECT_LE(w->end, w->buffer.len);
    // A writer that never stops calling: fail the test instead of hanging.
    if (s.calls > runaway_calls) {
        // Reported once, at call 1000001; later calls just return the error, which ends a loop
        // that stops on failure.
        if (s.calls == runaway_calls + 1) ADD_FAILURE() << "the drain was called " << s.calls << " times";
        return Error::WriteFailed;
    }
    // Keeps at most 10000 calls, so a runaway writer does not also exhaust memory.
    if (s.log.size() < runaway_calls / 100) s.log.push_back(call);

    // Fails before a byte moves: the call is counted and logged, but destination and buffer stay
    // as they were.
    if (s.calls == s.fail_at_call) return builtin::returnError(Error::WriteFailed);

    usize budget = s.max_per_call;
    // Buffered bytes are older than the data, so they use the budget first. With a limit of 4 and
    // "abc" buffered, 3 go from the buffer and 1 is left for data.
    usize from_buffer = std::min(budget, w->end);
    s.destination.append(reinterpret_cast<const char*>(w->buffer.ptr), from_buffer);
    // The ranges can overlap, hence memmove. Closing the gap keeps the unwritten bytes at
    // buffer[0, end).
    if (from_buffer != 0) std::memmove(w->buffer.ptr, w->buffer.ptr + from_buffer, w->end - from_buffer);
    w->end -= from_buffer;
    budget -= from_buffer;
    // The budget ran out inside the buffer. Returning 0 means that no data was taken, not that the
    // call failed.
    if (w->end != 0) return usize{0};

    usize taken = 0;
    // Takes what the budget allows and tells whether the slice went out whole. An empty slice
    // counts as whole even with no budget left.
    auto take = [&](const Bytes& slice) {
        usize n = std::min(budget, slice.len);
        s.destination.append(reinterpret_cast<const char*>(slice.ptr), n);
        taken += n;
        budget -= n;
        return n == slice.len;
    };
    // Written as i + 1 < len because len - 1 would wrap around for an empty list.
    for (usize i = 0; i + 1 < data.len; ++i) {
        if (!take(data[i])) return taken;
    }
    if (data.len != 0) {
        // The last slice goes out `splat` times, and each repetition counts in the result: "x"
        // with splat 7 returns 7. A splat of 0 leaves that slice out.
        for (usize r = 0; r < splat; ++r) {
            if (!take(data[data.len - 1])) return taken;
        }
    }
    return taken;
}

namespace {
// Flush and rebase go to the writer's defaults, so tests run those defaults against fakeDrain.
Error fakeFlush(Io::Writer* w) {
    return Io::writer::defaultFlush(w);
}
Error fakeRebase(Io::Writer* w, usize preserve, usize capacity) {
    return Io::writer::defaultRebase(w, preserve, capacity);
}
}  // namespace

const Io::Writer::VTable fake_vtable = {
    .drain = fakeDrain,
    .sendFile = Io::writer::unimplementedSendFile,
    .flush = fakeFlush,
    .rebase = fakeRebase,
};

Fake::Fake(usize buffer_size, usize max_per_call, usize fail_at_call)
    : storage_(new u8[buffer_size]) {
    std::memset(storage_.get(), 0xAA, buffer_size);
    state_.max_per_call = max_per_call;
    state_.fail_at_call = fail_at_call;
    writer_.w.vtable = &fake_vtable;
    writer_.w.buffer = {storage_.get(), buffer_size};
    writer_.w.end = 0;
    // The writer points into this object, which is why Fake cannot be copied.
    writer_.state = &state_;
}

std::string Fake::buffered() const {
    return std::string(reinterpret_cast<const char*>(writer_.w.buffer.ptr), writer_.w.end);
}

// Appends behind what is buffered without going through the writer, so no drain call is counted.
// Bytes that do not fit fail the test and leave the buffer alone.
void Fake::preload(std::string_view bytes) {
    Io::Writer& w = writer_.w;
    if (bytes.size() > w.buffer.len - w.end) {
        ADD_FAILURE() << "preload does not fit";
        return;
    }
    std::memcpy(w.buffer.ptr + w.end, bytes.data(), bytes.size());
    w.end += bytes.size();
}

// ---------------------------------------------------------------------------
// The error-return trace.

#if MARLOBE_DEBUG
TraceScope::TraceScope(usize room) : slots_(room + 4, sentinel), room_(room) {
    trace_.index = 0;
    trace_.instruction_addresses = {slots_.data(), room};
    previous_ = builtin::setCurrentTrace(&trace_);
}

TraceScope::~TraceScope() {
    builtin::setCurrentTrace(previous_);
}

std::vector<usize> TraceScope::entries() const {
    // The index may exceed the room: with room 2 and index 5, two entries are returned.
    usize n = std::min(trace_.index, room_);
    return std::vector<usize>(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(n));
}

bool TraceScope::guardIntact() const {
    return std::all_of(slots_.begin() + static_cast<std::ptrdiff_t>(room_), slots_.end(),
                       [](usize v) { return v == sentinel; });
}
#endif

Symbol symbolOf(usize return_address) {
    Symbol symbol;
    Dl_info info{};
    // dladdr can find the containing object and still know no symbol, so the name is checked as
    // well.
    if (dladdr(reinterpret_cast<void*>(return_address - 1), &info) == 0 || info.dli_sname == nullptr) {
        return symbol;
    }
    symbol.start = reinterpret_cast<uptr>(info.dli_saddr);
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // A name that is not a mangled C++ name is kept as it is. The string copies the text before
    // the buffer is freed.
    symbol.name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    return symbol;
}

// ---------------------------------------------------------------------------
// Descriptors.

void setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    ASSERT_GE(flags, 0) << std::strerror(errno);
    // Changes one bit and keeps the other status flags, which F_SETFL would otherwise overwrite.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0) << std::strerror(errno);
}

Pipe::Pipe() {
    int fds[2];
    // On failure both members stay -1, which the close functions skip.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    read_fd = fds[0];
    write_fd = fds[1];
    // A writer that runs away must fail (EAGAIN) rather than block the test
    // for ever on a pipe that only this process reads.
    setNonBlocking(write_fd, true);
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeRead() {
    if (read_fd >= 0) close(read_fd);
    // Makes a second close harmless; the number may belong to another descriptor by then.
    read_fd = -1;
}

void Pipe::closeWrite() {
    if (write_fd >= 0) close(write_fd);
    write_fd = -1;
}

std::string Pipe::drain() {
    return readAvailable(read_fd);
}

std::string readAvailable(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char chunk[4096];
    // End of file, an empty pipe and a read error all end the loop, and the result does not tell
    // them apart.
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<usize>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // O_NONBLOCK belongs to the open file description, so duplicates of the descriptor see it too
    // until the old flags are back.
    fcntl(fd, F_SETFL, flags);
    return out;
}

Message receiveMessage(int fd) {
    Message message;
    char chunk[65536];
    ssize_t n;
    do {
        n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A length of 0 counts as received, since a datagram may be empty; a closed sequenced-packet
    // peer looks the same.
    if (n >= 0) {
        message.received = true;
        message.bytes.assign(chunk, static_cast<usize>(n));
    }
    return message;
}

// The number can be handed out again by the next open, so use it before anything else opens a
// descriptor.
int closedDescriptor() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    close(fd);
    return fd;
}

StderrRedirect::StderrRedirect(int fd) {
    std::fflush(stderr);
    // Asks for a number of 10 or more, which leaves the low numbers free, and close-on-exec keeps
    // the copy out of executed programs.
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 10);
    EXPECT_GE(saved_, 0) << std::strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(dup2(fd, 2), 2) << std::strerror(errno);
    } else {
        // A negative `fd` leaves descriptor 2 closed, so writes to it fail.
        close(2);
    }
}

StderrRedirect::~StderrRedirect() {
    // Text still pending belongs to the redirected target, so it is flushed before descriptor 2
    // changes back.
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, 2);
        close(saved_);
    }
}

// ---------------------------------------------------------------------------
// Threads.

void runWithWatchdog(std::chrono::milliseconds limit, const std::function<void()>& body,
                     const char* what) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    // `body` is captured by reference, which holds because this function either joins the thread
    // or ends the process.
    std::thread runner([shared, &body] {
        body();
        std::lock_guard<std::mutex> lock(shared->m);
        shared->done = true;
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    // The predicate covers a body that finishes before the wait starts, as well as spurious
    // wake-ups.
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) {
        std::printf("\nwatchdog: \"%s\" did not finish within %lld ms: hung (lost wake-up?)\n",
                    what, static_cast<long long>(limit.count()));
        std::fflush(stdout);
        // Skips destructors and exit handlers, which could block or touch data the hung thread
        // still uses; stdout is therefore flushed by hand first.
        std::_Exit(99);
    }
    lock.unlock();
    runner.join();
}

u32 gettidNow() {
    return static_cast<u32>(syscall(SYS_gettid));
}

char threadState(u32 tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    // The thread name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // searched. In "12 (a) b) S 1" the state is the S two places after it.
    usize close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return '?';
    return line[close_paren + 2];
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so even a zero limit tests it once. A condition
    // that blocks is not interrupted.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace unit
