// Files the stack-trace printer reads: whole, read-only, mapped or read into
// a buffer.
#pragma once

#include "builtin/Slice.hpp"
#include "builtin/types.hpp"

namespace debug {

struct MappedFile {
    Bytes bytes;  // empty when the file could not be mapped

    bool mapped() const { return bytes.ptr != nullptr; }
};

// Maps the file at `path` (zero-terminated) read-only. The descriptor is
// opened close-on-exec and closed again before this returns, and is never one
// of 0, 1 and 2, so that a report written to a closed standard error cannot
// land in it. An empty or unreadable file gives an unmapped result.
MappedFile mapFile(const char* path);

void unmapFile(MappedFile& file);

// The bytes of the file at `path`: read into `buffer` when they fit there
// (four system calls, and no mapping to fault in and take down again), else
// mapped as mapFile maps them. The descriptor is handled as by mapFile.
struct FileBytes {
    Bytes bytes;         // empty when the file is empty or cannot be read
    MappedFile mapping;  // mapped only when the file did not fit the buffer
};
FileBytes readFile(const char* path, MutableBytes buffer);

}  // namespace debug
