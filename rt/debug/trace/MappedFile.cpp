#include "debug/trace/MappedFile.hpp"

#include "linux/calls.hpp"
#include "linux/numbers.hpp"

namespace debug {

namespace {

// Opens `path` read-only on a descriptor of 3 or more; -1 on failure.
int openAboveStandardStreams(const char* path) {
    long fd =
        linux::openat(linux::at_fdcwd, path, linux::open_flag::rdonly | linux::open_flag::cloexec);
    if (linux::errnoOf(fd) != 0) return -1;
    if (fd > 2) return static_cast<int>(fd);
    // A standard stream was closed and the kernel reused its number: move
    // the file out of the way before anything is written to that stream.
    long moved = linux::fcntl(static_cast<int>(fd), linux::f_dupfd_cloexec, 3);
    // Closing a descriptor just opened cannot fail in a way that matters.
    (void)linux::close(static_cast<int>(fd));
    return linux::errnoOf(moved) != 0 ? -1 : static_cast<int>(moved);
}

}  // namespace

MappedFile mapFile(const char* path) {
    int fd = openAboveStandardStreams(path);
    if (fd < 0) return {};
    MappedFile file{};
    u64 size = 0;
    if (linux::fileSize(fd, &size) == 0 && size != 0) {
        long address = linux::mmapFile(fd, size);
        if (linux::errnoOf(address) == 0) {
            file.bytes = {reinterpret_cast<const u8*>(address), static_cast<usize>(size)};
        }
    }
    // The mapping outlives the descriptor; a failed close changes nothing.
    (void)linux::close(fd);
    return file;
}

FileBytes readFile(const char* path, MutableBytes buffer) {
    int fd = openAboveStandardStreams(path);
    if (fd < 0) return {};
    FileBytes out{};
    u64 size = 0;
    if (linux::fileSize(fd, &size) == 0 && size != 0) {
        if (size <= buffer.len) {
            usize total = 0;
            // A file that shrinks meanwhile ends the reading early.
            while (total < size) {
                long n = linux::read(fd, buffer.ptr + total, static_cast<usize>(size) - total);
                if (linux::errnoOf(n) != 0) {
                    total = 0;
                    break;
                }
                if (n == 0) break;
                total += static_cast<usize>(n);
            }
            if (total != 0) out.bytes = {buffer.ptr, total};
        } else {
            long address = linux::mmapFile(fd, size);
            if (linux::errnoOf(address) == 0) {
                out.mapping.bytes = {reinterpret_cast<const u8*>(address),
                                     static_cast<usize>(size)};
                out.bytes = out.mapping.bytes;
            }
        }
    }
    // The bytes outlive the descriptor; a failed close changes nothing.
    (void)linux::close(fd);
    return out;
}

void unmapFile(MappedFile& file) {
    if (!file.mapped()) return;
    // Unmapping a mapping of our own cannot fail.
    (void)linux::munmap(const_cast<u8*>(file.bytes.ptr), file.bytes.len);
    file.bytes = {};
}

}  // namespace debug
