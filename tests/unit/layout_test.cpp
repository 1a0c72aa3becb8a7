// The field orders the design depends on.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "Io/File_Writer.hpp"
#include "Io/Writer.hpp"
#include "builtin/StackTrace.hpp"
#include "fmt/Options.hpp"
#include "thread/Mutex.hpp"
#include "thread/RecursiveMutex.hpp"

namespace {

// offsetof needs standard-layout types.
static_assert(std::is_standard_layout_v<Io::Writer>);
static_assert(std::is_standard_layout_v<Io::File::Writer>);
static_assert(std::is_standard_layout_v<thread::Mutex>);
static_assert(std::is_standard_layout_v<thread::RecursiveMutex>);
static_assert(std::is_standard_layout_v<fmt::Options>);
static_assert(std::is_standard_layout_v<builtin::StackTrace>);

// The order checks would still pass if a member were appended at the end, so the exact size of 32
// bytes is there to catch a writer that grew.
TEST(Layout, IoWriter) {
    EXPECT_EQ(offsetof(Io::Writer, vtable), 0u);
    EXPECT_LT(offsetof(Io::Writer, vtable), offsetof(Io::Writer, buffer));
    EXPECT_LT(offsetof(Io::Writer, buffer), offsetof(Io::Writer, end));
    EXPECT_EQ(sizeof(Io::Writer), 32u);
}

TEST(Layout, FileWriter) {
    using W = Io::File::Writer;
    // The offsets are listed in the expected member order, so the loop below only has to check
    // that the array rises strictly. A new member needs an entry at its place here.
    const std::size_t order[] = {offsetof(W, fd),
                                 offsetof(W, write_err),
                                 offsetof(W, mode),
                                 offsetof(W, pos),
                                 offsetof(W, sendfile_err),
                                 offsetof(W, copy_file_range_err),
                                 offsetof(W, fcopyfile_err),
                                 offsetof(W, seek_err),
                                 offsetof(W, interface)};
    // Starts at 1 because each step looks back at its predecessor. The printed index names the
    // pair: a failure at 3 means mode does not come before pos.
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
    EXPECT_EQ(offsetof(W, fd), 0u);
    // The generic part last: fromInterface goes back from it.
    EXPECT_EQ(offsetof(W, interface) + sizeof(Io::Writer), sizeof(W));
    // The descriptor 7 is only stored and compared; nothing is written through it. Given just the
    // address of the interface member, fromInterface has to arrive back at the enclosing writer.
    Io::File::Writer w = Io::File::writer(7, Io::File::Mode::positional);
    EXPECT_EQ(Io::File::fromInterface(&w.interface), &w);
    EXPECT_EQ(w.fd, 7);
    EXPECT_EQ(w.mode, Io::File::Mode::positional);
    EXPECT_EQ(w.interface.vtable, &Io::File::vtable);
    EXPECT_EQ(w.interface.end, 0u);
    EXPECT_EQ(w.interface.buffer.len, 0u);
    // Pins the numbers themselves, so an enumerator inserted ahead of these two cannot shift them
    // unnoticed.
    EXPECT_EQ(static_cast<int>(Io::File::Mode::positional), 1);
    EXPECT_EQ(static_cast<int>(Io::File::Mode::failure), 4);
}

TEST(Layout, Mutexes) {
    EXPECT_LT(offsetof(thread::RecursiveMutex, mutex), offsetof(thread::RecursiveMutex, owner));
    EXPECT_LT(offsetof(thread::RecursiveMutex, owner), offsetof(thread::RecursiveMutex, depth));
#if MARLOBE_DEBUG
    // The debug build's holder comes before the futex word.
    EXPECT_LT(offsetof(thread::Mutex, holder), offsetof(thread::Mutex, state));
    // The holder doubles the size: 4 bytes for the futex word alone in the other build, 8 with the
    // holder in front.
    EXPECT_EQ(sizeof(thread::Mutex), 8u);
#else
    EXPECT_EQ(sizeof(thread::Mutex), 4u);
#endif
    thread::RecursiveMutex fresh;
    // All ones means no owner, not zero, and a fresh mutex pairs it with depth 0 and an unlocked
    // inner mutex.
    EXPECT_EQ(fresh.owner, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.depth, 0u);
    EXPECT_EQ(fresh.mutex.state, 0u);
}

TEST(Layout, OptionsAndStackTrace) {
    // Only the relative order of these members is fixed here; their exact offsets and any padding
    // between them may change.
    EXPECT_LT(offsetof(fmt::Options, precision), offsetof(fmt::Options, width));
    EXPECT_LT(offsetof(fmt::Options, width), offsetof(fmt::Options, alignment));
    EXPECT_LT(offsetof(fmt::Options, alignment), offsetof(fmt::Options, fill));
    EXPECT_EQ(offsetof(builtin::StackTrace, index), 0u);
    EXPECT_LT(offsetof(builtin::StackTrace, index),
              offsetof(builtin::StackTrace, instruction_addresses));
    EXPECT_EQ(builtin::error_trace_room, 32u);
}

}  // namespace
