// spawn_timer: spawn-to-exit time of programs, interleaved so that machine noise falls on all.
//
//   spawn_timer [--cpu=N] RUNS WARMUP PROGRAM...
//
// Each round starts every PROGRAM once (with no arguments), in an order that rotates from round
// to round, and times posix_spawn through the waitpid that reaps it with CLOCK_MONOTONIC. WARMUP
// rounds run first and are not kept; RUNS rounds are kept. The programs' standard input, output
// and error are /dev/null, inherited, so nothing but the spawn itself lies inside the timed span.
// With --cpu the timer and the programs it starts run on that one processor.
//
// Prints one line per program: "PROGRAM median mean min p10 p90 faults": times in nanoseconds, and
// the median number of minor page faults a run took (the kernel counts those of execve too). A
// program that exits with a status other than 0, or is killed, ends the run with status 1 -- but
// for a PROGRAM given as "abort:PATH", which must end by SIGABRT (a run that reports and aborts).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int compare(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a;
    const uint64_t y = *(const uint64_t*)b;
    return (x > y) - (x < y);
}

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

// Runs path once; returns its time and stores its page faults in *faults, or returns 0 (after
// saying why on err) if it failed.
static uint64_t time_one(const char* path, uint64_t* faults, FILE* err) {
    const int aborts = strncmp(path, "abort:", 6) == 0;
    if (aborts) path += 6;
    char* const args[] = {(char*)path, NULL};
    const uint64_t start = now_ns();
    pid_t pid;
    const int error = posix_spawn(&pid, path, NULL, NULL, args, environ);
    if (error != 0) {
        fprintf(err, "spawn_timer: cannot run %s: %s\n", path, strerror(error));
        return 0;
    }
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fprintf(err, "spawn_timer: wait4: %s\n", strerror(errno));
            return 0;
        }
    }
    const uint64_t end = now_ns();
    const int expected = aborts ? WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT
                                : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!expected) {
        fprintf(err, "spawn_timer: %s ended with status %#x\n", path, status);
        return 0;
    }
    *faults = (uint64_t)usage.ru_minflt;
    return end - start;
}

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && strncmp(argv[arg], "--cpu=", 6) == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(atoi(argv[arg] + 6), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            perror("spawn_timer: sched_setaffinity");
            return 1;
        }
        ++arg;
    }
    if (argc - arg < 3) {
        fprintf(stderr, "usage: spawn_timer [--cpu=N] RUNS WARMUP PROGRAM...\n");
        return 1;
    }
    const long runs = atol(argv[arg]);
    const long warmup = atol(argv[arg + 1]);
    char** programs = argv + arg + 2;
    const int count = argc - arg - 2;
    if (runs <= 0 || warmup < 0) {
        fprintf(stderr, "spawn_timer: RUNS must be positive and WARMUP not negative\n");
        return 1;
    }

    // Keep our own output on a descriptor the programs do not inherit, then give them /dev/null.
    const int out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int err_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (out_fd < 0 || err_fd < 0 || null < 0) {
        perror("spawn_timer: setting up descriptors");
        return 1;
    }
    FILE* out = fdopen(out_fd, "w");
    FILE* err = fdopen(err_fd, "w");
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);

    uint64_t* samples = calloc((size_t)runs * (size_t)count, sizeof *samples);
    uint64_t* faults = calloc((size_t)runs * (size_t)count, sizeof *faults);
    if (samples == NULL || faults == NULL) {
        fprintf(err, "spawn_timer: out of memory\n");
        return 1;
    }
    for (long round = -warmup; round < runs; ++round) {
        const long rotation = round < 0 ? -round : round;
        for (int k = 0; k < count; ++k) {
            const int program = (int)((k + rotation) % count);
            const size_t slot = (size_t)program * (size_t)runs + (size_t)(round < 0 ? 0 : round);
            uint64_t page_faults = 0;
            const uint64_t ns = time_one(programs[program], &page_faults, err);
            if (ns == 0) return 1;
            if (round >= 0) {
                samples[slot] = ns;
                faults[slot] = page_faults;
            }
        }
    }

    for (int program = 0; program < count; ++program) {
        uint64_t* s = samples + (size_t)program * (size_t)runs;
        uint64_t* f = faults + (size_t)program * (size_t)runs;
        qsort(s, (size_t)runs, sizeof *s, compare);
        qsort(f, (size_t)runs, sizeof *f, compare);
        long double sum = 0;
        for (long i = 0; i < runs; ++i) sum += s[i];
        const uint64_t median = runs % 2 ? s[runs / 2] : (s[runs / 2 - 1] + s[runs / 2]) / 2;
        fprintf(out, "%s %llu %.0Lf %llu %llu %llu %llu\n", programs[program],
                (unsigned long long)median, sum / runs, (unsigned long long)s[0],
                (unsigned long long)s[runs / 10], (unsigned long long)s[runs - 1 - runs / 10],
                (unsigned long long)f[runs / 2]);
    }
    return fclose(out) == 0 ? 0 : 1;
}
