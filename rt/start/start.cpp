// The start routine: from the kernel's initial stack to `main` and the end of
// the process.
#include "builtin/Error.hpp"
#include "builtin/StackTrace.hpp"
#include "builtin/types.hpp"
#include "elf/elf.hpp"
#include "linux/calls.hpp"
#include "start/process.hpp"
#include "start/startup.hpp"

// The program's entry function. Its result is an error code whose set of
// errors is empty; the start routine does not read it.
extern "C" Error main();

namespace start {

namespace {

[[noreturn]] void run(usize* initial_sp) {
    initial_stack = initial_sp;
    usize argc = initial_sp[0];
    char** argv = reinterpret_cast<char**>(initial_sp + 1);
    char** envp = argv + argc + 1;
    char** envp_end = envp;
    while (*envp_end != nullptr) ++envp_end;
    const auto* aux = reinterpret_cast<const elf::Auxv*>(envp_end + 1);
    auxv = aux;

    const elf::Phdr* phdr = nullptr;
    usize phnum = 0;
    for (const elf::Auxv* entry = aux; entry->type != elf::at_null; ++entry) {
        // Both wanted types are small; most entries are skipped by one test.
        if (entry->type > elf::at_phnum) continue;
        if (entry->type == elf::at_phdr) {
            phdr = reinterpret_cast<const elf::Phdr*>(entry->value);
        } else if (entry->type == elf::at_phnum) {
            phnum = entry->value;
        } else {
            continue;
        }
        // The kernel puts both early in the vector: stop once both are seen.
        if (phdr != nullptr && phnum != 0) break;
    }
    ProgramHeaderFacts facts = scanProgramHeaders({phdr, phdr != nullptr ? phnum : 0});

    setUpMainThreadTls(facts.tls, facts.load_offset);
    raiseStackLimit(facts.gnu_stack);
    runInitArray();
    environ = envp;
    installSignalHandlers();

#if MARLOBE_DEBUG
    usize addresses[builtin::error_trace_room];
    builtin::StackTrace trace{.index = 0,
                              .instruction_addresses = {addresses, builtin::error_trace_room}};
    builtin::setCurrentTrace(&trace);
#endif

    // main cannot fail, and the exit status does not depend on what it returns.
    (void)main();
    linux::exitGroup(0);
}

}  // namespace

}  // namespace start

// Called by the process entry (start/entry.cpp) with the initial stack
// pointer; never returns.
extern "C" [[noreturn]] [[gnu::used]] void marlobe_start(usize* initial_sp) {
    start::run(initial_sp);
}
