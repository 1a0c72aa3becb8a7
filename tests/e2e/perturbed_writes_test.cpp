// The real program of this tree under ptrace_run, which makes its writev
// calls short or fail: a standard error that takes a few bytes at a time,
// interrupted writes, and errors no real descriptor gives on demand (a bad
// address, an error number the run time does not know).
#include <signal.h>

#include <regex>
#include <sstream>

#include "build.hpp"
#include "process.hpp"
#include "strace_log.hpp"

namespace e2e {
namespace {

constexpr long kWritev = 20;
constexpr long kGettid = 186;

// ptrace_run's --out report: the calls the program made and how it ended.
struct Report {
    struct Call {
        long nr;
        std::string result;  // as the program saw it, decimal for small values
    };
    std::vector<Call> calls;
    std::string end;  // "exit N" or "signal N"
    std::vector<std::string> errors;
    std::string text;
};

Report ReadReport(const std::string& path) {
    Report report;
    report.text = ReadFile(path).value_or("");
    static const std::regex call(R"(^syscall ([0-9]+) args( \S+){6} = (\S+)$)");
    std::istringstream lines(report.text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, call)) {
            report.calls.push_back({std::stol(m[1]), m[3]});
        } else if (line.starts_with("exit ") || line.starts_with("signal ")) {
            report.end = line;
        } else {
            report.errors.push_back(line);
        }
    }
    return report;
}

struct Expectation {
    int status;       // ptrace_run's: the program's, 128 + signal on a death
    std::string err;  // regular expression for all of standard error
    std::vector<std::string> writev_results;  // what each writev returned; "*": anything
    // The standard error's group 1 is the id of the thread that panicked.
    bool names_thread = false;
};

// A greeting written N bytes per call: N, N, ..., and what is left.
std::vector<std::string> ShortWrites(size_t n) {
    std::vector<std::string> results;
    for (size_t left = sizeof kGreeting - 1; left > 0; left -= std::min(n, left)) {
        results.push_back(std::to_string(std::min(n, left)));
    }
    return results;
}

const Expectation kGreetingInShortWrites1 = {0, Literal(kGreeting), ShortWrites(1)};
const Expectation kGreetingInShortWrites5 = {0, Literal(kGreeting), ShortWrites(5)};
const Expectation kGreetingInShortWrites7 = {0, Literal(kGreeting), ShortWrites(7)};
// Ten bytes in two calls, then EPIPE: the rest is dropped, nothing is written again.
const Expectation kTenBytesThenBrokenPipe = {0, Literal("All your c"), {"5", "5", "-32"}};
const Expectation kRetriedAfterInterrupt = {0, Literal(kGreeting), {"-4", "36"}};
// The panic's take of the writer writes the greeting still held, then its own
// line; abort ends the process by SIGABRT.
// The report's stack trace: its first frame is the function that found the
// error number, and it reaches main. "..." in the writev results: any further.
const std::string kTraceFromWriteError =
    "[^\n]*File_Writer\\.cpp:[0-9]+:[0-9]+: 0x[0-9a-f]+ in Io::File::writeError \\(marlobe\\)\n"
    "[\\s\\S]*: 0x[0-9a-f]+ in main \\(marlobe\\)\n[\\s\\S]*";
const Expectation kPanicAfterGreeting = {
    134,
    Literal(kGreeting) + "thread ([0-9]+) panic: [^\n]+\n" + kTraceFromWriteError,
    {"-14", "36", "..."},
    true};
// The panic's own write of the greeting fails the same way: the second panic
// does not try the writer again.
const Expectation kRecursivePanic = {
    134, Literal("aborting due to recursive panic\n"), {"-14", "-14"}};
// The panic's take of the writer cannot write the greeting still held: those
// bytes are discarded, and only the panic's line is written, from its own
// buffer.
const Expectation kPanicAfterLostGreeting = {
    134, "thread ([0-9]+) panic: [^\n]+\n" + kTraceFromWriteError, {"-14", "-32", "..."}, true};
// The report and its trace, and never the greeting's bytes again.
const Expectation kUnknownErrnoReported = {
    0, Literal("unexpected errno: 107\n") + kTraceFromWriteError, {"-107", "..."}};

Expectation NothingWritten(const std::string& error_result) {
    return {0, "", {error_result}};
}

struct Perturbation {
    const char* name;
    std::vector<std::string> options;
    Expectation debug;
    Expectation optimised;
    std::vector<int> ignored_signals = {};
};

const Perturbation kPerturbations[] = {
    {"ShortWritesOf1", {"--short-writev=1"}, kGreetingInShortWrites1, kGreetingInShortWrites1},
    {"ShortWritesOf5", {"--short-writev=5"}, kGreetingInShortWrites5, kGreetingInShortWrites5},
    {"ShortWritesOf7", {"--short-writev=7"}, kGreetingInShortWrites7, kGreetingInShortWrites7},
    {"ShortWritesThenBrokenPipe",
     {"--short-writev=5", "--fail-writev=3:32"},
     kTenBytesThenBrokenPipe,
     kTenBytesThenBrokenPipe},
    {"InterruptedWriteIsRetried",
     {"--fail-writev=1:4"},
     kRetriedAfterInterrupt,
     kRetriedAfterInterrupt},
    {"BadAddress", {"--fail-writev=1:14"}, kPanicAfterGreeting, NothingWritten("-14")},
    {"BadAddressInThePanicsWriteToo",
     {"--fail-writev=1:14", "--fail-writev=2:14"},
     kRecursivePanic,
     NothingWritten("-14")},
    {"BadAddressThenBrokenPipe",
     {"--fail-writev=1:14", "--fail-writev=2:32"},
     kPanicAfterLostGreeting,
     NothingWritten("-14")},
    // abort puts SIGABRT's default action back when the signal did not end
    // the process.
    {"BadAddressWithSigabrtIgnored",
     {"--fail-writev=1:14"},
     kPanicAfterGreeting,
     NothingWritten("-14"),
     {SIGABRT}},
    {"UnknownErrno", {"--fail-writev=1:107"}, kUnknownErrnoReported, NothingWritten("-107")},
    {"DestinationAddressRequired",
     {"--fail-writev=1:89"},
     NothingWritten("-89"),
     NothingWritten("-89")},
};

void PrintTo(const Perturbation& p, std::ostream* out) {
    *out << p.name;
}

class PerturbedWrites : public testing::TestWithParam<Perturbation> {};

TEST_P(PerturbedWrites, StatusBytesAndWritevCalls) {
    const Perturbation& p = GetParam();
    const Expectation& expected = kDebugBuild ? p.debug : p.optimised;
    TempDir dir;
    const std::string report_path = dir.File("report");
    Command command{.path = E2E_PTRACE_RUN, .argv = {E2E_PTRACE_RUN}};
    command.ignored_signals = p.ignored_signals;
    command.argv.insert(command.argv.end(), p.options.begin(), p.options.end());
    command.argv.insert(command.argv.end(),
                        {"--log-syscalls", "--out=" + report_path, "--", kMarlobe});
    const Outcome outcome = RunProgram(command);
    ASSERT_EQ(outcome.failure, "");
    const Report report = ReadReport(report_path);
    ASSERT_TRUE(report.errors.empty()) << report.text;

    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(expected.status)) << report.text;
    EXPECT_EQ(report.end, expected.status >= 128 ? "signal " + std::to_string(expected.status - 128)
                                                 : "exit " + std::to_string(expected.status));
    EXPECT_TRUE(SameBytes(outcome.out, "")) << "standard output";
    std::smatch err;
    EXPECT_TRUE(std::regex_match(outcome.err, err, std::regex(expected.err)))
        << "standard error \"" << Printable(outcome.err) << "\" does not match \""
        << Printable(expected.err) << "\"";

    std::vector<std::string> writevs;
    std::vector<std::string> thread_ids;
    for (const Report::Call& call : report.calls) {
        if (call.nr == kWritev) writevs.push_back(call.result);
        if (call.nr == kGettid) thread_ids.push_back(call.result);
    }
    const bool open_ended =
        !expected.writev_results.empty() && expected.writev_results.back() == "...";
    const size_t checked = expected.writev_results.size() - (open_ended ? 1 : 0);
    if (open_ended) {
        ASSERT_GT(writevs.size(), checked) << report.text;
    } else {
        ASSERT_EQ(writevs.size(), checked) << report.text;
    }
    for (size_t i = 0; i < checked; ++i) {
        if (expected.writev_results[i] != "*") {
            EXPECT_EQ(writevs[i], expected.writev_results[i]) << "writev " << i + 1;
        }
    }
    if (expected.names_thread && err.size() > 1) {
        ASSERT_FALSE(thread_ids.empty()) << report.text;
        for (const std::string& id : thread_ids) {
            EXPECT_EQ(err[1], id) << "the panic names the thread that panicked";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PtraceRun, PerturbedWrites, testing::ValuesIn(kPerturbations),
                         [](const testing::TestParamInfo<Perturbation>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
