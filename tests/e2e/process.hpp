// Running programs for the end-to-end tests: a child with its descriptors,
// stack limit and SIGPIPE disposition set up before exec, and what it left
// behind (exit status, standard output, standard error).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The 36 bytes a normal run writes to descriptor 2.
inline constexpr char kGreeting[] = "All your codebase are belong to us.\n";

// An owned file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release();
    void Reset();

  private:
    int fd_ = -1;
};

// What the child's descriptor 2 is.
struct Stderr {
    enum class Kind {
        captured,  // a pipe that Run reads into Outcome::err
        closed,    // no descriptor 2 at all
        given,     // `fd`, duplicated onto 2
    };
    Kind kind = Kind::captured;
    int fd = -1;

    static Stderr Captured() { return {}; }
    static Stderr Closed() { return {Kind::closed, -1}; }
    static Stderr Given(int fd) { return {Kind::given, fd}; }
};

struct Command {
    std::string path;               // the file executed
    std::vector<std::string> argv;  // its arguments, argv[0] included (may be empty)
    // The environment; none given: this process's own.
    std::optional<std::vector<std::string>> env = std::nullopt;
    Stderr stderr_fd = Stderr::Captured();
    // Soft and hard stack limit set in the child before exec; none: inherited.
    std::optional<rlimit> stack_limit = std::nullopt;
    // Signals ignored (SIG_IGN) at exec. SIGPIPE and SIGABRT have SIG_DFL
    // otherwise, so that a disposition inherited from whatever runs the tests
    // cannot hide a death by either.
    std::vector<int> ignored_signals = {};
    // A child still running after this long is killed and reported.
    std::chrono::seconds deadline{60};
};

struct Outcome {
    // Empty when the child ran and ended; otherwise why it did not (could not
    // start, did not end before its deadline, ...).
    std::string failure;
    int status = 0;   // as waitpid gives it
    std::string out;  // everything written to descriptor 1
    std::string err;  // everything written to descriptor 2, when captured
};

// Starts `command` with standard input on /dev/null and standard output
// captured, and waits for it to end.
Outcome RunProgram(const Command& command);

// "exit N" or "signal N (name)", for comparisons and messages.
std::string DescribeStatus(int status);
std::string ExitedWith(int code);
std::string KilledBy(int signal);

// The given arguments as one shell-like line, for messages.
std::string Join(const std::vector<std::string>& argv);

// Escapes control and non-ASCII bytes (\n, \x01, ...), for messages about bytes.
std::string Printable(const std::string& bytes);

// Whether `actual` holds exactly the bytes `expected`; a failure shows the
// sizes and the first difference, not whole buffers.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when it goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The contents of a file; nullopt if it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Reads `fd` to its end (or, for a non-blocking descriptor, until nothing is
// left to read); nullopt on a read error.
std::optional<std::string> ReadAll(int fd);

}  // namespace e2e
