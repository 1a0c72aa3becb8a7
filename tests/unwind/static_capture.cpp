// A static executable without a C library, built as the debug build is: the
// run time's own process entry, the capture, and nothing else. It captures
// its stack from a chain of three calls and writes the addresses, one per
// line in hex, to standard output, for static_capture.sh to name.
#include "builtin/types.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/capture.hpp"
#include "elf/elf.hpp"
#include "linux/calls.hpp"

namespace {

void writeHex(u64 value) {
    char text[17];
    for (int i = 15; i >= 0; --i) {
        text[i] = "0123456789abcdef"[value & 15];
        value >>= 4;
    }
    text[16] = '\n';
    (void)linux::write(1, text, sizeof text);
}

}  // namespace

extern "C" {

[[gnu::noipa]] usize static_f3(Slice<usize> out, const unwind::Options& options) {
    usize count = unwind::captureFromHere(out, options);
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize static_f2(Slice<usize> out, const unwind::Options& options) {
    usize count = static_f3(out, options);
    asm volatile("" ::: "memory");
    return count;
}

[[gnu::noipa]] usize static_f1(Slice<usize> out, const unwind::Options& options) {
    usize count = static_f2(out, options);
    asm volatile("" ::: "memory");
    return count;
}

// Where the entry goes: the outermost frame.
[[noreturn]] [[gnu::used]] void marlobe_start(usize* initial_sp) {
    // argc, the arguments and the environment, each list ended by null, then
    // the auxiliary vector.
    usize* p = initial_sp + 1 + initial_sp[0] + 1;
    while (*p != 0) ++p;
    const elf::Auxv* auxv = reinterpret_cast<const elf::Auxv*>(p + 1);
    const elf::Phdr* phdr = nullptr;
    usize phnum = 0;
    for (; auxv->type != elf::at_null; ++auxv) {
        if (auxv->type == elf::at_phdr) phdr = reinterpret_cast<const elf::Phdr*>(auxv->value);
        if (auxv->type == elf::at_phnum) phnum = auxv->value;
    }
    Slice<const elf::Phdr> phdrs{phdr, phnum};
    unwind::Module module = unwind::moduleOf(phdrs, unwind::loadOffsetOf(phdrs));
    // Nothing above the environment's terminator belongs to a frame.
    unwind::Options options{.modules = {&module, 1}, .stack = {0, reinterpret_cast<uptr>(p)}};
    usize frames[16];
    usize count = static_f1({frames, 16}, options);
    for (usize i = 0; i < count; ++i) writeHex(frames[i]);
    linux::exitGroup(count == 0 ? 1 : 0);
}

}  // extern "C"
