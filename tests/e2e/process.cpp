/*
 * Forks and executes one child per call, collects what it writes through pipes and reduces its end
 * to an Outcome. RunProgram prepares everything before fork, StartChild arranges descriptors,
 * limits and signals in the child, and a third, close-on-exec pipe tells the parent whether exec
 * worked. The parent then drains the output pipes before it reaps the child, both under one
 * deadline. The remaining helpers turn statuses and bytes into readable text and handle temporary
 * directories and reads from files and descriptors.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

// Closes the descriptor held so far before taking over the other one. Without the self check,
// Reset would close the very descriptor being kept.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

// Gives up ownership without closing: the -1 left behind makes a later Reset or the destructor do
// nothing.
int Fd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::Reset() {
    // A close that fails still frees the descriptor on Linux; there is
    // nothing left to do about it.
    if (fd_ >= 0) (void)close(fd_);
    fd_ = -1;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> MakePipe() {
    int fds[2];
    // Close-on-exec on both ends keeps stray copies out of the executed program. A surviving write
    // end there would hold off end-of-file on the parent's side.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The pointers borrow from `strings`, which must stay alive and unchanged while they are used. The
// closing null is the terminator execve needs, so an empty vector gives an array holding just that
// null.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

// Sends errno through `report` and ends the child with status 127.
[[noreturn]] void ChildFailed(int report) {
    // Saved first, because the write below may itself change errno.
    const int error = errno;
    // The parent reads a short report as "exec failed, cause unknown"; the
    // child has no other way to tell it more.
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// The child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const Command& command, char* const* argv, char* const* env,
                             int stdin_fd, int stdout_fd, int stderr_fd, int report) {
    auto fail = [report]() { ChildFailed(report); };
    // dup2 leaves close-on-exec off on its new descriptor, so 0 and 1 survive the exec while the
    // pipe ends they were copied from close.
    if (dup2(stdin_fd, 0) < 0 || dup2(stdout_fd, 1) < 0) fail();
    if (command.stderr_fd.kind == Stderr::Kind::closed) {
        // EBADF, the only possible error, means it is closed already.
        (void)close(2);
    } else if (dup2(stderr_fd, 2) < 0) {
        fail();
    }
    if (command.stack_limit && setrlimit(RLIMIT_STACK, &*command.stack_limit) != 0) fail();
    // An ignored signal stays ignored across exec, so these two are reset first. The loop below
    // comes afterwards and can therefore still ignore SIGPIPE or SIGABRT when the command lists
    // them.
    if (signal(SIGPIPE, SIG_DFL) == SIG_ERR || signal(SIGABRT, SIG_DFL) == SIG_ERR) fail();
    for (const int ignored : command.ignored_signals) {
        if (signal(ignored, SIG_IGN) == SIG_ERR) fail();
    }
    // The blocked-signal mask also survives exec; an empty one keeps signals blocked in this
    // process from staying blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail();
    execve(command.path.c_str(), argv, env);
    ChildFailed(report);
}

}  // namespace

Outcome RunProgram(const Command& command) {
    Outcome outcome;
    std::optional<Pipe> out = MakePipe();
    std::optional<Pipe> err = MakePipe();
    std::optional<Pipe> report = MakePipe();
    Fd dev_null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!out || !err || !report || !dev_null.valid()) {
        outcome.failure = Errno("cannot set up the child's descriptors");
        return outcome;
    }
    // The err pipe exists for every kind of Stderr. When it is not used as descriptor 2, its last
    // write end closes at exec, so the parent reads end-of-file and Outcome::err stays empty.
    const int stderr_fd =
        command.stderr_fd.kind == Stderr::Kind::given ? command.stderr_fd.fd : err->write.get();

    // Everything the child needs is prepared here: it must not allocate.
    std::vector<char*> argv = CStrings(command.argv);
    std::vector<char*> env = command.env ? CStrings(*command.env) : std::vector<char*>{};
    // No environment means this process's own, whereas an empty vector yields a lone null and so a
    // truly empty environment.
    char* const* envp = command.env ? env.data() : environ;

    // Taken before fork, so the time the child needs to start counts against the deadline too.
    const Clock::time_point deadline = Clock::now() + command.deadline;
    const pid_t pid = fork();
    if (pid < 0) {
        outcome.failure = Errno("fork");
        return outcome;
    }
    if (pid == 0) {
        StartChild(command, argv.data(), envp, dev_null.get(), out->write.get(), stderr_fd,
                   report->write.get());
    }
    // While the parent holds a write end, the matching read end cannot reach end-of-file: the
    // report read below would hang after a successful exec, and the output loop would run into the
    // deadline.
    out->write.Reset();
    err->write.Reset();
    report->write.Reset();

    // The report pipe closes on a successful exec; a failure sends errno.
    int exec_errno = 0;
    ssize_t got;
    do {
        got = read(report->read.get(), &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    // Zero bytes means the pipe closed at exec, so the program is running. A full int is the
    // child's errno; any other result is reported as an unknown error.
    if (got != 0) {
        outcome.failure = "cannot start " + command.path + ": " +
                          (got == sizeof exec_errno ? std::strerror(exec_errno) : "unknown error");
        int status;
        // Only reaps the child, whose end is known already.
        (void)waitpid(pid, &status, 0);
        return outcome;
    }

    // Read both outputs as they come, so that a child writing more than a
    // pipe holds cannot block.
    struct Stream {
        Fd* fd;
        std::string* into;
    };
    std::vector<Stream> open_streams = {{&out->read, &outcome.out}, {&err->read, &outcome.err}};
    while (!open_streams.empty()) {
        // Rebuilt on each pass, so that fds[i] and open_streams[i] refer to the same stream even
        // after one has been removed.
        std::vector<pollfd> fds;
        for (const Stream& s : open_streams) fds.push_back({s.fd->get(), POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is cut down to whole milliseconds, so less than one left also ends
        // the reading. The wait loop below then decides whether the child is killed.
        if (left.count() <= 0) break;
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            outcome.failure = Errno("poll");
            break;
        }
        // Going backwards keeps the indexes valid through erase: if both streams end in one pass,
        // removing stream 1 leaves stream 0 in its place. After a timeout or EINTR each revents is
        // still 0 and nothing is read.
        for (size_t i = fds.size(); i-- > 0;) {
            // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report
            // POLLHUP alone, and the read then returns the 0 that retires the stream.
            if (fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                open_streams[i].into->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open_streams.erase(open_streams.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // End-of-file on both pipes does not prove the child has ended, since it may close its outputs
    // and run on. WNOHANG returns 0 while it runs, which leads to the deadline check and a short
    // sleep.
    for (;;) {
        const pid_t done = waitpid(pid, &outcome.status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            outcome.failure = Errno("waitpid");
            return outcome;
        }
        if (Clock::now() >= deadline) {
            // The child may have ended in the meantime; the wait below reaps it either way.
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, &outcome.status, 0);
            outcome.failure = Join(command.argv) + " did not end within " +
                              std::to_string(command.deadline.count()) + " s";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return outcome;
}

// Examples with Linux's encoding: status 256 gives "exit 1" and status 13 gives "signal 13
// (SIGPIPE)". The text comes from the same helpers the tests use for their expected values, so the
// two compare as plain strings.
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return ExitedWith(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return KilledBy(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::string ExitedWith(int code) {
    return "exit " + std::to_string(code);
}

std::string KilledBy(int signal) {
    // The name comes without its SIG prefix, and null stands for a number with no name, which
    // prints as SIG?.
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + " (SIG" + (name != nullptr ? name : "?") + ")";
}

std::string Join(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

// Doubling the backslash keeps the result unambiguous: a newline byte becomes \n, while a
// backslash followed by the letter n becomes \\n.
std::string Printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xe9 would be negative and print with extra leading
        // f digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter string, so "abc" against "abcd"
    // differs at 3, the size of the shorter one.
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const size_t at = static_cast<size_t>(a - actual.begin());
    // Shows up to 16 bytes of context before the difference: at 100 the excerpt covers bytes 84 to
    // 147, at 5 it starts from 0.
    const size_t from = at < 16 ? 0 : at - 16;
    return testing::AssertionFailure()
           << actual.size() << " bytes, expected " << expected.size() << "; first difference at "
           << at << ":\n  got      \"" << Printable(actual.substr(from, 64)) << "\"\n  expected \""
           << Printable(expected.substr(std::min(from, expected.size()), 64)) << "\" (from byte "
           << from << ")";
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/marlobe-e2e-XXXXXX";
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
    // An empty TMPDIR counts as unset.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Passing an error code selects the overload that reports file system errors through it
    // instead of throwing out of a destructor.
    std::error_code error;
    // A directory left behind in the temporary directory harms no later run.
    (void)std::filesystem::remove_all(path_, error);
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    // Checks the file's stream, not `contents`: inserting an empty file sets the fail bit on
    // `contents`, yet the result should be an empty string, not nullopt.
    if (file.bad()) return std::nullopt;
    return contents.str();
}

// On a blocking pipe this returns only once every write end is closed, so a caller must drop its
// own first. EAGAIN counts as the end for non-blocking descriptors, and EINTR simply retries.
std::optional<std::string> ReadAll(int fd) {
    std::string contents;
    for (;;) {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno == EAGAIN) {
            return contents;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

}  // namespace e2e
