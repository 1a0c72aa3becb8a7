#include "debug/debuginfo/search.hpp"

#include "debug/debuginfo/crc32.hpp"
#include "debug/debuginfo/links.hpp"
#include "debug/elf/File.hpp"
#include "linux/calls.hpp"
#include "start/process.hpp"

namespace debuginfo {

namespace {

// What a candidate must show to be taken for the executable's debug file.
struct Expected {
    Bytes build_id;  // checked when not empty
    bool check_crc = false;
    u32 crc = 0;
};

bool acceptable(Bytes candidate, const Expected& expected) {
    Optional<elf::File> file = elf::openFile(candidate);
    if (!file.present || !hasDebugInfo(file.value)) return false;
    if (expected.check_crc && crc32(candidate) != expected.crc) return false;
    if (!expected.build_id.empty()) {
        Bytes id = buildId(candidate);
        if (id.len != expected.build_id.len) return false;
        for (usize i = 0; i < id.len; ++i) {
            if (id.ptr[i] != expected.build_id.ptr[i]) return false;
        }
    }
    return true;
}

// Maps the file at `path` if it is acceptable; skips a path that failed.
debug::MappedFile tryCandidate(PathBuffer& path, const Expected& expected) {
    const char* text = path.path();
    if (text == nullptr) return {};
    debug::MappedFile file = debug::mapFile(text);
    if (!file.mapped()) return {};
    if (acceptable(file.bytes, expected)) return file;
    debug::unmapFile(file);
    return {};
}

Bytes zeroTerminated(const char* text) {
    if (text == nullptr) return {};
    usize n = 0;
    while (text[n] != 0) ++n;
    return {reinterpret_cast<const u8*>(text), n};
}

// The value of environment variable `name` when it can serve as the start of
// a path: set, not empty, absolute, and short enough to leave room for more.
// ".." components are allowed: the directory is the user's to choose.
Bytes directoryFromEnvironment(const char* name) {
    const char* value = start::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    usize n = 0;
    while (value[n] != 0) {
        if (n == PathBuffer::capacity - 1) return {};
        ++n;
    }
    return {reinterpret_cast<const u8*>(value), n};
}

// The debuginfod client's cache directory, into `path`; false when no
// variable gives one.
bool debuginfodCache(PathBuffer& path) {
    path.clear();
    if (Bytes dir = directoryFromEnvironment("DEBUGINFOD_CACHE_PATH"); !dir.empty()) {
        path.append(dir);
    } else if (Bytes cache = directoryFromEnvironment("XDG_CACHE_HOME"); !cache.empty()) {
        path.append(cache).append("/debuginfod_client");
    } else if (Bytes home = directoryFromEnvironment("HOME"); !home.empty()) {
        path.append(home).append("/.cache/debuginfod_client");
    } else {
        return false;
    }
    return !path.failed;
}

debug::MappedFile search(Bytes exe, Bytes exe_path, const SearchRoots& roots, PathBuffer& path) {
    Optional<elf::File> file = elf::openFile(exe);
    if (file.present && hasDebugInfo(file.value)) return {};
    Bytes global = zeroTerminated(roots.global_debug_dir);

    Bytes id = buildId(exe);
    if (id.len < 2) id = {};
    Expected by_id{id, false, 0};
    if (!id.empty() && !global.empty()) {
        path.clear();
        path.append(global).append("/.build-id/").appendHex(id.first(1)).append("/");
        path.appendHex(id.from(1)).append(".debug");
        if (debug::MappedFile found = tryCandidate(path, by_id); found.mapped()) return found;
    }

    Optional<DebugLink> link;
    if (file.present) link = debugLink(file.value);
    // The directory is everything before the last '/'; "" for a file in "/".
    usize dir_len = exe_path.len;
    while (dir_len > 0 && exe_path.ptr[dir_len - 1] != '/') --dir_len;
    if (link.present && !exe_path.empty() && exe_path.ptr[0] == '/' && dir_len > 0) {
        Bytes dir = exe_path.first(dir_len - 1);
        Expected by_crc{{}, true, link.value.crc};
        path.clear();
        path.append(dir).append("/").append(link.value.name);
        if (debug::MappedFile found = tryCandidate(path, by_crc); found.mapped()) return found;
        path.clear();
        path.append(dir).append("/.debug/").append(link.value.name);
        if (debug::MappedFile found = tryCandidate(path, by_crc); found.mapped()) return found;
        if (!global.empty()) {
            path.clear();
            path.append(global).append(dir).append("/").append(link.value.name);
            if (debug::MappedFile found = tryCandidate(path, by_crc); found.mapped()) return found;
        }
    }

    if (!id.empty() && debuginfodCache(path)) {
        path.append("/").appendHex(id).append("/debuginfo");
        if (debug::MappedFile found = tryCandidate(path, by_id); found.mapped()) return found;
    }
    return {};
}

}  // namespace

debug::MappedFile findDebugFile(Bytes exe, Bytes exe_path, const SearchRoots& roots,
                                PathBuffer* found_path) {
    PathBuffer own;
    PathBuffer& path = found_path != nullptr ? *found_path : own;
    debug::MappedFile found = search(exe, exe_path, roots, path);
    if (!found.mapped()) path.clear();
    return found;
}

bool readSelfPath(PathBuffer& out) {
    out.clear();
    long len = linux::readlink("/proc/self/exe", out.text, PathBuffer::capacity);
    // readlink cuts a target that does not fit without saying so: a result
    // that fills the buffer may have been cut.
    if (linux::errnoOf(len) != 0 || len <= 0 || static_cast<usize>(len) >= PathBuffer::capacity) {
        out.failed = true;
        return false;
    }
    out.len = static_cast<usize>(len);
    return true;
}

}  // namespace debuginfo
