// The real program of this tree, run with descriptor 2 set up in every way a
// caller might leave it: whatever becomes of the one write of the greeting,
// the program ends with status 0, writes nothing to standard output and
// nothing twice.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "build.hpp"
#include "process.hpp"
#include "strace_log.hpp"

namespace e2e {
namespace {

[[noreturn]] void FixtureFailed(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Descriptor 2 for one run, and how to read back what arrived there.
struct Target {
    Stderr stderr_fd = Stderr::Closed();
    Fd given;            // handed to the child as its descriptor 2
    Fd read_end;         // read once the child has ended and `given` is closed
    std::string file;    // or: a file read once the child has ended
    std::string before;  // what was there before the run
    bool readable = false;

    void Give(int fd) {
        if (fd < 0) FixtureFailed("cannot make descriptor 2");
        given = Fd(fd);
        stderr_fd = Stderr::Given(fd);
    }

    // What is there after the run, `before` included.
    std::string Arrived() {
        given.Reset();
        if (read_end.valid()) {
            const std::optional<std::string> bytes = ReadAll(read_end.get());
            if (!bytes) FixtureFailed("cannot read the pipe back");
            return *bytes;
        }
        const std::optional<std::string> bytes = ReadFile(file);
        if (!bytes) FixtureFailed("cannot read the file back");
        return *bytes;
    }
};

Target ClosedDescriptor(const TempDir&) {
    return Target{};
}

Target Pipe(const TempDir&) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) FixtureFailed("pipe2");
    Target t;
    t.read_end = Fd(fds[0]);
    t.Give(fds[1]);
    t.readable = true;
    return t;
}

Target RegularFile(const TempDir& dir) {
    Target t;
    t.file = dir.File("stderr");
    t.Give(open(t.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    t.readable = true;
    return t;
}

// A pipe nobody can read from any more: EPIPE, and SIGPIPE.
Target PipeWithoutReader(const TempDir& dir) {
    Target t = Pipe(dir);
    t.read_end.Reset();
    t.readable = false;
    return t;
}

Target DevFull(const TempDir&) {
    Target t;
    t.Give(open("/dev/full", O_WRONLY | O_CLOEXEC));
    return t;
}

// A non-blocking pipe with no room left: EAGAIN. The filler is read back
// after the run, so any greeting byte that got in would show.
Target FullNonBlockingPipe(const TempDir&) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) FixtureFailed("pipe2");
    Target t;
    t.read_end = Fd(fds[0]);
    t.Give(fds[1]);
    t.readable = true;
    // Whole pages first, then single bytes into whatever room the last page has.
    for (const size_t chunk : {size_t{4096}, size_t{1}}) {
        const std::string filler(chunk, 'x');
        for (;;) {
            const ssize_t n = write(fds[1], filler.data(), chunk);
            if (n > 0) {
                t.before.append(filler, 0, static_cast<size_t>(n));
            } else if (errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                FixtureFailed("cannot fill the pipe");
            }
        }
    }
    return t;
}

// A datagram socket with no peer: EDESTADDRREQ.
Target UnconnectedUdpSocket(const TempDir&) {
    Target t;
    t.Give(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return t;
}

// A stream socket with no peer: ENOTCONN, an error number the run time has
// no name for.
Target UnconnectedLocalStreamSocket(const TempDir&) {
    Target t;
    t.Give(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return t;
}

std::vector<std::string> ManyVariables() {
    std::vector<std::string> env;
    for (int i = 0; i < 2000; ++i)
        env.push_back("MARLOBE_E2E_" + std::to_string(i) + "=" + std::string(40, 'v'));
    return env;
}

struct Condition {
    const char* name;
    Target (*make)(const TempDir&);
    // The errno name the greeting's writev fails with; null: it succeeds.
    const char* error = nullptr;
    // An error number the run time does not know: the debug build reports it
    // in a second writev, on the same descriptor, which fails the same way.
    int unknown_errno = 0;
    std::vector<int> ignored_signals = {};
    std::vector<std::string> args = {};
    std::optional<std::vector<std::string>> env = std::nullopt;
};

const Condition kConditions[] = {
    {.name = "Pipe", .make = Pipe},
    {.name = "RegularFileWithArguments", .make = RegularFile, .args = {"--help", "-x", ""}},
    {.name = "EmptyEnvironment", .make = Pipe, .env = std::vector<std::string>{}},
    {.name = "LargeEnvironment", .make = Pipe, .env = ManyVariables()},
    {.name = "ClosedDescriptor", .make = ClosedDescriptor, .error = "EBADF"},
    {.name = "PipeWithoutReader", .make = PipeWithoutReader, .error = "EPIPE"},
    {.name = "PipeWithoutReaderSigpipeIgnored",
     .make = PipeWithoutReader,
     .error = "EPIPE",
     .ignored_signals = {SIGPIPE}},
    {.name = "DevFull", .make = DevFull, .error = "ENOSPC"},
    {.name = "FullNonBlockingPipe", .make = FullNonBlockingPipe, .error = "EAGAIN"},
    {.name = "UnconnectedUdpSocket", .make = UnconnectedUdpSocket, .error = "EDESTADDRREQ"},
    {.name = "UnconnectedLocalStreamSocket",
     .make = UnconnectedLocalStreamSocket,
     .error = "ENOTCONN",
     .unknown_errno = ENOTCONN},
};

void PrintTo(const Condition& c, std::ostream* out) {
    *out << c.name;
}

class RunConditions : public testing::TestWithParam<Condition> {
  protected:
    Command CommandFor(Target& target) const {
        const Condition& c = GetParam();
        Command command{.path = kMarlobe, .argv = {kMarlobe}, .env = c.env};
        command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
        command.stderr_fd = target.stderr_fd;
        command.ignored_signals = c.ignored_signals;
        return command;
    }

    TempDir dir_;
};

TEST_P(RunConditions, ExitsZeroAndWritesTheGreetingAtMostOnce) {
    const Condition& c = GetParam();
    Target target = c.make(dir_);
    const Outcome outcome = RunProgram(CommandFor(target));
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(0));
    EXPECT_TRUE(SameBytes(outcome.out, "")) << "standard output";
    if (target.readable) {
        EXPECT_TRUE(SameBytes(target.Arrived(), target.before + (c.error ? "" : kGreeting)))
            << "what arrived on descriptor 2";
    }
}

TEST_P(RunConditions, MakesOneWritevAndNoOtherCallThanStartUp) {
    const Condition& c = GetParam();
    Target target = c.make(dir_);
    StraceLog log;
    const Outcome outcome = RunUnderStrace(CommandFor(target), dir_, &log);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(0)) << outcome.err;

    const bool sigpipe = c.error != nullptr && std::string(c.error) == "EPIPE";
    std::vector<ExpectedWritev> writevs = {
        {kGreeting, c.error ? FailedWith(c.error) : "36", sigpipe}};
    if (!(kDebugBuild && c.unknown_errno != 0)) {
        EXPECT_TRUE(MakesOnly(log, kMarlobe, kDebugBuild, writevs));
        return;
    }
    // The debug build reports the unknown error number from inside the failed
    // write, with a stack trace read from its own file: the run up to that
    // write is the normal one, the report only reads (files opened read-only
    // and close-on-exec), and the exit status is still 0.
    StraceLog head = log;
    head.calls.clear();
    bool after_greeting = false;
    bool reported = false;
    for (const TracedCall& call : log.calls) {
        if (!after_greeting) head.calls.push_back(call);
        if (after_greeting && call.name == "openat") {
            EXPECT_NE(call.args.find("O_RDONLY|O_CLOEXEC"), std::string::npos) << call.args;
        }
        if (after_greeting && call.name == "writev" &&
            call.args.find("unexpected errno: " + std::to_string(c.unknown_errno)) !=
                std::string::npos) {
            reported = true;
        }
        if (call.name == "writev") after_greeting = true;
    }
    ASSERT_FALSE(log.calls.empty());
    head.calls.push_back(log.calls.back());
    EXPECT_TRUE(reported) << log.text;
    EXPECT_TRUE(MakesOnly(head, kMarlobe, kDebugBuild, writevs));
}

INSTANTIATE_TEST_SUITE_P(Stderr, RunConditions, testing::ValuesIn(kConditions),
                         [](const testing::TestParamInfo<Condition>& info) {
                             return std::string(info.param.name);
                         });

// No argument vector at all (argc 0): the kernel may give the program an
// empty argv[0] or none; either way start-up must find the environment and
// the auxiliary vector behind it.
TEST(StartUp, NoArgumentVector) {
    TempDir dir;
    Target target = Pipe(dir);
    Command command{.path = kMarlobe, .argv = {}};
    command.stderr_fd = target.stderr_fd;
    const Outcome outcome = RunProgram(command);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(0));
    EXPECT_TRUE(SameBytes(outcome.out, ""));
    EXPECT_TRUE(SameBytes(target.Arrived(), kGreeting));
}

}  // namespace
}  // namespace e2e
