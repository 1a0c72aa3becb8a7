#include "elf/elf.hpp"
#include "linux/calls.hpp"
#include "start/startup.hpp"

namespace start {

void raiseStackLimit(const elf::Phdr* gnu_stack) {
    u64 wanted = gnu_stack != nullptr ? gnu_stack->memsz : 0;
    if (wanted == 0) return;

    // A failure of either call leaves the limit as it is: the program runs
    // with the stack it was given.
    linux::rlimit64 limit;
    if (linux::errnoOf(linux::prlimit64(linux::rlimit_stack, nullptr, &limit)) != 0) return;
    if (wanted > limit.max) wanted = limit.max;
    if (limit.cur >= wanted) return;
    limit.cur = wanted;
    (void)linux::prlimit64(linux::rlimit_stack, &limit, nullptr);
}

}  // namespace start
