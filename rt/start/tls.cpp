// Thread-local storage of the main thread (x86-64 TLS variant II).
//
// The area is laid out as
//
//   [ thread-local block | thread control block | block-address vector ]
//                        ^ thread pointer (FS base)
//
// Code reaches a thread-local variable at a fixed negative offset from the
// thread pointer, which the linker computed as the variable's offset within
// the block minus the block's size rounded up to the PT_TLS alignment. The
// control block's first word holds the thread pointer itself, as the ABI
// requires (%fs:0 reads it back).
#include "elf/elf.hpp"
#include "linux/calls.hpp"
#include "start/startup.hpp"

namespace start {

namespace {

struct ThreadControlBlock {
    ThreadControlBlock* self;
    const usize* block_addresses;
};

// The vector of block addresses: a count, then one block's address.
constexpr usize vector_size = 2 * sizeof(usize);

// The area for blocks small enough, so that the usual program maps nothing.
// It is aligned for ordinary blocks only: aligning it to a page would give it
// pages of its own, and each page first touched costs the start-up a fault.
// A block with a larger alignment is placed at an aligned offset within it,
// as long as it still fits.
constexpr usize static_area_size = 8448;
constexpr usize static_area_align = 64;
constexpr usize max_static_block_align = 4096;
alignas(static_area_align) constinit u8 static_area[static_area_size];

constexpr usize alignUp(usize value, usize align) {
    return (value + align - 1) & ~(align - 1);
}

// Clears `words` 8-byte words: the area's size and start are multiples of 8.
void zeroWords(u8* bytes, usize words) {
    auto* word = reinterpret_cast<u64*>(bytes);
    for (usize i = 0; i < words; ++i) word[i] = 0;
}

void copy(u8* to, const u8* from, usize len) {
    for (usize i = 0; i < len; ++i) to[i] = from[i];
}

}  // namespace

void setUpMainThreadTls(const elf::Phdr* tls, uptr load_offset) {
    usize align = tls != nullptr && tls->align > 1 ? tls->align : 1;
    usize memsz = tls != nullptr ? tls->memsz : 0;
    usize filesz = tls != nullptr ? tls->filesz : 0;

    usize block_size = alignUp(memsz, align);
    // The thread pointer must suit both the block and the control block; a
    // multiple of the block's alignment keeps the block's offset exact.
    usize area_align = align > alignof(ThreadControlBlock) ? align : alignof(ThreadControlBlock);
    usize tp_offset = alignUp(block_size, alignof(ThreadControlBlock));
    usize area_size = tp_offset + sizeof(ThreadControlBlock) + vector_size;
    static_assert((sizeof(ThreadControlBlock) + vector_size) % sizeof(u64) == 0);

    u8* area;
    usize static_start = alignUp(reinterpret_cast<usize>(static_area), area_align) -
                         reinterpret_cast<usize>(static_area);
    if (area_align <= max_static_block_align && static_start <= static_area_size &&
        area_size <= static_area_size - static_start) {
        area = static_area + static_start;
    } else {
        long mapped = linux::mmapAnonymous(area_size + area_align - 1);
        // Without thread-local storage nothing can run; there is no one to
        // tell yet either.
        if (linux::errnoOf(mapped) != 0) __builtin_trap();
        area = reinterpret_cast<u8*>(alignUp(static_cast<usize>(mapped), area_align));
    }

    zeroWords(area, area_size / sizeof(u64));
    auto* tcb = reinterpret_cast<ThreadControlBlock*>(area + tp_offset);
    auto* vector = reinterpret_cast<usize*>(area + tp_offset + sizeof(ThreadControlBlock));
    u8* block = area + tp_offset - block_size;
    tcb->self = tcb;
    vector[0] = 1;
    vector[1] = reinterpret_cast<usize>(block);
    tcb->block_addresses = vector;
    if (filesz != 0) copy(block, reinterpret_cast<const u8*>(load_offset + tls->vaddr), filesz);

    if (linux::errnoOf(linux::archPrctl(linux::arch_set_fs, reinterpret_cast<usize>(tcb))) != 0) {
        __builtin_trap();
    }
}

}  // namespace start
