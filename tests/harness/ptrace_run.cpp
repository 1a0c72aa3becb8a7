// ptrace_run: runs a program under ptrace so tests can watch or perturb its system calls.
//
//   ptrace_run [options] -- PROGRAM [ARGS...]
//
//   --short-writev=N        every writev(2) moves at most N bytes, taken from the first non-empty
//                           iovec (the call is rewritten into a write(2) of that slice)
//   --fail-writev=K:ERRNO   the K-th writev (1-based) is skipped and returns -ERRNO (repeatable)
//   --count-instructions    single-step the program and count its user-space instructions
//   --log-syscalls          record each system call: number, six arguments and result
//   --out=FILE              where counts, log lines and the final status are written
//
// The program runs with ptrace_run's own environment, signal dispositions and file descriptors:
// nothing is opened, closed or duplicated in the child before exec, and ptrace_run never writes
// to the child's stdout or stderr once the program has been started. Usage errors go to stderr.
//
// Report file lines, in the order they happen:
//   syscall NR args A0 A1 A2 A3 A4 A5 = RESULT   (with --log-syscalls)
//   instructions COUNT                           (with --count-instructions)
//   exit CODE | signal NUMBER                    (always last, once the program has ended)
//   error MESSAGE                                (ptrace_run could not run or follow the program)
// NR is decimal. Each argument and RESULT is one 64-bit register: values between -4095 and 65535
// are printed in signed decimal, all others as 0x-prefixed hex, so strtoull(word, nullptr, 0)
// gives back the register bits. RESULT is "?" when the call never returned (exit, exit_group, or
// a call cut short by the program's death). The log shows each call as the program made it and
// the result the program saw, even when the call was shortened or failed on purpose. The execve
// that starts PROGRAM is not logged; later ones are.
//
// --count-instructions runs the program without address-space randomization (personality
// ADDR_NO_RANDOMIZE), so that counts repeat exactly; when that is refused, a line
// "note address randomization stays on: REASON" comes first. Other modes leave it alone.
//
// Exit status: the program's exit code, 128 + signal number when a signal killed it, 125 for
// ptrace_run's own failures (including usage errors), 126 when PROGRAM could not be executed and
// 127 when it was not found.

#include <fcntl.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr int kToolFailure = 125;
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;

// Largest errno the kernel (and glibc's syscall error check) treats as an error result.
constexpr uint64_t kMaxErrno = 4095;

constexpr char kUsage[] =
    "usage: ptrace_run [--short-writev=N] [--fail-writev=K:ERRNO]... [--count-instructions]\n"
    "                  [--log-syscalls] [--out=FILE] -- PROGRAM [ARGS...]\n";

struct Options {
    uint64_t short_writev = 0;            // 0: writev calls keep their full length
    std::map<uint64_t, int> fail_writev;  // 1-based writev index -> errno to return
    bool count_instructions = false;
    bool log_syscalls = false;
    const char* out_path = nullptr;
    char** command = nullptr;  // PROGRAM and its arguments, null-terminated
};

// Parses a plain decimal number (no sign, no spaces) no greater than max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (max - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool UsageError(const char* message, std::string_view detail) {
    std::fprintf(stderr, "ptrace_run: %s%.*s\n%s", message, static_cast<int>(detail.size()),
                 detail.data(), kUsage);
    return false;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg.starts_with("--short-writev=")) {
            if (!ParseDecimal(arg.substr(15), SIZE_MAX, &options->short_writev) ||
                options->short_writev == 0) {
                return UsageError("--short-writev needs a byte count of at least 1: ", arg);
            }
        } else if (arg.starts_with("--fail-writev=")) {
            const std::string_view value = arg.substr(14);
            const size_t colon = value.find(':');
            uint64_t index = 0;
            uint64_t error = 0;
            if (colon == std::string_view::npos ||
                !ParseDecimal(value.substr(0, colon), UINT64_MAX, &index) || index == 0 ||
                !ParseDecimal(value.substr(colon + 1), kMaxErrno, &error) || error == 0) {
                return UsageError(
                    "--fail-writev needs K:ERRNO with K >= 1 and 1 <= ERRNO <= 4095: ", arg);
            }
            if (!options->fail_writev.emplace(index, static_cast<int>(error)).second) {
                return UsageError("--fail-writev given twice for the same call: ", arg);
            }
        } else if (arg == "--count-instructions") {
            options->count_instructions = true;
        } else if (arg == "--log-syscalls") {
            options->log_syscalls = true;
        } else if (arg.starts_with("--out=")) {
            options->out_path = argv[i] + 6;
            if (*options->out_path == '\0') return UsageError("--out needs a file name", "");
        } else {
            return UsageError("unknown option: ", arg);
        }
    }
    if (i >= argc) return UsageError("missing '--' before the program", "");
    if (i + 1 >= argc) return UsageError("missing program after '--'", "");
    if (options->count_instructions &&
        (options->short_writev != 0 || !options->fail_writev.empty())) {
        return UsageError("--count-instructions cannot be combined with writev changes", "");
    }
    options->command = argv + i + 1;
    return true;
}

// Moves fd above the standard descriptors so that a closed 0, 1 or 2 stays closed for the child.
int MoveAboveStdio(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return moved;
}

// Result lines for the --out file; without --out every line is dropped.
class Report {
  public:
    bool Open(const char* path) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) fd = MoveAboveStdio(fd);
        if (fd < 0) return false;
        file_ = fdopen(fd, "w");
        if (file_ == nullptr) close(fd);
        return file_ != nullptr;
    }

    [[gnu::format(printf, 2, 3)]] void Line(const char* format, ...) {
        if (file_ == nullptr) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(file_, format, args);
        va_end(args);
        std::fputc('\n', file_);
    }

    // Returns false when some line could not be written.
    bool Close() {
        if (file_ == nullptr) return true;
        const bool ok = std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

  private:
    FILE* file_ = nullptr;
};

// One register as printed in the report: small values (including negative errno results) in
// decimal, anything else (addresses, masks) in hex.
struct Word {
    explicit Word(uint64_t value) {
        const auto as_signed = static_cast<int64_t>(value);
        if (as_signed >= -static_cast<int64_t>(kMaxErrno) && as_signed <= 65535) {
            std::snprintf(text, sizeof text, "%" PRId64, as_signed);
        } else {
            std::snprintf(text, sizeof text, "0x%" PRIx64, value);
        }
    }
    char text[24];
};

// A system call seen at entry whose result is not known yet.
struct PendingCall {
    uint64_t nr = 0;
    uint64_t args[6] = {};
    int injected_errno = 0;  // non-zero: the call was skipped and must return -injected_errno
};

class Tracer {
  public:
    Tracer(const Options& options, Report* report) : options_(options), report_(report) {}

    // Starts the program and runs it to completion; returns ptrace_run's exit status.
    int Run() {
        if (const std::optional<int> early_end = Launch()) return *early_end;
        return options_.count_instructions ? CountInstructions() : TraceSyscalls();
    }

  private:
    // Forks the child and lets it run up to the point where execve has replaced it with PROGRAM.
    // Returns an exit status if it never got there.
    std::optional<int> Launch() {
        if (options_.count_instructions) {
            // Stack and mapping addresses change how many rounds alignment-dependent loops
            // (strlen, memcpy on stack buffers) take, so a count is only repeatable with a fixed
            // layout. The flag is set here and inherited by the child; ptrace_run itself never
            // execs again.
            const int persona = personality(0xffffffff);
            if (persona == -1 || personality(persona | ADDR_NO_RANDOMIZE) == -1) {
                report_->Line("note address randomization stays on: %s", std::strerror(errno));
            }
        }
        pid_ = fork();
        if (pid_ < 0) Fail("fork");
        if (pid_ == 0) {
            // Only async-signal-safe calls here, and no file descriptor changes. A failure is
            // passed back as the exit code, which the parent reads as an errno value.
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(errno);
            raise(SIGSTOP);
            execvp(options_.command[0], options_.command);
            _exit(errno);
        }
        // An inherited SIG_IGN for SIGCHLD would make the kernel reap the child behind waitpid's
        // back. The child keeps whatever disposition it inherited.
        signal(SIGCHLD, SIG_DFL);

        int status = Wait();
        while (WIFSTOPPED(status) && WSTOPSIG(status) != SIGSTOP) {
            Resume(PTRACE_CONT, WSTOPSIG(status));
            status = Wait();
        }
        if (WIFEXITED(status)) {
            report_->Line("error PTRACE_TRACEME failed: %s", std::strerror(WEXITSTATUS(status)));
            return kToolFailure;
        }
        if (WIFSIGNALED(status)) return Finish(status);
        if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                   PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0) {
            Fail("PTRACE_SETOPTIONS");
        }

        // Run the child into execve, passing along any signal it gets on the way.
        int signal_number = 0;
        for (;;) {
            Resume(PTRACE_CONT, signal_number);
            signal_number = 0;
            status = Wait();
            if (WIFEXITED(status)) {
                const int error = WEXITSTATUS(status);
                report_->Line("error cannot execute %s: %s", options_.command[0],
                              std::strerror(error));
                return error == ENOENT ? kNotFound : kCannotExecute;
            }
            if (WIFSIGNALED(status)) return Finish(status);
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) return std::nullopt;
            signal_number = SignalToDeliver(status);
        }
    }

    // Follows the program from syscall stop to syscall stop.
    int TraceSyscalls() {
        int signal_number = 0;
        for (;;) {
            Resume(PTRACE_SYSCALL, signal_number);
            signal_number = 0;
            const int status = Wait();
            if (WIFEXITED(status) || WIFSIGNALED(status)) return Finish(status);
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                OnSyscallStop();
            } else if (status >> 16 == 0) {
                signal_number = SignalToDeliver(status);
            }
            // A PTRACE_EVENT_EXEC stop of a later execve needs nothing: its syscall-exit stop
            // follows.
        }
    }

    void OnSyscallStop() {
        __ptrace_syscall_info info;
        std::memset(&info, 0, sizeof info);
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) {
            Fail("PTRACE_GET_SYSCALL_INFO");
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            if (pending_) LogPending(std::nullopt);
            pending_.emplace();
            pending_->nr = info.entry.nr;
            std::copy(std::begin(info.entry.args), std::end(info.entry.args), pending_->args);
            if (info.arch == AUDIT_ARCH_X86_64 && info.entry.nr == SYS_writev) OnWritevEntry();
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            // With no entry recorded this is the exit of the execve that started the program.
            if (!pending_) return;
            int64_t result = info.exit.rval;
            if (pending_->injected_errno != 0) {
                user_regs_struct regs = GetRegs();
                result = -static_cast<int64_t>(pending_->injected_errno);
                regs.rax = static_cast<uint64_t>(result);
                SetRegs(regs);
            }
            LogPending(static_cast<uint64_t>(result));
        }
    }

    void OnWritevEntry() {
        ++writev_calls_;
        if (const auto failure = options_.fail_writev.find(writev_calls_);
            failure != options_.fail_writev.end()) {
            // Syscall number -1 makes the kernel skip the call; the result is replaced at exit.
            user_regs_struct regs = GetRegs();
            regs.orig_rax = static_cast<uint64_t>(-1);
            SetRegs(regs);
            pending_->injected_errno = failure->second;
            return;
        }
        if (options_.short_writev != 0) ShortenWritev();
    }

    // Turns writev(fd, iov, count) into write(fd, first non-empty base, min(limit, its length)).
    // Calls the kernel would reject (bad count, unreadable iovecs) or that write nothing are left
    // as they are, so the program sees the kernel's own answer.
    void ShortenWritev() {
        const uint64_t iov_address = pending_->args[1];
        const uint64_t count = pending_->args[2];
        if (count == 0 || count > IOV_MAX) return;
        std::vector<iovec> iov(count);
        if (!ReadTracee(iov_address, iov.data(), count * sizeof(iovec))) return;
        const auto first =
            std::find_if(iov.begin(), iov.end(), [](const iovec& v) { return v.iov_len != 0; });
        if (first == iov.end()) return;
        user_regs_struct regs = GetRegs();
        regs.orig_rax = SYS_write;
        regs.rsi = reinterpret_cast<uint64_t>(first->iov_base);
        regs.rdx = std::min<uint64_t>(options_.short_writev, first->iov_len);
        SetRegs(regs);
    }

    bool ReadTracee(uint64_t address, void* buffer, size_t size) {
        iovec local = {buffer, size};
        iovec remote = {reinterpret_cast<void*>(address), size};
        const ssize_t copied = process_vm_readv(pid_, &local, 1, &remote, 1, 0);
        if (copied == static_cast<ssize_t>(size)) return true;
        if (copied >= 0 || (errno != ENOSYS && errno != EPERM)) return false;
        // process_vm_readv may be filtered out (seccomp); peek word by word instead.
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (size_t offset = 0; offset < size; offset += sizeof(long)) {
            errno = 0;
            const long word = ptrace(PTRACE_PEEKDATA, pid_, address + offset, nullptr);
            if (errno != 0) return false;
            std::memcpy(bytes + offset, &word, std::min(sizeof word, size - offset));
        }
        return true;
    }

    // Single-steps the program from its first instruction to its end.
    int CountInstructions() {
        // Let execve return first: stepping from the PTRACE_EVENT_EXEC stop would report a trap at
        // the syscall exit before any instruction of the program has run.
        int signal_number = 0;
        for (;;) {
            Resume(PTRACE_SYSCALL, signal_number);
            signal_number = 0;
            const int status = Wait();
            if (WIFEXITED(status) || WIFSIGNALED(status)) return Finish(status);
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) break;
            if (status >> 16 == 0) signal_number = SignalToDeliver(status);
        }

        for (;;) {
            // A step resumed with a signal starts in the handler or dies; the instruction at the
            // current address only runs on a plain step.
            if (options_.log_syscalls && signal_number == 0) NoteSyscallInstruction();
            Resume(PTRACE_SINGLESTEP, signal_number);
            const bool plain_step = signal_number == 0;
            signal_number = 0;
            const int status = Wait();
            if (WIFEXITED(status)) {
                ++instructions_;  // the exit system call itself
                return Finish(status);
            }
            if (WIFSIGNALED(status)) {
                if (!plain_step) pending_.reset();
                return Finish(status);
            }
            if (status >> 16 != 0) continue;  // PTRACE_EVENT_EXEC: the step trap comes after it
            const int stop = WSTOPSIG(status);
            siginfo_t info;
            if (ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info) != 0) continue;  // group-stop
            if (stop == SIGTRAP && (info.si_code == TRAP_TRACE || info.si_code == TRAP_BRKPT)) {
                // TRAP_TRACE after an ordinary instruction, TRAP_BRKPT after a syscall instruction.
                ++instructions_;
                if (pending_) LogPending(GetRegs().rax);
            } else if (stop == SIGTRAP && info.si_code == SI_KERNEL) {
                // A breakpoint instruction (int3) ran and raised a real SIGTRAP, which the
                // program gets; the single-step trap does not come on top of it.
                ++instructions_;
                signal_number = stop;
            } else if (stop == SIGTRAP && info.si_code == SIGTRAP) {
                // Stop at the first instruction of a signal handler: nothing ran, and a syscall
                // instruction noted before it will be seen again after the handler returns.
                pending_.reset();
            } else {
                signal_number = stop;
            }
        }
    }

    // Records the system call about to run when the next instruction is `syscall`.
    void NoteSyscallInstruction() {
        errno = 0;
        const long rip = ptrace(PTRACE_PEEKUSER, pid_, offsetof(user_regs_struct, rip), nullptr);
        if (errno != 0) return;
        const long code = ptrace(PTRACE_PEEKTEXT, pid_, rip, nullptr);
        if (errno != 0 || (code & 0xffff) != 0x050f) return;
        const user_regs_struct regs = GetRegs();
        pending_.emplace();
        pending_->nr = regs.rax;
        const uint64_t args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
        std::copy(std::begin(args), std::end(args), pending_->args);
    }

    void LogPending(std::optional<uint64_t> result) {
        if (options_.log_syscalls) {
            const PendingCall& call = *pending_;
            report_->Line("syscall %" PRIu64 " args %s %s %s %s %s %s = %s", call.nr,
                          Word(call.args[0]).text, Word(call.args[1]).text, Word(call.args[2]).text,
                          Word(call.args[3]).text, Word(call.args[4]).text, Word(call.args[5]).text,
                          result ? Word(*result).text : "?");
        }
        pending_.reset();
    }

    // Returns the signal to pass on for a signal-delivery stop, or 0 for a group-stop. A group-stop
    // is resumed at once: under PTRACE_TRACEME the program cannot be held stopped and woken again
    // by SIGCONT, and running on keeps a stopped program from hanging the caller.
    int SignalToDeliver(int status) {
        siginfo_t info;
        if (ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info) != 0) return 0;
        return WSTOPSIG(status);
    }

    int Finish(int status) {
        if (pending_) LogPending(std::nullopt);
        if (options_.count_instructions) report_->Line("instructions %" PRIu64, instructions_);
        if (WIFEXITED(status)) {
            report_->Line("exit %d", WEXITSTATUS(status));
            return WEXITSTATUS(status);
        }
        report_->Line("signal %d", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }

    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, __WALL) < 0) {
            if (errno != EINTR) Fail("waitpid");
        }
        return status;
    }

    void Resume(__ptrace_request request, int signal_number) {
        if (ptrace(request, pid_, nullptr,
                   reinterpret_cast<void*>(static_cast<long>(signal_number))) == 0) {
            return;
        }
        // ESRCH: the program was killed (SIGKILL) meanwhile; the next waitpid reports how it ended.
        if (errno != ESRCH) Fail("resuming the program");
    }

    user_regs_struct GetRegs() {
        user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) Fail("PTRACE_GETREGS");
        return regs;
    }

    void SetRegs(const user_regs_struct& regs) {
        if (ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) != 0) Fail("PTRACE_SETREGS");
    }

    [[noreturn]] void Fail(const char* what) {
        report_->Line("error %s: %s", what, std::strerror(errno));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, __WALL);
        }
        report_->Close();
        std::exit(kToolFailure);
    }

    const Options& options_;
    Report* report_;
    pid_t pid_ = -1;
    std::optional<PendingCall> pending_;
    uint64_t writev_calls_ = 0;
    uint64_t instructions_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return kToolFailure;
    Report report;
    if (options.out_path != nullptr && !report.Open(options.out_path)) {
        std::fprintf(stderr, "ptrace_run: cannot open %s: %s\n", options.out_path,
                     std::strerror(errno));
        return kToolFailure;
    }
    Tracer tracer(options, &report);
    const int status = tracer.Run();
    return report.Close() ? status : kToolFailure;
}
