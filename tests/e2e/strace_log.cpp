/*
 * Runs a command under strace, parses the log into calls, and checks that they are exactly the
 * expected sequence. RunUnderStrace wraps the command and fills a StraceLog; MakesOnly hands that
 * log to Check, which moves a Cursor over the calls with one regular expression per argument list
 * and result. The first mismatch is kept as the problem and stops all further matching, so the
 * checks can be written as a plain list in call order. Literal and FailedWith build pieces of
 * those expressions.
 */
#include "strace_log.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>

namespace e2e {

namespace {

StraceLog ParseLog(const std::string& text) {
    StraceLog log;
    log.text = text;
    // The greedy argument group runs to the last closing parenthesis followed by spaces and an
    // equals sign. "12 gettid() = 12" gives the name gettid, empty arguments and the result 12;
    // padding before the equals sign is accepted.
    static const std::regex call(R"(^([0-9]+) +([a-z_0-9]+)\((.*)\) += (.*)$)");
    // Matches the closing line: "12 +++ exited with 0 +++" yields "exited with 0", the text Check
    // compares.
    static const std::regex end(R"(^([0-9]+) +\+\+\+ (.*) \+\+\+$)");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        std::string pid;
        if (std::regex_match(line, m, call)) {
            pid = m[1];
            log.calls.push_back({m[2], m[3], m[4]});
        } else if (std::regex_match(line, m, end)) {
            pid = m[1];
            log.end = m[2];
        } else {
            // Kept rather than dropped, so that Check can reject a log with anything in it that
            // neither pattern understands, such as a call split into unfinished and resumed
            // halves.
            log.unparsed.push_back(line);
            continue;
        }
        // The first parsed line sets the reference id; one later line with a different id clears
        // one_process for good.
        if (log.pid.empty()) log.pid = pid;
        if (pid != log.pid) log.one_process = false;
    }
    return log;
}

// `bytes` quoted the way strace prints a string argument.
std::string StraceQuoted(const std::string& bytes) {
    std::string quoted = "\"";
    for (const char c : bytes) {
        switch (c) {
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                    char octal[8];
                    // Octal without leading zeros: byte 0x1b becomes \33.
                    std::snprintf(octal, sizeof octal, "\\%o", static_cast<unsigned char>(c));
                    quoted += octal;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

// An rlim_cur or rlim_max value as strace prints it: RLIM64_INFINITY,
// N*1024 or N.
std::optional<uint64_t> ParseLimit(const std::string& text) {
    // Unlimited maps to the largest 64-bit value, so it compares as higher than any real limit in
    // the min and less-than tests on limits.
    if (text == "RLIM64_INFINITY") return std::numeric_limits<uint64_t>::max();
    uint64_t factor = 1;
    std::string digits = text;
    if (text.ends_with("*1024")) {
        factor = 1024;
        // Drops the five characters of "*1024": "8192*1024" leaves 8192, and the result is
        // 8388608.
        digits = text.substr(0, text.size() - 5);
    }
    // std::stoull would accept a sign, leading spaces or trailing text, and throw when there are
    // no digits. Checking first turns all of these into nullopt.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(digits) * factor;
}

// Walks the calls of a log in order, each taken call checked against what
// was expected in its place.
class Cursor {
  public:
    // Keeps a reference only, so the vector must outlive the cursor and stay unchanged.
    explicit Cursor(const std::vector<TracedCall>& calls) : calls_(calls) {}

    // The next call must be `name` with arguments and result matching the
    // regular expressions `args` and `result`; its argument groups go to
    // `groups`. Once a call did not match, nothing more is taken.
    bool Take(const std::string& name, const std::string& args, const std::string& result,
              std::smatch* groups = nullptr) {
        // After a failure each further Take does nothing. Callers may therefore ignore the result,
        // and the message still names the first deviation instead of a later consequence of it.
        if (!problem_.empty()) return false;
        const std::string expected = name + "(" + args + ") = " + result;
        if (next_ == calls_.size()) {
            problem_ = "the log ends where " + expected + " was expected";
            return false;
        }
        const TracedCall& call = calls_[next_];
        // The match holds iterators into call.args, not copies. Groups handed to the caller stay
        // usable because that string lives in the log.
        std::smatch args_match;
        if (call.name != name || !std::regex_match(call.args, args_match, std::regex(args)) ||
            !std::regex_match(call.result, std::regex(result))) {
            // Calls are counted from 1 in messages, while next_ starts at 0.
            problem_ = "call " + std::to_string(next_ + 1) + " is " + call.name + "(" + call.args +
                       ") = " + call.result + "\n  expected (as regular expressions) " + expected;
            return false;
        }
        if (groups != nullptr) *groups = args_match;
        ++next_;
        return true;
    }

    void Fail(const std::string& problem) {
        // An earlier problem wins here as well, as in Take.
        if (problem_.empty()) problem_ = problem;
    }

    bool NextIs(const std::string& name) const {
        return next_ < calls_.size() && calls_[next_].name == name;
    }

    bool AtEnd() const { return next_ == calls_.size(); }
    const std::string& problem() const { return problem_; }

  private:
    const std::vector<TracedCall>& calls_;
    size_t next_ = 0;
    std::string problem_;
};

// Addresses can differ from run to run, so just their form is matched.
const std::string kAddress = "0x[0-9a-f]+";

// Takes the read of the stack limit and, if the values read call for it, the call that raises it.
// What was seen goes to `stack`, so a test can compare it with the limits it set.
void TakeStackLimitCalls(Cursor& cursor, StackLimitCalls* stack) {
    std::smatch read;
    if (!cursor.Take("prlimit64", R"(0, RLIMIT_STACK, NULL, \{rlim_cur=(\S+), rlim_max=(\S+)\})",
                     "0", &read)) {
        return;
    }
    const std::optional<uint64_t> cur = ParseLimit(read[1]);
    const std::optional<uint64_t> max = ParseLimit(read[2]);
    if (!cur || !max) return cursor.Fail("unreadable stack limit " + read.str(0));
    stack->read = rlimit{*cur, *max};

    // Raised only as far as the hard limit allows, and only when that is
    // more than the soft limit already is.
    const uint64_t wanted = std::min(kWantedStack, *max);
    // Nothing is taken here, so a needless raise in the log fails the next Take, which expects a
    // different call.
    if (*cur >= wanted) return;
    std::smatch set;
    if (!cursor.Take("prlimit64", R"(0, RLIMIT_STACK, \{rlim_cur=(\S+), rlim_max=(\S+)\}, NULL)",
                     "0", &set)) {
        return;
    }
    const std::optional<uint64_t> new_cur = ParseLimit(set[1]);
    const std::optional<uint64_t> new_max = ParseLimit(set[2]);
    // These compare optionals: a value that could not be parsed is nullopt, equals neither
    // expected limit and so fails too.
    if (new_cur != wanted || new_max != max) {
        return cursor.Fail("the stack limit was set to " + set.str(0) + "; expected soft " +
                           std::to_string(wanted) + " and the hard limit unchanged");
    }
    stack->raised_soft = *new_cur;
}

// Returns an empty string when the log matches, otherwise the first problem. The checks on the
// whole log come first, because an order of calls means little if lines are unreadable or several
// processes are mixed.
std::string Check(const StraceLog& log, const std::string& program, bool debug,
                  const std::vector<ExpectedWritev>& writevs, StackLimitCalls* stack) {
    if (log.text.empty()) return "strace wrote no log";
    if (!log.unparsed.empty()) return "unexpected line in the log: " + log.unparsed.front();
    if (!log.one_process) return "more than one process or thread in the log";

    Cursor cursor(log.calls);
    cursor.Take("execve", "\"" + Literal(program) + R"(", \[.*\], 0x[0-9a-f]+ /\* [0-9]+ vars \*/)",
                "0");
    cursor.Take("arch_prctl", "ARCH_SET_FS, " + kAddress, "0");
    if (debug) {
        TakeStackLimitCalls(cursor, stack);
        // The order of the names matters: the handlers must be installed in just this sequence.
        for (const char* signal : {"SIGSEGV", "SIGILL", "SIGBUS", "SIGFPE"}) {
            cursor.Take(
                "rt_sigaction",
                std::string(signal) + R"(, \{sa_handler=)" + kAddress +
                    R"(, sa_mask=\[\], sa_flags=SA_RESTORER\|SA_RESTART\|SA_RESETHAND\|SA_SIGINFO, sa_restorer=)" +
                    kAddress + R"(\}, NULL, 8)",
                "0");
        }
    }
    // An address, not SIG_IGN or SIG_DFL, which strace would print by name.
    cursor.Take("rt_sigaction",
                R"(SIGPIPE, \{sa_handler=)" + kAddress +
                    R"(, sa_mask=\[\], sa_flags=SA_RESTORER, sa_restorer=)" + kAddress +
                    R"(\}, NULL, 8)",
                "0");
    // The main thread's id is the process id.
    cursor.Take("gettid", "", Literal(log.pid));
    // The bytes are escaped twice, first as strace prints them, then for the regular expression.
    // iov_len counts the raw bytes, so a newline adds 1 although it prints as two characters. The
    // result is used as a pattern as it stands.
    for (const ExpectedWritev& w : writevs) {
        cursor.Take("writev",
                    R"(2, \[\{iov_base=)" + Literal(StraceQuoted(w.bytes)) +
                        ", iov_len=" + std::to_string(w.bytes.size()) + R"(\}\], 1)",
                    w.result);
        // Returning from the SIGPIPE handler restores the interrupted call's registers, so strace
        // shows rt_sigreturn with the same result as the failed writev.
        if (w.raises_sigpipe) cursor.Take("rt_sigreturn", R"(\{mask=\[\]\})", w.result);
    }
    // exit_group does not return, so strace prints a question mark for its result.
    cursor.Take("exit_group", "0", R"(\?)");
    // Must precede the AtEnd check: a cursor stopped by a mismatch is usually not at the end, and
    // the mismatch is the more useful message.
    if (!cursor.problem().empty()) return cursor.problem();
    if (!cursor.AtEnd()) return "calls after exit_group";
    if (log.end != "exited with 0") return "the run ended with \"" + log.end + "\"";
    return "";
}

}  // namespace

// Puts a backslash before each character with a meaning in a regular expression, so that a path
// such as a.b matches itself and not "axb".
std::string Literal(const std::string& bytes) {
    static const std::string special = R"(\^$.|?*+()[]{}/)";
    std::string pattern;
    for (const char c : bytes) {
        if (special.find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

Outcome RunUnderStrace(const Command& command, const TempDir& dir, StraceLog* log) {
    const std::string log_path = dir.File("strace.log");
    // The copy keeps the environment, descriptor 2, stack limit and ignored signals. They are
    // applied to strace, and the traced program inherits them from it.
    Command traced = command;
    traced.path = E2E_STRACE;
    // The log goes to its own file, away from the descriptor 2 under test. The -s value keeps long
    // strings from being cut short, and signal=none leaves out signal lines, for which ParseLog
    // has no pattern. With -f, child processes and threads show up in the log as well.
    traced.argv = {E2E_STRACE, "-f",        "-o", log_path,      "-s", "4096",
                   "-e",       "trace=all", "-e", "signal=none", "--", command.path};
    // Starts at 1 because command.path already stands in for argv[0] after the "--".
    for (size_t i = 1; i < command.argv.size(); ++i) traced.argv.push_back(command.argv[i]);
    Outcome outcome = RunProgram(traced);
    // Read only after strace has ended. If there is no file, the log stays empty and Check reports
    // that strace wrote none.
    const std::optional<std::string> text = ReadFile(log_path);
    *log = text ? ParseLog(*text) : StraceLog{};
    return outcome;
}

testing::AssertionResult MakesOnly(const StraceLog& log, const std::string& program, bool debug,
                                   const std::vector<ExpectedWritev>& writevs,
                                   StackLimitCalls* stack) {
    // Stands in when the caller passes no `stack`, so the code below can write its findings
    // without a null check.
    StackLimitCalls ignored;
    const std::string problem = Check(log, program, debug, writevs, stack ? stack : &ignored);
    if (problem.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << problem << "\n--- strace log ---\n" << log.text;
}

// Returns a pattern, not plain text: for EPIPE it matches "-1 EPIPE (Broken pipe)", whatever the
// wording in the parentheses.
std::string FailedWith(const std::string& errno_name) {
    return "-1 " + errno_name + " \\(.*\\)";
}

}  // namespace e2e
