#include "debug/trace/SelfInfo.hpp"

#include "debug/debuginfo/PathBuffer.hpp"
#include "debug/debuginfo/search.hpp"
#include "elf/elf.hpp"
#include "linux/calls.hpp"
#include "start/process.hpp"

namespace debug {

namespace {

constexpr char self_path[] = "/proc/self/exe";

// The file name of the executable, from the link /proc/self/exe: unknown
// when the link cannot be read whole (readlink cuts it silently) or the name
// does not fit, rather than a piece of a longer path.
void readName(SelfInfo& info) {
    info.name_len = 0;
    char target[4096];
    long len = linux::readlink(self_path, target, sizeof target);
    if (linux::errnoOf(len) != 0 || len <= 0 || static_cast<usize>(len) >= sizeof target) return;
    usize start = static_cast<usize>(len);
    while (start > 0 && target[start - 1] != '/') --start;
    usize n = static_cast<usize>(len) - start;
    if (n > sizeof info.name) return;
    for (usize i = 0; i < n; ++i) info.name[i] = target[start + i];
    info.name_len = n;
}

}  // namespace

void openSelfInfo(SelfInfo& info) {
    readName(info);

    // Call-frame information is read where the program is loaded: that is
    // where the unwinder walks.
    auto* phdr = reinterpret_cast<const elf::Phdr*>(start::getauxval(elf::at_phdr));
    usize phnum = phdr != nullptr ? start::getauxval(elf::at_phnum) : 0;
    Slice<const elf::Phdr> phdrs{phdr, phnum};
    info.module = unwind::moduleOf(phdrs, unwind::loadOffsetOf(phdrs));
    // Every frame lies below the initial stack pointer (the unwinder keeps
    // each read above the stack pointer of the frame it unwinds).
    info.stack = {0, reinterpret_cast<uptr>(start::initial_stack)};

    info.exe = mapFile(self_path);
    if (!info.exe.mapped()) return;
    info.file = elf::openFile(info.exe.bytes);
    if (!info.file.present) return;

    // The debugging information: the executable's own, else a separate file
    // found for it (by build id, debug link or the debuginfod cache).
    const elf::File* debug_source = &info.file.value;
    loadDebugSections(info.file.value, info.sections);
    if (info.sections.dwarf.info.empty()) {
        releaseDebugSections(info.sections);
        info.sections = DebugSections{};
        debuginfo::PathBuffer path;
        Bytes exe_path = debuginfo::readSelfPath(path) ? path.bytes() : Bytes{};
        info.debug_file = debuginfo::findDebugFile(info.exe.bytes, exe_path, {});
        if (info.debug_file.mapped()) info.debug_elf = elf::openFile(info.debug_file.bytes);
        if (info.debug_elf.present) debug_source = &info.debug_elf.value;
        loadDebugSections(*debug_source, info.sections);
    }
    info.symbolizer =
        dwarf::Symbolizer{info.sections.dwarf,
                          dwarf::AbbrevTable({info.abbrev_storage, dwarf::abbrev_cache_capacity})};
    info.has_dwarf = !info.symbolizer.sections.info.empty();
    // Only the file's own .debug_frame describes the loaded code's addresses.
    info.module.debug_frame = info.sections.debug_frame;
}

void closeSelfInfo(SelfInfo& info) {
    releaseDebugSections(info.sections);
    unmapFile(info.debug_file);
    unmapFile(info.exe);
}

}  // namespace debug
