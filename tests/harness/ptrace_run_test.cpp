// Runs ptrace_run on small programs with known behaviour and checks what the programs saw (their
// fd 1 reports, the bytes on fd 2, their exit status) and what ptrace_run reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// Each test forks ptrace_run with a chosen set of descriptors, drains its output pipes to end of
// file, reaps it and gets back an Outcome with the output, status and report lines. Trace builds
// the usual command line on top of RunTool, which does the fork and the collecting. The parsing
// helpers then turn report text into values that can be compared with expected tables. The fixture
// keeps one temporary directory per test, and a second run in the same test replaces the first
// run's report file, so comparisons between runs work on the copies held in their Outcomes. Most
// scenarios are rows of parameter tables, so a new case usually means a new row.
extern char** environ;

namespace {

// The line is 36 bytes long, and the expected results rely on that: the byte counts in every
// successful row of the writev tables add up to 36. Changing the text means recomputing those
// tables.
constexpr char kLine[] = "All your codebase are belong to us.\n";

// How fd 2 is set up for ptrace_run (and so for the program it runs).
enum class Stderr {
    kCapture,     // a pipe read by the test
    kClosed,      // no fd 2 at all
    kBrokenPipe,  // a pipe whose read end is already closed
};

// The defaults describe the ordinary run, so a test changes only the field it cares about.
struct RunSetup {
    Stderr stderr_mode = Stderr::kCapture;
    // -1 means none. The number must be above 2, because the descriptor is installed after the
    // standard ones and would replace one of them.
    int extra_fd = -1;             // also hand this descriptor (open on /dev/null) down
    // These follow the inherited entries and do not replace them, so a name that is already set
    // would appear twice.
    std::vector<std::string> env;  // NAME=VALUE entries added to the environment
    bool with_report = true;       // pass --out=FILE
};

struct Outcome {
    int status = -1;  // ptrace_run's exit status; 1000 + signal if ptrace_run itself was killed
    std::string out;  // everything written to fd 1
    // Stays empty for kClosed and kBrokenPipe, because then nothing holds the write end of the
    // captured pipe.
    std::string err;  // everything written to fd 2 (when captured)
    std::vector<std::string> report;  // lines of the --out file
    // Tells a report that was never created from one that is empty, since both leave the vector
    // above empty.
    bool report_exists = false;
};

// One parsed log line. Values are kept as raw 64-bit register contents, so a failed call's result
// is the negated errno wrapped to unsigned: -5 is stored as 2^64 - 5.
struct LoggedCall {
    uint64_t nr = 0;
    uint64_t args[6] = {};
    std::optional<uint64_t> result;  // empty for "?"
};

uint64_t ParseWord(const std::string& word) {
    // Base 0 accepts both forms found in the log, decimal and 0x-prefixed hex. strtoull also takes
    // a minus sign and negates in unsigned arithmetic, so "-1" becomes the word with all bits set.
    return std::strtoull(word.c_str(), nullptr, 0);
}

// The "syscall ..." lines of a report, in order.
std::vector<LoggedCall> LoggedCalls(const std::vector<std::string>& report) {
    std::vector<LoggedCall> calls;
    for (const std::string& line : report) {
        // Other report lines, such as "instructions N" and "exit N", are passed over, so a full
        // report can be handed in.
        if (!line.starts_with("syscall ")) continue;
        std::istringstream words(line);
        std::string keyword, nr, args_keyword, equals, result;
        std::string args[6];
        words >> keyword >> nr >> args_keyword >> args[0] >> args[1] >> args[2] >> args[3] >>
            args[4] >> args[5] >> equals >> result;
        // A valid line has exactly eleven words: the keyword, the number, "args", six arguments,
        // "=" and the result. The checks are EXPECT and not ASSERT because ASSERT needs a function
        // returning void, so a bad line is reported and parsing goes on.
        EXPECT_TRUE(words && args_keyword == "args" && equals == "=") << "bad log line: " << line;
        std::string rest;
        // Extraction must fail here. A twelfth word would mean the line carries more than the
        // format allows.
        EXPECT_FALSE(words >> rest) << "bad log line: " << line;
        LoggedCall call;
        call.nr = ParseWord(nr);
        for (int i = 0; i < 6; ++i) call.args[i] = ParseWord(args[i]);
        // "?" leaves the result empty, which keeps a call that never returned apart from one that
        // returned 0.
        if (result != "?") call.result = ParseWord(result);
        calls.push_back(call);
    }
    return calls;
}

// Keeps the original order, so element i of the result is the program's i-th call with that
// number.
std::vector<LoggedCall> CallsNumbered(const std::vector<LoggedCall>& calls, uint64_t nr) {
    std::vector<LoggedCall> matching;
    for (const LoggedCall& call : calls) {
        if (call.nr == nr) matching.push_back(call);
    }
    return matching;
}

// The value of the "instructions N" report line, if there is one.
std::optional<uint64_t> InstructionCount(const std::vector<std::string>& report) {
    for (const std::string& line : report) {
        // 13 is the length of "instructions " with its trailing space. Only the first such line
        // counts, and stoull throws if no number follows, which fails the test.
        if (line.starts_with("instructions ")) return std::stoull(line.substr(13));
    }
    return std::nullopt;
}

// "writev N" lines as the harness subject prints them.
std::string WritevReport(const std::vector<std::string>& results) {
    // Each entry is either a byte count such as "36" or "-1" followed by the errno, such as "-1
    // 22".
    std::string text;
    for (const std::string& result : results) text += "writev " + result + "\n";
    return text;
}

// Owns the files a test creates. Only the directory, the report path and the list of extra files
// outlive a run; everything else a run produces is returned by value.
class PtraceRunTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ptrace_run_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the string must be writable and is copied to
        // dir_ only afterwards. The unique name keeps tests running in parallel from sharing a
        // report.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        report_path_ = dir_ + "/report.txt";
    }

    void TearDown() override {
        unlink(report_path_.c_str());
        for (const std::string& file : extra_files_) unlink(file.c_str());
        // rmdir removes only an empty directory, so the files go first. A file created by any
        // route other than MakeFile would have to be added to extra_files_ or the directory stays
        // behind.
        rmdir(dir_.c_str());
    }

    // Runs `ptrace_run OPTIONS [--out=FILE] -- COMMAND`.
    Outcome Trace(const std::vector<std::string>& options, const std::vector<std::string>& command,
                  const RunSetup& setup = {}) {
        std::vector<std::string> args = options;
        if (setup.with_report) args.push_back("--out=" + report_path_);
        // The separator comes after --out, so everything behind it belongs to the program's own
        // command line, even words that look like options.
        args.push_back("--");
        args.insert(args.end(), command.begin(), command.end());
        return RunTool(args, setup);
    }

    // Runs ptrace_run with exactly these arguments.
    Outcome RunTool(const std::vector<std::string>& args, const RunSetup& setup = {}) {
        // Without this, a run that writes no report would pick up the one left by an earlier run
        // in the same test, and report_exists would be wrong.
        unlink(report_path_.c_str());
        std::vector<std::string> strings = {PTRACE_RUN};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken only once the vector is complete, since a later insertion could
        // move the strings and leave argv dangling.
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        // execve wants pointers to non-const char, and setup is const, hence the copy. Both arrays
        // are built before the fork, so the child has nothing left to allocate.
        std::vector<std::string> env_strings = setup.env;
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);

        Outcome outcome;
        int out_pipe[2];
        int err_pipe[2];
        int broken_pipe[2];
        // Close-on-exec keeps stray pipe ends out of ptrace_run. The copies that dup2 makes in the
        // child do not inherit the flag, so the chosen descriptors survive the execve.
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
            pipe2(broken_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return outcome;
        }
        // Closed before the fork, so neither process holds a read end. A write to the other end
        // then fails with EPIPE and raises SIGPIPE.
        close(broken_pipe[0]);
        const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

        const pid_t pid = fork();
        if (pid == 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(out_pipe[1], STDOUT_FILENO);
            switch (setup.stderr_mode) {
                case Stderr::kCapture:
                    dup2(err_pipe[1], STDERR_FILENO);
                    break;
                case Stderr::kClosed:
                    close(STDERR_FILENO);
                    break;
                case Stderr::kBrokenPipe:
                    dup2(broken_pipe[1], STDERR_FILENO);
                    break;
            }
            // This has to follow the standard descriptors, because the requested number may belong
            // to one of the pipe ends they are copied from. It may also be null_fd itself: with
            // only 0 to 2 open at the start, the pipes take 3 to 8, 7 is closed again, and
            // /dev/null then opens as 7, the number ExtraFdKept asks for.
            if (setup.extra_fd >= 0) {
                dup2(null_fd, setup.extra_fd);
                fcntl(setup.extra_fd, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
            }
            // Leave ptrace_run exactly the descriptors chosen above.
            for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
                if (fd != setup.extra_fd) close(fd);
            }
            // An ignored signal stays ignored across execve. If the test runner ignores SIGPIPE,
            // the traced program would inherit that and the default-action case could not end with
            // signal 13.
            signal(SIGPIPE, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            // Reached only if execve fails. _exit skips the test framework's exit handlers and the
            // stdio buffers copied by the fork, and 120 differs from the 125, 126 and 127 that the
            // tests expect from ptrace_run.
            _exit(120);
        }
        // The parent must drop its write ends, or the pipes would never reach end of file and the
        // loop below would run into its deadline.
        close(out_pipe[1]);
        close(err_pipe[1]);
        close(broken_pipe[1]);
        close(null_fd);
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            close(out_pipe[0]);
            close(err_pipe[0]);
            return outcome;
        }

        // Read both pipes until the last writer is gone, with a deadline so a hang fails the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // Both pipes are watched together. Draining one to its end before the other could hang
        // once the program fills the unread pipe and blocks.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&outcome.out, &outcome.err};
        int open_pipes = 2;
        while (open_pipes > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "ptrace_run did not finish in time";
                kill(pid, SIGKILL);
                break;
            }
            // An interrupted poll goes round again with the remaining time recomputed. A timeout
            // returns 0 with no events set, and the next pass finds the deadline gone.
            if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
            for (int i = 0; i < 2; ++i) {
                // When the writers are gone poll reports POLLHUP even though only POLLIN was asked
                // for, so any event leads to a read, and that read returns 0.
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips entries with a negative descriptor, so the finished pipe stops
                    // waking the loop while the other is still open.
                    fds[i].fd = -1;
                    --open_pipes;
                }
            }
        }
        // Only the deadline path leaves pipes open here; after a normal finish both entries are
        // already -1.
        for (pollfd& p : fds) {
            if (p.fd >= 0) close(p.fd);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The offset separates two kinds of death by signal. A program killed by signal 9 makes
        // ptrace_run exit with 137, while ptrace_run itself killed at the deadline gives 1009.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);

        // Read only after waitpid, when ptrace_run can no longer be writing to it. If the file
        // does not exist, getline fails at once and the line list stays empty.
        std::ifstream report(report_path_);
        outcome.report_exists = report.is_open();
        for (std::string line; std::getline(report, line);) outcome.report.push_back(line);
        return outcome;
    }

    std::string MakeFile(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the content
        // is complete before the mode changes and before anything tries to execute the file.
        std::ofstream(path) << content;
        // Sets the mode explicitly, because the mode of a newly created file depends on the umask.
        chmod(path.c_str(), mode);
        extra_files_.push_back(path);
        return path;
    }

    std::string dir_;
    std::string report_path_;
    std::vector<std::string> extra_files_;
};

// --short-writev: each call moves min(N, first non-empty iovec) bytes, and the program's retries
// still deliver the whole line in order.

struct ShortCase {
    const char* name;
    const char* layout;  // harness_subject iovec layout
    const char* limit;
    // The "three" layout holds pieces of 9, 8 and 19 bytes. With a limit of 5 the first takes 5
    // and 4, the second 5 and 3, and the third 5, 5, 5 and 4, which makes eight calls.
    std::vector<std::string> results;  // what each writev returned, in order
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages in place of a raw dump of the struct.
void PrintTo(const ShortCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortWritevTest : public PtraceRunTest, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortWritevTest, DeliversWholeLineInOrder) {
    const ShortCase& c = GetParam();
    const Outcome outcome =
        Trace({std::string("--short-writev=") + c.limit}, {HARNESS_SUBJECT, "writev", c.layout});
    EXPECT_EQ(outcome.err, kLine);
    EXPECT_EQ(outcome.out, WritevReport(c.results));
    EXPECT_EQ(outcome.status, 0);
    ASSERT_FALSE(outcome.report.empty());
    EXPECT_EQ(outcome.report.back(), "exit 0");
}

// Limits 1 and 1000 are the extremes: one call per byte, or one per non-empty piece, since even a
// large limit never joins two pieces. "gaps" must give the same results as "three" with limit 5,
// so empty pieces cost no extra calls.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ShortWritevTest,
    testing::Values(
        ShortCase{"OneByte", "three", "1", std::vector<std::string>(36, "1")},
        ShortCase{"SplitsEveryIovec", "three", "5", {"5", "4", "5", "3", "5", "5", "5", "4"}},
        ShortCase{"LimitAboveSomeIovecs", "three", "9", {"9", "8", "9", "9", "1"}},
        ShortCase{"LimitAboveEveryIovec", "three", "1000", {"9", "8", "19"}},
        ShortCase{"SkipsEmptyIovecs", "gaps", "5", {"5", "4", "5", "3", "5", "5", "5", "4"}},
        ShortCase{"FindsIovecAfterThousandEmpty",
                  "many-empty",
                  "7",
                  {"7", "2", "7", "1", "7", "7", "5"}}),
    [](const testing::TestParamInfo<ShortCase>& info) { return info.param.name; });

TEST_F(PtraceRunTest, ShortWritevLogShowsCallsAsMadeAndResultsAsSeen) {
    const Outcome outcome =
        Trace({"--short-writev=5", "--log-syscalls"}, {HARNESS_SUBJECT, "writev", "three"});
    EXPECT_EQ(outcome.err, kLine);
    const std::vector<LoggedCall> writevs = CallsNumbered(LoggedCalls(outcome.report), 20);
    ASSERT_EQ(writevs.size(), 8u);
    // The count drops when a piece is used up: two calls for the 9-byte piece with 3 entries left,
    // two for the 8-byte piece with 2, and four for the 19-byte piece with 1. The log must show
    // these counts as the program passed them.
    const uint64_t iovcnts[] = {3, 3, 2, 2, 1, 1, 1, 1};
    const uint64_t results[] = {5, 4, 5, 3, 5, 5, 5, 4};
    for (size_t i = 0; i < writevs.size(); ++i) {
        EXPECT_EQ(writevs[i].args[0], 2u) << "call " << i;
        EXPECT_EQ(writevs[i].args[2], iovcnts[i]) << "call " << i;
        // Comparing the optional with a plain value also fails when the result is empty.
        EXPECT_EQ(writevs[i].result, results[i]) << "call " << i;
    }
    // The rewritten write(2) calls never show up; the subject's own writes all go to fd 1.
    for (const LoggedCall& write : CallsNumbered(LoggedCalls(outcome.report), 1)) {
        EXPECT_EQ(write.args[0], 1u);
    }
}

TEST_F(PtraceRunTest, ShortWritevLeavesCallsTheKernelRejects) {
    const Outcome outcome = Trace({"--short-writev=1"}, {HARNESS_SUBJECT, "invalid"});
    // Count -1 and 1025 give EINVAL, an unmapped iovec array gives EFAULT, and nothing is written.
    EXPECT_EQ(outcome.out, WritevReport({"-1 22", "-1 14", "-1 22"}));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

// --fail-writev: the chosen calls fail with the given errno, all others run (and are shortened
// when --short-writev is also given).

struct FailCase {
    const char* name;
    std::vector<std::string> options;
    // Calls are numbered from 1, and failed ones count too. In BetweenShortWrites the limit is 10:
    // call 1 moves 9 bytes, call 2 fails with 28 and moves nothing, and calls 3 to 5 move 8, 10
    // and 9.
    std::vector<std::string> results;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FailWritevTest : public PtraceRunTest, public testing::WithParamInterface<FailCase> {};

TEST_P(FailWritevTest, ProgramSeesErrnoAndLaterCallsGoThrough) {
    const FailCase& c = GetParam();
    const Outcome outcome = Trace(c.options, {HARNESS_SUBJECT, "writev", "three"});
    EXPECT_EQ(outcome.out, WritevReport(c.results));
    EXPECT_EQ(outcome.err, kLine);
    EXPECT_EQ(outcome.status, 0);
    ASSERT_FALSE(outcome.report.empty());
    EXPECT_EQ(outcome.report.back(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Injections, FailWritevTest,
    testing::Values(FailCase{"FirstCall", {"--fail-writev=1:5"}, {"-1 5", "36"}},
                    FailCase{"BetweenShortWrites",
                             {"--fail-writev=2:28", "--short-writev=10"},
                             {"9", "-1 28", "8", "10", "9"}},
                    // An injected EPIPE is only a result: no SIGPIPE comes with it.
                    FailCase{"RepeatedEpipeRaisesNoSignal",
                             {"--fail-writev=1:32", "--fail-writev=2:32"},
                             {"-1 32", "-1 32", "36"}},
                    FailCase{"LargestErrno",
                             {"--short-writev=10", "--fail-writev=4:4095"},
                             {"9", "8", "10", "-1 4095", "9"}},
                    FailCase{"IndexPastLastCall", {"--fail-writev=2:5"}, {"36"}}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST_F(PtraceRunTest, FailWritevLogShowsInjectedResult) {
    const Outcome outcome =
        Trace({"--fail-writev=1:5", "--log-syscalls"}, {HARNESS_SUBJECT, "writev", "three"});
    const std::vector<LoggedCall> writevs = CallsNumbered(LoggedCalls(outcome.report), 20);
    ASSERT_EQ(writevs.size(), 2u);
    // The log holds the kernel's convention, the negated errno, while the program's own output for
    // the same call reads "-1 5".
    EXPECT_EQ(writevs[0].result, static_cast<uint64_t>(-5));
    EXPECT_EQ(writevs[1].result, 36u);
    // Both calls pass 3 entries, because the failed one consumed nothing and the retry starts
    // again from the whole line.
    EXPECT_EQ(writevs[0].args[2], 3u);
    EXPECT_EQ(writevs[1].args[2], 3u);
}

// --count-instructions on programs whose instructions are counted by hand.

struct TinyCase {
    const char* name;
    const char* program;
    // An exact figure for the program as assembled. Adding or removing an instruction in a tiny
    // program means updating its row.
    uint64_t instructions;
    int exit_code;
    const char* err;
    std::vector<uint64_t> syscalls;  // numbers in the order made
};

void PrintTo(const TinyCase& c, std::ostream* os) {
    *os << c.name;
}

class ExactCountTest : public PtraceRunTest, public testing::WithParamInterface<TinyCase> {};

TEST_P(ExactCountTest, CountsEveryInstruction) {
    const TinyCase& c = GetParam();
    const Outcome outcome = Trace({"--count-instructions"}, {c.program});
    // The whole report is compared, so any additional line fails the test, as does a wrong order
    // of the two.
    EXPECT_EQ(outcome.report,
              (std::vector<std::string>{"instructions " + std::to_string(c.instructions),
                                        "exit " + std::to_string(c.exit_code)}));
    EXPECT_EQ(outcome.status, c.exit_code);
    EXPECT_EQ(outcome.err, c.err);
}

TEST_P(ExactCountTest, LoggingKeepsCountAndSeesEverySyscall) {
    const TinyCase& c = GetParam();
    const Outcome outcome = Trace({"--count-instructions", "--log-syscalls"}, {c.program});
    // Logging must not disturb the count, so the figure is the same one the test without logging
    // expects.
    EXPECT_EQ(InstructionCount(outcome.report), c.instructions);
    const std::vector<LoggedCall> calls = LoggedCalls(outcome.report);
    std::vector<uint64_t> numbers;
    for (const LoggedCall& call : calls) numbers.push_back(call.nr);
    EXPECT_EQ(numbers, c.syscalls);
    // Stops here if nothing was logged, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args[0], static_cast<uint64_t>(c.exit_code));
    EXPECT_FALSE(calls.back().result.has_value()) << "exit never returns";
    ASSERT_FALSE(outcome.report.empty());
    EXPECT_EQ(outcome.report.back(), "exit " + std::to_string(c.exit_code));
}

// Both logging tests compare against the same syscalls column, so logging with and without
// instruction counting has to yield the same calls in the same order, including those made around
// signal handlers.
TEST_P(ExactCountTest, SyscallLogAgreesWithSteppedLog) {
    const TinyCase& c = GetParam();
    const Outcome outcome = Trace({"--log-syscalls"}, {c.program});
    std::vector<uint64_t> numbers;
    for (const LoggedCall& call : LoggedCalls(outcome.report)) numbers.push_back(call.nr);
    EXPECT_EQ(numbers, c.syscalls);
    EXPECT_EQ(outcome.status, c.exit_code);
    EXPECT_EQ(outcome.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Tiny, ExactCountTest,
    testing::Values(TinyCase{"Straight", HARNESS_TINY_STRAIGHT, 8, 0, "tiny\n", {1, 60}},
                    TinyCase{"Loop", HARNESS_TINY_LOOP, 2004, 3, "", {60}},
                    // Stepping goes on through the signal handler and its sigreturn.
                    TinyCase{"Handler", HARNESS_TINY_HANDLER, 19, 42, "", {13, 39, 62, 15, 60}},
                    // int3 counts once and its SIGTRAP reaches the program's handler.
                    TinyCase{"Breakpoint", HARNESS_TINY_BREAKPOINT, 14, 42, "", {13, 15, 60}}),
    [](const testing::TestParamInfo<TinyCase>& info) { return info.param.name; });

TEST_F(PtraceRunTest, SteppedLogHasWriteArgumentsAndResult) {
    const Outcome outcome =
        Trace({"--count-instructions", "--log-syscalls"}, {HARNESS_TINY_STRAIGHT});
    const std::vector<LoggedCall> calls = LoggedCalls(outcome.report);
    ASSERT_EQ(calls.size(), 2u);
    // write(2, message, 5) = 5; the untouched registers are zero at program start.
    EXPECT_EQ(calls[0].args[0], 2u);
    EXPECT_NE(calls[0].args[1], 0u);
    EXPECT_EQ(calls[0].args[2], 5u);
    EXPECT_EQ(calls[0].args[3], 0u);
    EXPECT_EQ(calls[0].result, 5u);
    EXPECT_EQ(calls[1].args[0], 0u);
}

TEST_F(PtraceRunTest, StaticProgramCountIsStableAndPlausible) {
    const Outcome first = Trace({"--count-instructions"}, {HARNESS_SUBJECT, "writev", "three"});
    const Outcome second = Trace({"--count-instructions"}, {HARNESS_SUBJECT, "writev", "three"});
    EXPECT_EQ(first.err, kLine);
    EXPECT_EQ(first.status, 0);
    const std::optional<uint64_t> count = InstructionCount(first.report);
    // Needed before the comparison below, because two empty optionals compare equal and two
    // missing counts would otherwise pass as stable.
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(InstructionCount(second.report), count);
    // glibc's static start-up alone runs thousands of instructions; millions would mean
    // something is counted more than once.
    EXPECT_GT(*count, 1000u);
    EXPECT_LT(*count, 10'000'000u);
}

TEST_F(PtraceRunTest, CountingFixesAddressLayout) {
    const Outcome first = Trace({"--count-instructions"}, {HARNESS_SUBJECT, "stack"});
    const Outcome second = Trace({"--count-instructions"}, {HARNESS_SUBJECT, "stack"});
    // Makes sure a real address was printed, so the equality check cannot succeed on two empty
    // outputs.
    ASSERT_TRUE(first.out.starts_with("stack 0x")) << first.out;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(InstructionCount(first.report), InstructionCount(second.report));
    ASSERT_FALSE(first.report.empty());
    EXPECT_FALSE(first.report.front().starts_with("note ")) << first.report.front();
}

TEST_F(PtraceRunTest, OtherModesKeepAddressRandomization) {
    std::ifstream setting("/proc/sys/kernel/randomize_va_space");
    int randomize = 0;
    // The two addresses can differ only if randomization is active. It may be off system-wide or
    // through the personality flag, which child processes inherit. Passing 0xffffffff to
    // personality reads the current value without changing it.
    if (!(setting >> randomize) || randomize == 0 ||
        (personality(0xffffffff) & ADDR_NO_RANDOMIZE) != 0) {
        GTEST_SKIP() << "randomization is off here";
    }
    const Outcome first = Trace({"--log-syscalls"}, {HARNESS_SUBJECT, "stack"});
    const Outcome second = Trace({"--log-syscalls"}, {HARNESS_SUBJECT, "stack"});
    ASSERT_TRUE(first.out.starts_with("stack 0x")) << first.out;
    EXPECT_NE(first.out, second.out);
}

// The same programs under every mode: exit status mirroring, signals passed through, and the
// program's environment and descriptors left as ptrace_run got them.

struct Behaviour {
    const char* name;
    std::vector<std::string> args;  // harness_subject arguments
    RunSetup setup;
    // A program killed by signal N shows up as 128 + N, so signal 6 gives 134 and signal 11 gives
    // 139, while final_line names the signal itself.
    int status;
    const char* out;
    const char* final_line;
};

struct Mode {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const Behaviour& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

// Every mode is combined with every behaviour, 4 times 15 or 60 tests, and the expected values do
// not depend on the mode.
class BehaviourTest : public PtraceRunTest,
                      public testing::WithParamInterface<std::tuple<Mode, Behaviour>> {};

TEST_P(BehaviourTest, ProgramRunsAsIfUntraced) {
    const auto& [mode, c] = GetParam();
    std::vector<std::string> command = {HARNESS_SUBJECT};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Trace(mode.options, command, c.setup);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "") << "nothing may reach the program's stderr";
    ASSERT_FALSE(outcome.report.empty());
    // Only the last line is fixed, because the logging mode puts call lines before it.
    EXPECT_EQ(outcome.report.back(), c.final_line);
    const bool counting = std::find(mode.options.begin(), mode.options.end(),
                                    "--count-instructions") != mode.options.end();
    // Checked in both directions: the count must be there when requested and absent in the other
    // modes.
    EXPECT_EQ(InstructionCount(outcome.report).has_value(), counting);
}

// This and the two helpers below change one field and keep the other defaults, so a report file is
// still requested in those rows.
RunSetup WithStderr(Stderr mode) {
    RunSetup setup;
    setup.stderr_mode = mode;
    return setup;
}

RunSetup WithExtraFd(int fd) {
    RunSetup setup;
    setup.extra_fd = fd;
    return setup;
}

RunSetup WithEnv(std::string entry) {
    RunSetup setup;
    setup.env.push_back(std::move(entry));
    return setup;
}

// The "fds" rows also check that ptrace_run leaks no descriptor of its own. With fd 2 closed, 2 is
// the lowest free number and the next file opened would land there, so "fds 0 1" means that
// nothing opened by ptrace_run reached the program. The SigPipe rows use a really broken pipe, so
// unlike an injected EPIPE the signal must arrive.
INSTANTIATE_TEST_SUITE_P(
    Modes, BehaviourTest,
    testing::Combine(
        testing::Values(Mode{"Plain", {}}, Mode{"Log", {"--log-syscalls"}},
                        Mode{"Short", {"--short-writev=3"}},
                        Mode{"Count", {"--count-instructions"}}),
        testing::Values(
            Behaviour{"ExitZero", {"exit", "0"}, {}, 0, "", "exit 0"},
            Behaviour{"ExitThree", {"exit", "3"}, {}, 3, "", "exit 3"},
            Behaviour{"Exit255", {"exit", "255"}, {}, 255, "", "exit 255"},
            Behaviour{"Abort", {"abort"}, {}, 134, "", "signal 6"},
            Behaviour{"Segv", {"segv"}, {}, 139, "", "signal 11"},
            Behaviour{"SigKill", {"raise", "9"}, {}, 137, "", "signal 9"},
            Behaviour{"SigPipeDefault",
                      {"sigpipe", "default"},
                      WithStderr(Stderr::kBrokenPipe),
                      141,
                      "",
                      "signal 13"},
            Behaviour{"SigPipeHandler",
                      {"sigpipe", "handler"},
                      WithStderr(Stderr::kBrokenPipe),
                      0,
                      "writev -1 32\nhandler 13\n",
                      "exit 0"},
            Behaviour{"SelfStop", {"stop"}, {}, 0, "resumed\n", "exit 0"},
            Behaviour{"Fork", {"fork"}, {}, 0, "child\nchild-status 5\n", "exit 0"},
            Behaviour{"Thread", {"thread"}, {}, 0, "thread\njoined\n", "exit 0"},
            Behaviour{"ExecAgain", {"exec"}, {}, 7, "", "exit 7"},
            Behaviour{
                "StderrClosed", {"fds"}, WithStderr(Stderr::kClosed), 0, "fds 0 1\n", "exit 0"},
            Behaviour{"ExtraFdKept", {"fds"}, WithExtraFd(7), 0, "fds 0 1 2 7\n", "exit 0"},
            Behaviour{"Environment",
                      {"env", "HARNESS_PROBE"},
                      WithEnv("HARNESS_PROBE=marlobe"),
                      0,
                      "marlobe\n",
                      "exit 0"})),
    [](const testing::TestParamInfo<std::tuple<Mode, Behaviour>>& info) {
        // Gives names such as Short_SigPipeDefault, which stay unique because each mode and
        // behaviour name occurs once.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --log-syscalls

TEST_F(PtraceRunTest, LogRecordsAllSixArgumentsAndResult) {
    const Outcome outcome = Trace({"--log-syscalls"}, {HARNESS_SUBJECT, "syscall6"});
    EXPECT_EQ(outcome.status, 0);
    std::vector<std::string> unknown;
    for (const std::string& line : outcome.report) {
        if (line.starts_with("syscall 1000 ")) unknown.push_back(line);
    }
    // The raw text is compared first to pin down the number format. 65535 is still decimal while
    // 65536 appears as 0x10000, and small negative values keep their sign.
    EXPECT_EQ(unknown,
              (std::vector<std::string>{
                  "syscall 1000 args 1 2 3 4 5 6 = -38",
                  "syscall 1000 args 0x7fff12345678 -1 -100 65535 0x10000 0xdeadbeefcafe = -38",
              }));
    const std::vector<LoggedCall> calls = CallsNumbered(LoggedCalls(outcome.report), 1000);
    ASSERT_EQ(calls.size(), 2u);
    const uint64_t expected[6] = {
        0x7fff12345678, static_cast<uint64_t>(-1), static_cast<uint64_t>(-100), 65535, 65536,
        0xdeadbeefcafe};
    // The same line is then checked as parsed values, which shows that the printed forms lose no
    // bits: "-100" comes back as 2^64 - 100.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(calls[1].args[i], expected[i]) << "argument " << i;
    EXPECT_EQ(calls[1].result, static_cast<uint64_t>(-38));
}

TEST_F(PtraceRunTest, LogStartsAfterExecveAndEndsWithExitGroup) {
    const Outcome outcome = Trace({"--log-syscalls"}, {HARNESS_SUBJECT, "exit", "4"});
    const std::vector<LoggedCall> calls = LoggedCalls(outcome.report);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(CallsNumbered(calls, 59).empty()) << "the starting execve is not the program's";
    EXPECT_EQ(calls.back().nr, 231u);
    EXPECT_EQ(calls.back().args[0], 4u);
    EXPECT_FALSE(calls.back().result.has_value());
    // One line more than the calls leaves room only for the final "exit 4", so the log contains
    // nothing else.
    ASSERT_EQ(outcome.report.size(), calls.size() + 1);
    EXPECT_EQ(outcome.report.back(), "exit 4");
}

class LaterExecveTest : public PtraceRunTest, public testing::WithParamInterface<Mode> {};

TEST_P(LaterExecveTest, IsLoggedWithItsResultAndFollowed) {
    const Outcome outcome = Trace(GetParam().options, {HARNESS_SUBJECT, "exec"});
    const std::vector<LoggedCall> calls = LoggedCalls(outcome.report);
    const std::vector<LoggedCall> execs = CallsNumbered(calls, 59);
    // The execve that starts the program is not logged, so the single entry is the one the program
    // makes itself.
    ASSERT_EQ(execs.size(), 1u);
    // A successful execve does not return to the code that called it, yet the log must show 0 here
    // and not "?".
    EXPECT_EQ(execs[0].result, 0u);
    // The new image's exit_group is traced too.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().nr, 231u);
    EXPECT_EQ(calls.back().args[0], 7u);
    EXPECT_EQ(outcome.status, 7);
}

// Logging is run with and without instruction counting, because both ways have to follow the
// program into its new image.
INSTANTIATE_TEST_SUITE_P(Modes, LaterExecveTest,
                         testing::Values(Mode{"Syscalls", {"--log-syscalls"}},
                                         Mode{"Steps", {"--log-syscalls", "--count-instructions"}}),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.name; });

// Command line and start-up failures.

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageTest : public PtraceRunTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, RejectedWithoutRunningProgram) {
    // Uses RunTool and not Trace, which would add "--" and --out and so repair the very command
    // lines that are meant to be wrong.
    const Outcome outcome = RunTool(GetParam().args);
    // 125 marks a rejected command line, distinct from 126 and 127 for a program that could not be
    // started.
    EXPECT_EQ(outcome.status, 125);
    EXPECT_NE(outcome.err.find("usage: ptrace_run"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "the program must not run";
    EXPECT_FALSE(outcome.report_exists);
}

// Each case runs /bin/echo if it is wrongly accepted, which the test would see on fd 1.
std::vector<std::string> EchoAfter(std::vector<std::string> options) {
    options.insert(options.end(), {"--", "/bin/echo", "ran"});
    return options;
}

// Several rows sit just outside a limit: errno 4096 follows the accepted 4095, and
// 99999999999999999999 is larger than the 64-bit maximum of 18446744073709551615. The last two
// rows spell out their arguments because the separator and the program are what they leave
// incomplete.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, UsageTest,
    testing::Values(
        UsageCase{"ShortZero", EchoAfter({"--short-writev=0"})},
        UsageCase{"ShortEmpty", EchoAfter({"--short-writev="})},
        UsageCase{"ShortTrailingJunk", EchoAfter({"--short-writev=3x"})},
        UsageCase{"ShortNegative", EchoAfter({"--short-writev=-3"})},
        UsageCase{"ShortOverflow", EchoAfter({"--short-writev=99999999999999999999"})},
        UsageCase{"FailIndexZero", EchoAfter({"--fail-writev=0:5"})},
        UsageCase{"FailWithoutErrno", EchoAfter({"--fail-writev=1"})},
        UsageCase{"FailErrnoZero", EchoAfter({"--fail-writev=1:0"})},
        UsageCase{"FailErrnoTooLarge", EchoAfter({"--fail-writev=1:4096"})},
        UsageCase{"FailSameIndexTwice", EchoAfter({"--fail-writev=1:5", "--fail-writev=1:6"})},
        UsageCase{"CountWithShort", EchoAfter({"--count-instructions", "--short-writev=4"})},
        UsageCase{"CountWithFail", EchoAfter({"--count-instructions", "--fail-writev=1:5"})},
        UsageCase{"OutWithoutName", EchoAfter({"--out="})},
        UsageCase{"UnknownOption", EchoAfter({"--bogus"})},
        UsageCase{"NoSeparator", {"/bin/echo", "ran"}},
        UsageCase{"NoProgram", {"--log-syscalls", "--"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(PtraceRunTest, MissingProgramGives127AndWritesOnlyToReport) {
    // The directory was freshly created for this test, so the name cannot exist in it.
    const Outcome outcome = Trace({}, {dir_ + "/no-such-program"});
    EXPECT_EQ(outcome.status, 127);
    EXPECT_EQ(outcome.err, "");
    // The error must be the only line: a program that never started has no "exit" or "signal"
    // line.
    ASSERT_EQ(outcome.report.size(), 1u);
    EXPECT_TRUE(outcome.report[0].starts_with("error cannot execute ")) << outcome.report[0];
}

TEST_F(PtraceRunTest, NonExecutableProgramGives126) {
    // Mode 0644 has no execute bit for anyone, so execve is refused even when the tests run as
    // root.
    const std::string path = MakeFile("data", "not a program\n", 0644);
    const Outcome outcome = Trace({}, {path});
    EXPECT_EQ(outcome.status, 126);
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(outcome.report.size(), 1u);
    EXPECT_TRUE(outcome.report[0].starts_with("error cannot execute ")) << outcome.report[0];
}

TEST_F(PtraceRunTest, RunsWithoutReportFile) {
    RunSetup setup;
    setup.with_report = false;
    const Outcome outcome =
        Trace({"--log-syscalls", "--short-writev=4"}, {HARNESS_SUBJECT, "writev", "three"}, setup);
    EXPECT_EQ(outcome.status, 0);
    // Logging is on but has no file to go to. An exact match shows that no log line ends up on the
    // program's stderr instead.
    EXPECT_EQ(outcome.err, kLine);
    EXPECT_FALSE(outcome.report_exists);
}

}  // namespace
