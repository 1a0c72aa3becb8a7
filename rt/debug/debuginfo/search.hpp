// The look-up of an executable's separate debug file, for an executable
// whose debugging information was stripped into a file of its own.
//
// Candidates, in order; the first that maps, is an ELF file with .debug_info
// and passes its check is the answer:
//  1. {global}/.build-id/{id[0]}/{id[1..]}.debug, in lower-case hexadecimal,
//     when its own build id equals the executable's;
//  2. through .gnu_debuglink, {dir}/{name}, {dir}/.debug/{name} and
//     {global}{dir}/{name}, {dir} being the executable's directory, when the
//     CRC-32 of the candidate's whole contents equals the link's;
//  3. the debuginfod client's cache, {cache}/{id}/debuginfo, when its own
//     build id equals the executable's. {cache} is $DEBUGINFOD_CACHE_PATH,
//     else $XDG_CACHE_HOME/debuginfod_client, else
//     $HOME/.cache/debuginfod_client: the first of these variables whose
//     value is usable (set, not empty, an absolute path, shorter than a
//     PathBuffer); an unusable value counts as unset. Only that one
//     directory is searched.
// A build id shorter than 2 bytes is not looked for. A candidate path that
// does not fit in a PathBuffer is skipped, never shortened. Files are only
// ever opened read-only (debug::mapFile).
#pragma once

#include "builtin/Slice.hpp"
#include "debug/debuginfo/PathBuffer.hpp"
#include "debug/trace/MappedFile.hpp"

namespace debuginfo {

struct SearchRoots {
    // The system's tree of debug files; null or empty skips the candidates
    // under it.
    const char* global_debug_dir = "/usr/lib/debug";
};

// Maps the first acceptable separate debug file of the executable whose
// bytes are `exe` and whose absolute path is `exe_path` (not zero-terminated;
// empty or relative when unknown, which skips the .gnu_debuglink candidates).
// Gives an unmapped file when there is none, and when `exe` has readable
// .debug_info of its own, which then needs no separate file. When `found_path`
// is given it receives the path of the file mapped (cleared when none); the
// caller unmaps the file with debug::unmapFile.
debug::MappedFile findDebugFile(Bytes exe, Bytes exe_path, const SearchRoots& roots = {},
                                PathBuffer* found_path = nullptr);

// The running executable's path, read from /proc/self/exe into `out`: false
// (and `out` failed) when the link cannot be read or its target would not
// fit, rather than a piece of a longer path.
bool readSelfPath(PathBuffer& out);

}  // namespace debuginfo
