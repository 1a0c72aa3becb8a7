// What the stack-trace printer knows about the running executable: its file,
// mapped from "/proc/self/exe", with the sections' debugging information, and
// its call-frame information as loaded in memory.
#pragma once

#include "builtin/Optional.hpp"
#include "builtin/Slice.hpp"
#include "debug/dwarf/abbrev.hpp"
#include "debug/dwarf/symbolize.hpp"
#include "debug/elf/File.hpp"
#include "debug/trace/DebugSections.hpp"
#include "debug/trace/MappedFile.hpp"
#include "debug/unwind/Module.hpp"
#include "debug/unwind/StackReader.hpp"

namespace debug {

struct SelfInfo {
    MappedFile exe;
    Optional<elf::File> file;
    // A separate file holding the executable's debugging information, when
    // the executable has none of its own.
    MappedFile debug_file;
    Optional<elf::File> debug_elf;
    DebugSections sections;
    bool has_dwarf = false;
    dwarf::Abbrev abbrev_storage[dwarf::abbrev_cache_capacity];
    dwarf::Symbolizer symbolizer;
    unwind::Module module;
    unwind::StackBounds stack;
    // The executable's file name, for the frame lines; "???" when unknown.
    char name[256];  // NAME_MAX
    usize name_len = 0;
};

// Fills `info`: whatever cannot be read is left empty, so that the printer
// still prints what it can (addresses at least).
void openSelfInfo(SelfInfo& info);
void closeSelfInfo(SelfInfo& info);

}  // namespace debug
