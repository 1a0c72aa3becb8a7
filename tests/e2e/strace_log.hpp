// marlobe's system calls as strace shows them, and the sequence a run of
// either build must make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace e2e {

// One line of `strace -f` output: `PID name(args) = result`.
struct TracedCall {
    std::string name;
    std::string args;    // everything between the outer parentheses
    std::string result;  // "0", "-1 EPIPE (Broken pipe)", "?", ...
};

struct StraceLog {
    std::vector<TracedCall> calls;
    std::string end;                    // "exited with 0", "killed by SIGABRT", ...
    std::vector<std::string> unparsed;  // lines of neither form
    std::string pid;                    // the process id of the first line
    bool one_process = true;            // every line has the same process id
    std::string text;                   // the whole log, for messages
};

// Runs `command` under `strace -f -o LOG -s 4096 -e trace=all -e signal=none`
// (the tracee keeps the command's descriptors, limits and environment) and
// reads the log. `log` is left empty when strace did not run or wrote no log;
// the outcome is strace's, whose exit status mirrors the tracee's.
Outcome RunUnderStrace(const Command& command, const TempDir& dir, StraceLog* log);

// A writev(2, [one iovec], 1) the run must make after start-up.
struct ExpectedWritev {
    std::string bytes;   // the iovec's contents
    std::string result;  // regular expression for the result as strace prints it
    // The write raises SIGPIPE: the program's handler runs and returns
    // through rt_sigreturn, which gives back the writev's result.
    bool raises_sigpipe = false;
};

// The stack limits the debug build's start-up read and, if it raised the soft
// limit, what it raised it to.
struct StackLimitCalls {
    std::optional<rlimit> read;
    std::optional<uint64_t> raised_soft;
};

inline constexpr uint64_t kWantedStack = 16 * 1024 * 1024;  // the debug build's PT_GNU_STACK

// Checks the whole log of one run of `program`: execve; arch_prctl(ARCH_SET_FS);
// in the debug build the stack-limit calls and the four fault handlers; the
// SIGPIPE handler; one gettid; exactly `writevs`; exit_group(0); and nothing
// else. The stack-limit calls it saw are stored in `stack` (when not null).
testing::AssertionResult MakesOnly(const StraceLog& log, const std::string& program, bool debug,
                                   const std::vector<ExpectedWritev>& writevs,
                                   StackLimitCalls* stack = nullptr);

// The result strace shows for a call that failed with `errno_name` ("EPIPE"),
// as a regular expression.
std::string FailedWith(const std::string& errno_name);

// A regular expression (ECMAScript) that matches exactly `bytes`.
std::string Literal(const std::string& bytes);

}  // namespace e2e
