#include "start/process.hpp"

namespace start {

constinit const elf::Auxv* auxv = nullptr;
constinit char* const* environ = nullptr;

u64 getauxval(u64 type) {
    if (auxv == nullptr) return 0;
    for (const elf::Auxv* entry = auxv; entry->type != elf::at_null; ++entry) {
        if (entry->type == type) return entry->value;
    }
    return 0;
}

}  // namespace start
