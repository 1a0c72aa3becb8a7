#include "elf/elf.hpp"
#include "start/startup.hpp"

namespace start {

ProgramHeaderFacts scanProgramHeaders(ProgramHeaders phdrs) {
    ProgramHeaderFacts facts;
    for (const elf::Phdr& ph : phdrs) {
        // Most headers are PT_LOAD (1) or PT_NOTE (4); all wanted types are
        // above those, which keeps the common case to one comparison.
        if (ph.type < elf::pt_phdr) continue;
        if (ph.type == elf::pt_tls && facts.tls == nullptr) facts.tls = &ph;
        if (ph.type == elf::pt_gnu_stack && facts.gnu_stack == nullptr) facts.gnu_stack = &ph;
        if (ph.type == elf::pt_phdr) {
            facts.load_offset = reinterpret_cast<uptr>(phdrs.ptr) - ph.vaddr;
        }
    }
    return facts;
}

}  // namespace start
