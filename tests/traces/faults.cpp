// Faults, one case per argument: a read of address 0, a read of a
// non-canonical address, `ud2`, a read past the end of a file mapping, an
// integer division by zero and a stack overflow. Before it faults, a case writes the addresses the
// report must name to standard output ("address NAME 0x...").
//
// The call chains and "trace:NAME" markers are as in panics.cpp; a marker on
// the faulting line names the instruction itself, which the report must show
// as its first frame.
#include "builtin/Error.hpp"
#include "fixture.hpp"
#include "linux/syscall.hpp"

// The address of an assembler-local label on a faulting instruction below.
// Local (".L"), so that it is no symbol: a symbol there would be a second name
// for the instruction besides its function's.
#define TRACE_LABEL_ADDRESS(label)                       \
    [] {                                                 \
        uptr address;                                    \
        asm("lea " label "(%%rip), %0" : "=r"(address)); \
        return address;                                  \
    }()

namespace Trace {

namespace Memory {

struct Probe {
    const volatile u64* where;
    // The null check would panic before the read: the read itself must fault.
    [[gnu::noinline, gnu::no_sanitize("null")]] u64 read() const;
};

u64 Probe::read() const {
    return *where;  // trace:null.read
}

[[gnu::noinline]] u64 readNonCanonical() {
    const volatile u64* high = reinterpret_cast<const volatile u64*>(uptr{0x8000000000000000});
    return *high;  // trace:noncanonical.read
}

}  // namespace Memory

namespace Cpu {

[[gnu::noinline]] void illegal() {
    asm volatile(".Ltrace_ud2_site: ud2");  // trace:ud2.illegal
}

[[gnu::noinline]] u32 divide(u32 dividend, u32 divisor) {
    u32 quotient = dividend;
    u32 remainder = 0;
    asm volatile(".Ltrace_div_site: divl %2"  // trace:div.divide
                 : "+a"(quotient), "+d"(remainder)
                 : "r"(divisor));
    return quotient;
}

}  // namespace Cpu

namespace Files {

constexpr long sys_ftruncate = 77;
constexpr long sys_memfd_create = 319;
constexpr usize page = 4096;

// Two pages of a file one page long: the second page has nothing behind it.
class ShortMapping {
  public:
    [[gnu::noinline]] void open();
    [[gnu::noinline]] u64 readSecondPage() const;
    const u8* base() const { return base_; }

  private:
    const u8* base_ = nullptr;
};

void ShortMapping::open() {
    static constexpr char name[] = "trace-short-file";
    long fd = linux::syscall2(sys_memfd_create, reinterpret_cast<long>(name), 0);
    if (linux::errnoOf(fd) != 0) linux::exitGroup(10);
    if (linux::syscall2(sys_ftruncate, fd, page) != 0) linux::exitGroup(11);
    long address = linux::syscall6(linux::sys::mmap, 0, 2 * page, linux::prot::read,
                                   linux::map::private_, fd, 0);
    if (linux::errnoOf(address) != 0) linux::exitGroup(12);
    base_ = reinterpret_cast<const u8*>(address);
}

u64 ShortMapping::readSecondPage() const {
    const volatile u64* past_end = reinterpret_cast<const volatile u64*>(base_ + page + 8);
    return *past_end;  // trace:bus.read
}

}  // namespace Files

namespace Recursion {

volatile u64 opaque_never = ~u64{0};

// A soft stack limit of 1 MiB, whatever the limit the process started with
// (which may be unlimited): the overflow below then costs little memory.
[[gnu::noinline]] void limitStack() {
    linux::rlimit64 limit{};
    if (linux::prlimit64(linux::rlimit_stack, nullptr, &limit) != 0) linux::exitGroup(13);
    limit.cur = u64{1} << 20;
    if (linux::prlimit64(linux::rlimit_stack, &limit, nullptr) != 0) linux::exitGroup(14);
}

// Recurses until the stack runs out.
[[gnu::noinline]] u64 descend(u64 depth) {
    volatile u64 frame[32];
    frame[0] = depth;
    if (depth == opaque_never) return 0;
    return descend(depth + 1) + frame[0];
}

}  // namespace Recursion

}  // namespace Trace

namespace {

volatile u32 opaque_zero = 0;
volatile u64 sink = 0;

[[gnu::noinline]] void nullCase() {
    Trace::Memory::Probe probe{nullptr};
    sink = probe.read();  // trace:null.case
}

[[gnu::noinline]] void nonCanonicalCase() {
    sink = Trace::Memory::readNonCanonical();  // trace:noncanonical.case
}

[[gnu::noinline]] void illegalCase() {
    fixture::putAddress("instruction", TRACE_LABEL_ADDRESS(".Ltrace_ud2_site"));
    Trace::Cpu::illegal();  // trace:ud2.case
}

[[gnu::noinline]] void busCase() {
    Trace::Files::ShortMapping mapping;
    mapping.open();
    fixture::putAddress("fault", reinterpret_cast<uptr>(mapping.base()) + 4096 + 8);
    sink = mapping.readSecondPage();  // trace:bus.case
}

[[gnu::noinline]] void divideCase() {
    fixture::putAddress("instruction", TRACE_LABEL_ADDRESS(".Ltrace_div_site"));
    sink = Trace::Cpu::divide(7, opaque_zero);  // trace:div.case
}

[[gnu::noinline]] void stackOverflowCase() {
    Trace::Recursion::limitStack();
    sink = Trace::Recursion::descend(0);
}

constexpr fixture::Case cases[] = {
    {"fault_null", nullCase},     {"fault_noncanonical", nonCanonicalCase},
    {"fault_ud2", illegalCase},   {"fault_bus", busCase},
    {"fault_divide", divideCase}, {"fault_stack_overflow", stackOverflowCase},
};

}  // namespace

extern "C" Error main() {
    fixture::dispatch({cases, sizeof cases / sizeof cases[0]});  // trace:main
    return Error::none;
}
