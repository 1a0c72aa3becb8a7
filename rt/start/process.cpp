#include "start/process.hpp"

namespace start {

// In .data rather than .bss: beside the standard-error records, which every
// run writes too, so that start-up dirties one page instead of two.
[[gnu::section(".data")]] constinit const usize* initial_stack = nullptr;
[[gnu::section(".data")]] constinit const elf::Auxv* auxv = nullptr;
[[gnu::section(".data")]] constinit char* const* environ = nullptr;

u64 getauxval(u64 type) {
    if (auxv == nullptr) return 0;
    for (const elf::Auxv* entry = auxv; entry->type != elf::at_null; ++entry) {
        if (entry->type == type) return entry->value;
    }
    return 0;
}

const char* getenv(const char* name) {
    if (environ == nullptr) return nullptr;
    for (char* const* entry = environ; *entry != nullptr; ++entry) {
        const char* text = *entry;
        usize i = 0;
        while (name[i] != 0 && text[i] == name[i]) ++i;
        if (name[i] == 0 && text[i] == '=') return text + i + 1;
    }
    return nullptr;
}

}  // namespace start
