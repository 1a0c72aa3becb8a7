// step_count: counts a program's user-space instructions by single-stepping it under ptrace.
//
//   step_count [--trace=FILE] -- PROGRAM [ARGS...]
//
// Prints on stdout, as tests/harness/ptrace_run reports them: "syscall NR" for each system call
// made, in order, then "instructions N" and "exit CODE" (or "signal N"). Counting starts
// at the program's entry, once execve has returned, and the exit system call counts as the last
// instruction. A rep-prefixed string instruction counts once per iteration, as the processor traps
// after each. With --trace, FILE gets one line per instruction run: its address in hex, followed
// by " syscall NR" when it is a system call instruction.
//
// The program's standard input, output and error are /dev/null, so its output costs nothing to
// watch and never mixes with ours.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char* what) {
    perror(what);
    _exit(125);
}

int main(int argc, char** argv) {
    const char* trace_path = NULL;
    int first = 1;
    if (first < argc && strncmp(argv[first], "--trace=", 8) == 0) trace_path = argv[first++] + 8;
    if (first < argc && strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) {
        fprintf(stderr, "usage: step_count [--trace=FILE] -- PROGRAM [ARGS...]\n");
        return 125;
    }
    FILE* trace = NULL;
    if (trace_path != NULL && (trace = fopen(trace_path, "w")) == NULL) die(trace_path);

    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) die("/dev/null");
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(125);
        execv(argv[first], argv + first);
        _exit(127);
    }

    // The first stop is the SIGTRAP that follows a successful execve: the program is at its
    // entry and has run nothing yet.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) die("waitpid");
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
        fprintf(stderr, "step_count: %s did not start (status %#x)\n", argv[first], status);
        return 125;
    }
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)PTRACE_O_EXITKILL);

    uint64_t instructions = 0;
    int signal_number = 0;
    for (;;) {
        if (signal_number == 0) {
            // An instruction is about to run at rip: note it, and whether it is `syscall`.
            struct user_regs_struct regs;
            if (ptrace(PTRACE_GETREGS, pid, NULL, &regs) != 0) die("PTRACE_GETREGS");
            errno = 0;
            const long code = ptrace(PTRACE_PEEKTEXT, pid, (void*)regs.rip, NULL);
            const int is_syscall = errno == 0 && (code & 0xffff) == 0x050f;
            ++instructions;
            if (is_syscall) printf("syscall %llu\n", (unsigned long long)regs.rax);
            if (trace != NULL) {
                fprintf(trace, "%llx", (unsigned long long)regs.rip);
                if (is_syscall) fprintf(trace, " syscall %llu", (unsigned long long)regs.rax);
                fputc('\n', trace);
            }
        }
        if (ptrace(PTRACE_SINGLESTEP, pid, NULL, (void*)(long)signal_number) != 0) die("step");
        if (waitpid(pid, &status, 0) != pid) die("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        // A signal other than the step trap is passed on; its delivery runs no instruction here.
        signal_number = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    }

    if (trace != NULL && fclose(trace) != 0) die(trace_path);
    printf("instructions %llu\n", (unsigned long long)instructions);
    if (WIFEXITED(status)) {
        printf("exit %d\n", WEXITSTATUS(status));
    } else {
        printf("signal %d\n", WTERMSIG(status));
    }
    return 0;
}
