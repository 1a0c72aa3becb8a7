/* Program run under ptrace_run by its tests. The first argument picks a behaviour; what the
 * program sees is reported on fd 1 with raw write(2) calls, so the report itself never adds a
 * writev(2) call and never changes the index that --fail-writev counts.
 *
 *   writev LAYOUT      write the 36-byte line to fd 2 with writev, retrying short writes and
 *                      errors; prints "writev RESULT" or "writev -1 ERRNO" for each call.
 *                      LAYOUT: three (3 iovecs), gaps (empty iovecs in between), many-empty
 *                      (1000 empty iovecs before the three)
 *   invalid            writev calls the kernel rejects; prints each result as above
 *   exit CODE          exit with CODE
 *   abort | segv       die by SIGABRT or SIGSEGV
 *   raise SIGNAL       raise SIGNAL with its default action
 *   sigpipe handler|default
 *                      write the line to fd 2 (a pipe without reader) with a SIGPIPE handler
 *                      installed, or with the default action
 *   stop               raise SIGSTOP, then print "resumed"
 *   fork | thread      run a child process or thread and print what it reported
 *   exec               execute this program again as "exit 7"
 *   fds                print the open descriptors among 0..1023
 *   env NAME           print the value of NAME
 *   stack              print the address of a local variable
 *   syscall6           make unknown system calls with six known arguments
 */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

static void Print(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0) (void)!write(STDOUT_FILENO, line, (size_t)length);
}

static void PrintResult(ssize_t result) {
    if (result < 0) {
        Print("writev -1 %d\n", errno);
    } else {
        Print("writev %zd\n", result);
    }
}

enum { kMaxIovecs = 1003, kMaxFailures = 10 };

static char kHead[] = "All your ";
static char kMiddle[] = "codebase";
static char kTail[] = " are belong to us.\n";
static char kEmpty[] = "";

static int BuildLayout(const char* layout, struct iovec* iov) {
    int count = 0;
    if (strcmp(layout, "many-empty") == 0) {
        for (; count < 1000; ++count) iov[count] = (struct iovec){kEmpty, 0};
    }
    const int gaps = strcmp(layout, "gaps") == 0;
    if (!gaps && strcmp(layout, "three") != 0 && strcmp(layout, "many-empty") != 0) return -1;
    if (gaps) iov[count++] = (struct iovec){kEmpty, 0};
    iov[count++] = (struct iovec){kHead, sizeof kHead - 1};
    if (gaps) iov[count++] = (struct iovec){kEmpty, 0};
    if (gaps) iov[count++] = (struct iovec){kEmpty, 0};
    iov[count++] = (struct iovec){kMiddle, sizeof kMiddle - 1};
    if (gaps) iov[count++] = (struct iovec){kEmpty, 0};
    iov[count++] = (struct iovec){kTail, sizeof kTail - 1};
    if (gaps) iov[count++] = (struct iovec){kEmpty, 0};
    return count;
}

/* Writes every byte of iov[0..count) to fd 2. Empty iovecs are not skipped on purpose: a retry
 * may start at an empty iovec, as it can in any writer that only drops fully written ones. */
static int WriteAll(struct iovec* iov, int count) {
    size_t left = 0;
    for (int i = 0; i < count; ++i) left += iov[i].iov_len;
    int failures = 0;
    while (left > 0) {
        ssize_t written = writev(STDERR_FILENO, iov, count);
        PrintResult(written);
        if (written <= 0) {
            if (++failures == kMaxFailures) return 1;
            continue;
        }
        left -= (size_t)written;
        while (written > 0) {
            if ((size_t)written >= iov->iov_len) {
                written -= (ssize_t)iov->iov_len;
                ++iov;
                --count;
            } else {
                iov->iov_base = (char*)iov->iov_base + written;
                iov->iov_len -= (size_t)written;
                written = 0;
            }
        }
    }
    return 0;
}

static int WriteLine(const char* layout) {
    static struct iovec iov[kMaxIovecs];
    int count = BuildLayout(layout, iov);
    if (count < 0) return 2;
    return WriteAll(iov, count);
}

static int Invalid(void) {
    static struct iovec iov[1025];
    for (int i = 0; i < 1025; ++i) iov[i] = (struct iovec){kHead, 1};
    /* Raw calls, since the compiler rejects these arguments for the writev() wrapper. */
    PrintResult(syscall(SYS_writev, STDERR_FILENO, iov, -1L));
    PrintResult(syscall(SYS_writev, STDERR_FILENO, 8L, 3L));
    PrintResult(syscall(SYS_writev, STDERR_FILENO, iov, 1025L));
    return 0;
}

static volatile sig_atomic_t caught_signal = 0;

static void OnSignal(int signal_number) {
    caught_signal = signal_number;
}

static int SigPipe(const char* how) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = strcmp(how, "handler") == 0 ? OnSignal : SIG_DFL;
    sigaction(SIGPIPE, &action, NULL);
    struct iovec iov[3];
    BuildLayout("three", iov);
    PrintResult(writev(STDERR_FILENO, iov, 3));
    Print("handler %d\n", (int)caught_signal);
    return 0;
}

static int Stop(void) {
    raise(SIGSTOP);
    Print("resumed\n");
    return 0;
}

static int Fork(void) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        Print("child\n");
        _exit(5);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 1;
    Print("child-status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

static void* ThreadMain(void* argument) {
    (void)argument;
    Print("thread\n");
    return NULL;
}

static int Thread(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, ThreadMain, NULL) != 0) return 1;
    if (pthread_join(thread, NULL) != 0) return 1;
    Print("joined\n");
    return 0;
}

static int Fds(void) {
    char line[256] = "fds";
    size_t used = 3;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            used += (size_t)snprintf(line + used, sizeof line - used, " %d", fd);
    }
    Print("%s\n", line);
    return 0;
}

static int Syscall6(void) {
    long first = syscall(1000, 1L, 2L, 3L, 4L, 5L, 6L);
    long second = syscall(1000, 0x7fff12345678L, -1L, -100L, 65535L, 65536L, 0xdeadbeefcafeL);
    return first == -1 && second == -1 && errno == ENOSYS ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    const char* arg = argc > 2 ? argv[2] : "";
    if (strcmp(mode, "writev") == 0) return WriteLine(arg);
    if (strcmp(mode, "invalid") == 0) return Invalid();
    if (strcmp(mode, "exit") == 0) return atoi(arg);
    if (strcmp(mode, "abort") == 0) abort();
    if (strcmp(mode, "segv") == 0) {
        volatile unsigned long address = 16;
        *(volatile int*)address = 0;
        return 1;
    }
    if (strcmp(mode, "raise") == 0) {
        signal(atoi(arg), SIG_DFL);
        raise(atoi(arg));
        return 1;
    }
    if (strcmp(mode, "sigpipe") == 0) return SigPipe(arg);
    if (strcmp(mode, "stop") == 0) return Stop();
    if (strcmp(mode, "fork") == 0) return Fork();
    if (strcmp(mode, "thread") == 0) return Thread();
    if (strcmp(mode, "exec") == 0) {
        execl("/proc/self/exe", argv[0], "exit", "7", (char*)NULL);
        return 1;
    }
    if (strcmp(mode, "fds") == 0) return Fds();
    if (strcmp(mode, "env") == 0) {
        const char* value = getenv(arg);
        Print("%s\n", value != NULL ? value : "(unset)");
        return 0;
    }
    if (strcmp(mode, "stack") == 0) {
        int local = 0;
        Print("stack %p\n", (void*)&local);
        return local;
    }
    if (strcmp(mode, "syscall6") == 0) return Syscall6();
    return 2;
}
