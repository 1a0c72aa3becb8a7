// Captures in a signal handler: from the handler's context, starting at the
// faulting instruction, and from the handler's own stack, through the signal
// restorer back into the interrupted code.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "debug/unwind/capture.hpp"
#include "debug/unwind/find_fde.hpp"
#include "debug/unwind/ucontext.hpp"
#include "linux/numbers.hpp"
#include "linux/restorer.hpp"
#include "linux/types.hpp"
#include "support.hpp"

namespace {

enum class Capture { from_context, from_here };
enum class Installer { c_library, own_restorer };

struct HandlerState {
    sigjmp_buf resume;
    Capture capture = Capture::from_context;
    unwind::Options options;
    usize frames[unwind::max_frames] = {};
    usize count = 0;
    u64 interrupted = 0;
};
HandlerState state;

}  // namespace

extern "C" {

[[gnu::noipa, gnu::no_sanitize_undefined]] int fault_read(volatile int* p) {
    int value = *p;
    asm volatile("" ::: "memory");
    return value;
}

[[gnu::noipa]] int fault_caller(volatile int* p) {
    int value = fault_read(p);
    asm volatile("" ::: "memory");
    return value + 1;
}

[[gnu::noipa]] void signal_capture_handler(int, siginfo_t*, void* context) {
    Slice<usize> out{state.frames, unwind::max_frames};
    state.count = state.capture == Capture::from_context
                      ? unwind::captureFromContext(context, out, state.options)
                      : unwind::captureFromHere(out, state.options);
    state.interrupted = static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP];
    asm volatile("" ::: "memory");
    siglongjmp(state.resume, 1);
}

// Faults in fault_read, called from fault_caller, called from here; the
// handler jumps back here.
[[gnu::noipa]] bool raise_fault() {
    if (sigsetjmp(state.resume, 1) != 0) return true;
    fault_caller(nullptr);
    return false;
}

}  // extern "C"

namespace {

std::vector<usize> captureInHandler(Installer installer, Capture capture,
                                    const std::vector<unwind::Module>& modules) {
    state.capture = capture;
    state.options = unwind_test::optionsFor(modules);
    state.count = 0;

    struct sigaction old;
    sigaction(SIGSEGV, nullptr, &old);
    if (installer == Installer::c_library) {
        struct sigaction action {};
        action.sa_sigaction = signal_capture_handler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
    } else {
        linux::kernel_sigaction action{};
        action.handler = reinterpret_cast<void*>(signal_capture_handler);
        action.flags = linux::sa::siginfo | linux::sa::restorer;
        action.restorer = linux::restoreRt;
        syscall(SYS_rt_sigaction, SIGSEGV, &action, nullptr, linux::sigset_size);
    }
    bool faulted = raise_fault();
    sigaction(SIGSEGV, &old, nullptr);
    EXPECT_TRUE(faulted);
    return std::vector<usize>(state.frames, state.frames + state.count);
}

}  // namespace

// The glibc names of the context's registers, in the kernel's order, checked
// against the unwinder's own record of the layout.
TEST(Signal, ContextLayout) {
    static_assert(offsetof(ucontext_t, uc_mcontext.gregs) == unwind::ucontext_gregs_offset);
    const std::pair<int, u8> registers[] = {
        {REG_R8, 8},   {REG_R9, 9},   {REG_R10, 10}, {REG_R11, 11}, {REG_R12, 12}, {REG_R13, 13},
        {REG_R14, 14}, {REG_R15, 15}, {REG_RDI, 5},  {REG_RSI, 4},  {REG_RBP, 6},  {REG_RBX, 3},
        {REG_RDX, 1},  {REG_RAX, 0},  {REG_RCX, 2},  {REG_RSP, 7},  {REG_RIP, 16},
    };
    for (auto [greg, dwarf] : registers) {
        EXPECT_EQ(unwind::dwarf_register_of_greg[greg], dwarf) << greg;
    }
}

TEST(Signal, CaptureFromContextStartsAtTheFaultingInstruction) {
    const std::vector<unwind::Module> executable = {unwind_test::executableModule()};
    for (const std::vector<unwind::Module>* modules :
         {&executable, &unwind_test::loadedModules()}) {
        std::vector<usize> frames =
            captureInHandler(Installer::c_library, Capture::from_context, *modules);
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames[0], state.interrupted);
        std::vector<std::string> names = unwind_test::frameNames(frames, true);
        EXPECT_EQ(names[0], "fault_read");
        EXPECT_EQ(names[1], "fault_caller");
        EXPECT_EQ(names[2], "raise_fault");
        if (modules != &executable) {
            EXPECT_EQ(names.back(), "_start");
        }
    }
}

struct ThroughRestorerCase {
    const char* name;
    Installer installer;
    std::vector<unwind::Module> modules;
};

bool hasBytes(usize address, const std::vector<u8>& bytes) {
    return std::memcmp(reinterpret_cast<const void*>(address), bytes.data(), bytes.size()) == 0;
}

TEST(Signal, CaptureFromHereGoesThroughTheRestorer) {
    const unwind::Module* libc = unwind_test::moduleNamed("libc.so");
    ASSERT_NE(libc, nullptr);
    // The C library's code, without its call-frame information: its restorer
    // is then known by its bytes alone.
    unwind::Module libc_code{.phdrs = libc->phdrs, .load_offset = libc->load_offset};
    const unwind::Module& executable = unwind_test::executableModule();

    const ThroughRestorerCase cases[] = {
        {"C library's restorer, all call-frame information", Installer::c_library,
         unwind_test::loadedModules()},
        {"C library's restorer by its bytes", Installer::c_library, {executable, libc_code}},
        {"the run time's restorer", Installer::own_restorer, {executable}},
    };
    for (const ThroughRestorerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<usize> frames = captureInHandler(c.installer, Capture::from_here, c.modules);
        ASSERT_GE(frames.size(), 5u);
        std::vector<std::string> names = unwind_test::frameNames(frames, false);
        EXPECT_EQ(names[0], "signal_capture_handler");
        // The handler returns to the restorer: "mov $15, %rax; syscall" in
        // the C library, "mov $15, %eax; syscall" in the run time.
        if (c.installer == Installer::own_restorer) {
            EXPECT_EQ(frames[1], reinterpret_cast<usize>(&linux::restoreRt));
            EXPECT_TRUE(hasBytes(frames[1], {0xb8, 0x0f, 0, 0, 0, 0x0f, 0x05}));
        } else {
            EXPECT_TRUE(hasBytes(frames[1], {0x48, 0xc7, 0xc0, 0x0f, 0, 0, 0, 0x0f, 0x05}));
            if (c.modules.size() > 2) {
                // The C library describes its restorer as a signal frame
                // ('S'): with all call-frame information, that is the way.
                unwind::Fde fde;
                ASSERT_TRUE(unwind::findFde(*libc, frames[1] - 1, &fde));
                EXPECT_TRUE(fde.cie.signal_frame);
            }
        }
        // The interrupted instruction, recorded one past so that the same
        // "address - 1" lookup finds it.
        EXPECT_EQ(frames[2], state.interrupted + 1);
        EXPECT_EQ(names[2], "fault_read");
        EXPECT_EQ(names[3], "fault_caller");
        EXPECT_EQ(names[4], "raise_fault");
    }
}
