// Io::Writer, the generic buffered writer, over the fake drain: writeAll,
// splatByteAll, alignBuffer, alignBufferOptions, flush, rebase.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "Io/Writer.hpp"
#include "builtin/StackTrace.hpp"
#include "fmt/Options.hpp"
#include "support.hpp"

using unit::bytesOf;
using unit::Fake;
using unit::unlimited;

namespace {

// ---------------------------------------------------------------------------
// writeAll

TEST(WriterWriteAll, CopiesIntoTheBufferWhenAllBytesFit) {
    // An 8-byte buffer takes 3 bytes and then 5, which fills it to the last place.
    Fake f(8);
    EXPECT_EQ(f.w().writeAll(bytesOf("abc")), Error::none);
    EXPECT_EQ(f.w().end, 3u);
    EXPECT_EQ(f.buffered(), "abc");
    // Exactly the room left still fits.
    EXPECT_EQ(f.w().writeAll(bytesOf("defgh")), Error::none);
    EXPECT_EQ(f.w().end, 8u);
    EXPECT_EQ(f.buffered(), "abcdefgh");
    // Nothing to write fits in a full buffer.
    EXPECT_EQ(f.w().writeAll(bytesOf("")), Error::none);
    // A default-constructed slice must behave like an empty string.
    EXPECT_EQ(f.w().writeAll(Bytes{}), Error::none);
    // Filling the buffer completely does not drain it; that waits for a write that does not fit or
    // for a flush.
    EXPECT_EQ(f.calls(), 0u);
    EXPECT_EQ(f.destination(), "");
}

// 3 buffered and 10 new bytes exceed the 8 places, so the writer passes the caller's slice on
// whole instead of topping up the buffer first.
TEST(WriterWriteAll, HandsTheBytesToTheDrainWhenTheyDoNotFit) {
    Fake f(8);
    f.preload("abc");
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::none);
    // Stops the test here if the log is empty, since log[0] is read next.
    ASSERT_EQ(f.calls(), 1u);
    const unit::DrainCall& call = f.state().log[0];
    EXPECT_EQ(call.buffered, "abc");
    EXPECT_EQ(call.data, std::vector<std::string>{"0123456789"});
    // A splat of 1 means the slice is written once.
    EXPECT_EQ(call.splat, 1u);
    EXPECT_EQ(f.destination(), "abc0123456789");
    EXPECT_EQ(f.w().end, 0u);
}

// The boundary from the other side: 3 + 6 = 9 is one more than the buffer holds, and all six new
// bytes go out with the buffered three.
TEST(WriterWriteAll, OneByteTooManyGoesToTheDrain) {
    Fake f(8);
    f.preload("abc");
    EXPECT_EQ(f.w().writeAll(bytesOf("defghi")), Error::none);
    EXPECT_EQ(f.calls(), 1u);
    EXPECT_EQ(f.destination(), "abcdefghi");
}

TEST(WriterWriteAll, ShortDrainsRepeatUntilTheRestFits) {
    // K = 4: the first call takes "abc" + "0" (1 byte of data), the second
    // "1234"; "56789" then fits and is copied.
    Fake f(8, 4);
    f.preload("abc");
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::none);
    ASSERT_EQ(f.calls(), 2u);
    EXPECT_EQ(f.state().log[0].data, std::vector<std::string>{"0123456789"});
    EXPECT_EQ(f.state().log[1].buffered, "");
    // The first call returned 1, so the next slice starts one byte further on. Its 9 bytes still
    // exceed the empty 8-byte buffer, which is why a second call is needed.
    EXPECT_EQ(f.state().log[1].data, std::vector<std::string>{"123456789"});
    EXPECT_EQ(f.destination(), "abc01234");
    // After the second call 5 bytes remain and fit, so they are copied without a third call.
    EXPECT_EQ(f.buffered(), "56789");
}

// A return of 0 must be taken as progress, not as an end or an error. The fit is tested again
// after each call: 5 + 4 and 3 + 4 exceed 6 bytes, 1 + 4 does not.
TEST(WriterWriteAll, ADrainThatOnlyWritesBufferedBytesIsCalledAgain) {
    // K = 2 with 5 bytes buffered: the first calls take buffered bytes only
    // (returning 0), and the data follows.
    Fake f(6, 2);
    f.preload("ABCDE");
    EXPECT_EQ(f.w().writeAll(bytesOf("wxyz")), Error::none);
    EXPECT_EQ(f.output(), "ABCDEwxyz");
    // Two calls took buffered bytes only; then "wxyz" fit behind "E".
    ASSERT_EQ(f.calls(), 2u);
    EXPECT_EQ(f.state().log[0].buffered, "ABCDE");
    EXPECT_EQ(f.state().log[1].buffered, "CDE");
    EXPECT_EQ(f.state().log[1].data, std::vector<std::string>{"wxyz"});
    EXPECT_EQ(f.destination(), "ABCD");
    EXPECT_EQ(f.buffered(), "Ewxyz");
}

struct WriteAllCase {
    // The preload of a row has to fit in its buffer_size, or Fake::preload fails the test.
    usize buffer_size;
    const char* preload;
    usize max_per_call;
    const char* bytes;
};

// Wherever the bytes come to rest, destination plus buffer must equal preload plus input. In the
// row with 16 places, the first call takes "0123" and one q, 17 more take 5 each, and the last 14
// stay buffered.
TEST(WriterWriteAll, TableOfBufferSizesAndShortDrains) {
    // Must outlive the table, which holds a pointer to its characters.
    const std::string long_text(100, 'q');
    const WriteAllCase cases[] = {
        {0, "", unlimited, "hello"}, {0, "", 1, "hello"},        {1, "", 1, "hello"},
        {1, "", unlimited, "hi"},    {4, "ab", 3, "0123456789"}, {5, "abcde", 1, "z"},
        {8, "", 7, "exactly8"},      {8, "", 7, "exactly9!"},    {16, "0123", 5, long_text.c_str()},
        {3, "", 2, ""},
    };
    for (const WriteAllCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer " << c.buffer_size << ", preload \"" << c.preload
                                        << "\", K " << c.max_per_call << ", bytes \"" << c.bytes
                                        << "\"");
        // A new Fake for each row keeps counts, log and buffer of one row out of the next.
        Fake f(c.buffer_size, c.max_per_call);
        f.preload(c.preload);
        ASSERT_EQ(f.w().writeAll(bytesOf(c.bytes)), Error::none);
        EXPECT_EQ(f.output(), std::string(c.preload) + c.bytes);
        EXPECT_LE(f.w().end, c.buffer_size);
        // The drain is called only for bytes that did not all fit.
        for (const unit::DrainCall& call : f.state().log) {
            ASSERT_EQ(call.data.size(), 1u);
            // With no buffer at all, a single byte already exceeds the room. The row with empty
            // input makes no call, so this loop has nothing to check there.
            EXPECT_GT(call.buffered.size() + call.data[0].size(), c.buffer_size);
            EXPECT_EQ(call.splat, 1u);
        }
    }
}

TEST(WriterWriteAll, FailsWithWriteFailedAsSoonAsADrainFails) {
    // K = 3, the second call fails: "012" was taken, nothing after.
    Fake f(4, 3, 2);
#if MARLOBE_DEBUG
    // Installed just before the write, so the entries counted below come from this one failure.
    unit::TraceScope trace(8);
#endif
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::WriteFailed);
    EXPECT_EQ(f.calls(), 2u);
    // After "012" 7 bytes are left, still more than the 4 places, so the writer calls again and
    // gets the error. The caller learns that the write failed, not how much was taken.
    EXPECT_EQ(f.destination(), "012");
    EXPECT_EQ(f.w().end, 0u);
#if MARLOBE_DEBUG
    // The drain's entry, then writeAll's.
    ASSERT_EQ(trace.index(), 2u);
    // Entries run from the innermost function outwards. The demangled name also carries the
    // parameters, hence a search instead of a comparison.
    EXPECT_NE(unit::symbolOf(trace.entries()[0]).name.find("unit::fakeDrain"), std::string::npos)
        << unit::symbolOf(trace.entries()[0]).name;
    EXPECT_NE(unit::symbolOf(trace.entries()[1]).name.find("Io::Writer::writeAll"),
              std::string::npos)
        << unit::symbolOf(trace.entries()[1]).name;
#else
    // Outside the debug build nothing is recorded, even though the drain fails through
    // builtin::returnError.
    EXPECT_EQ(builtin::traceIndex(), 0u);
#endif
}

// The 10 new bytes are not added to the buffer either, so "ab" is exactly what was there before
// the call.
TEST(WriterWriteAll, AFailingFirstCallTakesNothingAndKeepsTheBuffer) {
    Fake f(4, unlimited, 1);
    f.preload("ab");
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::WriteFailed);
    EXPECT_EQ(f.calls(), 1u);
    EXPECT_EQ(f.destination(), "");
    EXPECT_EQ(f.buffered(), "ab");
}

// ---------------------------------------------------------------------------
// splatByteAll

TEST(WriterSplatByteAll, FillsTheBufferThenHandsTheRestAsASplat) {
    // With 1 of 4 places used, 3 of the 10 bytes fit and 10 - 3 = 7 are left for the splat.
    Fake f(4);
    f.preload("a");
    EXPECT_EQ(f.w().splatByteAll('x', 10), Error::none);
    ASSERT_EQ(f.calls(), 1u);
    // 3 bytes filled the buffer; the drain got one 1-byte slice repeated 7 times.
    EXPECT_EQ(f.state().log[0].buffered, "axxx");
    EXPECT_EQ(f.state().log[0].data, std::vector<std::string>{"x"});
    // The count goes over as a number, so a long run needs no memory of its own.
    EXPECT_EQ(f.state().log[0].splat, 7u);
    EXPECT_EQ(f.output(), "a" + std::string(10, 'x'));
    EXPECT_EQ(f.w().end, 0u);
}

// Covers no buffer, a count of 0, a count that just fills the buffer, and runs many times its
// size. The bytes 0xE9 and 0x00 show that the value passes through unchanged whatever its sign or
// meaning as a character.
TEST(WriterSplatByteAll, TableOfCountsBufferSizesAndShortDrains) {
    struct Case {
        usize buffer_size, max_per_call, count;
        u8 byte;
    };
    const Case cases[] = {
        {0, unlimited, 5, '-'}, {0, 1, 5, '-'},   {1, 2, 7, '='},        {4, 3, 0, '#'},
        {4, 3, 4, '#'},         {4, 3, 13, '#'},  {64, unlimited, 300, ' '}, {3, 1, 10, 0xE9},
        {8, 5, 1000, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer " << c.buffer_size << ", K " << c.max_per_call
                                        << ", count " << c.count << ", byte " << int(c.byte));
        Fake f(c.buffer_size, c.max_per_call);
        ASSERT_EQ(f.w().splatByteAll(c.byte, c.count), Error::none);
        // Built from a count, so the 1000 zero bytes are compared in full and do not end the
        // string.
        EXPECT_EQ(f.output(), std::string(c.count, static_cast<char>(c.byte)));
        for (const unit::DrainCall& call : f.state().log) {
            EXPECT_EQ(call.data, std::vector<std::string>{std::string(1, static_cast<char>(c.byte))});
            // This holds also for calls whose budget went entirely to buffered bytes: the part of
            // the run still owed is offered each time.
            EXPECT_GE(call.splat, 1u);
        }
    }
}

// The first call takes the 2 buffered bytes and 1 from the splat, which uses up its limit of 3;
// the second call fails.
TEST(WriterSplatByteAll, FailsWithWriteFailed) {
    Fake f(2, 3, 2);
    EXPECT_EQ(f.w().splatByteAll('x', 20), Error::WriteFailed);
    EXPECT_EQ(f.calls(), 2u);
    EXPECT_EQ(f.destination(), "xxx");
}

// ---------------------------------------------------------------------------
// alignBuffer / alignBufferOptions

struct AlignCase {
    const char* bytes;
    usize width;
    fmt::Alignment alignment;
    u8 fill;
    // A std::string with an explicit length can hold the zero bytes that the last row expects.
    std::string expected;
};

// Centring puts half of the fill, rounded down, in front: "abc" in 8 has 5 to fill, 2 before and 3
// after, and in 4 it has 1, which goes after.
std::vector<AlignCase> alignCases() {
    using A = fmt::Alignment;
    return {
        {"abc", 8, A::left, '*', "abc*****"},
        {"abc", 8, A::right, '*', "*****abc"},
        {"abc", 8, A::center, '*', "**abc***"},  // odd fill count: the extra after
        {"abcd", 8, A::center, '*', "**abcd**"},
        {"abc", 4, A::center, '*', "abc*"},
        {"abc", 5, A::center, '*', "*abc*"},
        {"abc", 3, A::left, '*', "abc"},  // width == len: nothing added
        {"abc", 3, A::center, '*', "abc"},
        {"abcdef", 2, A::right, '*', "abcdef"},  // width < len: nothing cut
        {"abcdef", 0, A::center, '*', "abcdef"},
        {"", 3, A::left, '.', "..."},
        {"", 3, A::center, '.', "..."},
        {"", 0, A::right, '.', ""},
        {"x", 4, A::left, 0xE9, std::string("x\xE9\xE9\xE9")},  // fill >= 0x80: that one byte
        {"x", 3, A::right, 0x80, std::string("\x80\x80x")},
        {"x", 3, A::center, 0xFF, std::string("\xFFx\xFF")},
        {"x", 3, A::left, 0x00, std::string("x\0\0", 3)},
    };
}

// The ASSERT leaves just this function, so after a failure the caller still goes on to its other
// buffer sizes.
void runAlign(const AlignCase& c, usize buffer_size, usize max_per_call) {
    Fake f(buffer_size, max_per_call);
    ASSERT_EQ(f.w().alignBuffer(bytesOf(c.bytes), c.width, c.alignment, c.fill), Error::none);
    EXPECT_EQ(f.output(), c.expected);
}

TEST(WriterAlignBuffer, TableOfAlignmentsWidthsAndFills) {
    for (const AlignCase& c : alignCases()) {
        SCOPED_TRACE(testing::Message() << "\"" << c.bytes << "\" width " << c.width << " alignment "
                                        << int(c.alignment) << " fill " << int(c.fill));
        // Buffered, unbuffered and through a drain taking one byte per call:
        // the output is the same.
        runAlign(c, 64, unlimited);
        // Without a buffer, each piece reaches the drain at once.
        runAlign(c, 0, unlimited);
        // One byte per call forces the writer to resume inside both the fill and the text.
        runAlign(c, 2, 1);
    }
}

// Width 9 leaves 6 to fill, 3 on each side. With no buffer and no limit, each of the three steps
// is one drain call, so the number of the failing call picks the step.
TEST(WriterAlignBuffer, CenterStopsAtTheFailingStep) {
    // Unbuffered: fill before (call 1), bytes (call 2), fill after (call 3).
    for (usize fail_at = 1; fail_at <= 3; ++fail_at) {
        SCOPED_TRACE(testing::Message() << "failing call " << fail_at);
        Fake f(0, unlimited, fail_at);
        EXPECT_EQ(f.w().alignBuffer(bytesOf("abc"), 9, fmt::Alignment::center, '*'),
                  Error::WriteFailed);
        // Equal counts show that no later step runs after the failure.
        EXPECT_EQ(f.calls(), fail_at);
        const char* taken[] = {"", "***", "***abc"};
        // Indexed by the steps completed before the failure: failing call 3 leaves "***abc".
        EXPECT_EQ(f.destination(), taken[fail_at - 1]);
    }
}

// The text has 6 bytes, so width 10 adds 4 and width 9 adds 3, while a missing width or one of 3
// adds none.
TEST(WriterAlignBufferOptions, UsesTheWidthElseTheLengthAndIgnoresPrecision) {
    struct Case {
        fmt::Options options;
        std::string expected;
    };
    fmt::Options plain;
    fmt::Options width10;
    width10.width = 10;
    width10.fill = '_';
    fmt::Options centered_no_width;
    centered_no_width.alignment = fmt::Alignment::center;
    // A visible fill would give the padding away if a missing width were taken for anything above
    // the length.
    centered_no_width.fill = '#';
    fmt::Options precision_only;
    precision_only.precision = 2;
    fmt::Options long_precision;
    // A precision above the length must not pad, just as the precision of 1 further down must not
    // cut.
    long_precision.precision = 10;
    long_precision.fill = '#';
    fmt::Options width_and_precision;
    width_and_precision.width = 9;
    width_and_precision.precision = 1;
    width_and_precision.alignment = fmt::Alignment::left;
    width_and_precision.fill = '-';
    fmt::Options narrow;
    narrow.width = 3;
    const Case cases[] = {
        {plain, "abcdef"},
        {width10, "____abcdef"},  // default alignment: right
        {centered_no_width, "abcdef"},
        {precision_only, "abcdef"},
        {long_precision, "abcdef"},
        {width_and_precision, "abcdef---"},
        {narrow, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Fake f(64);
        ASSERT_EQ(f.w().alignBufferOptions(bytesOf("abcdef"), c.options), Error::none);
        EXPECT_EQ(f.output(), c.expected);
    }
}

// The table above leans on these defaults: its width-10 row sets no alignment and expects the text
// on the right.
TEST(WriterAlignBufferOptions, DefaultOptions) {
    fmt::Options options;
    EXPECT_FALSE(options.width.present);
    EXPECT_FALSE(options.precision.present);
    EXPECT_EQ(options.alignment, fmt::Alignment::right);
    EXPECT_EQ(options.fill, ' ');
}

// ---------------------------------------------------------------------------
// flush, rebase, sendFile

TEST(WriterFlush, DrainsUntilNothingIsBuffered) {
    // Ten bytes at 3 per call need four calls, of 3, 3, 3 and 1.
    Fake f(16, 3);
    f.preload("0123456789");
    EXPECT_EQ(f.w().flush(), Error::none);
    EXPECT_EQ(f.destination(), "0123456789");
    EXPECT_EQ(f.w().end, 0u);
    EXPECT_EQ(f.calls(), 4u);
    // Each call was handed one empty data slice.
    for (const unit::DrainCall& call : f.state().log) {
        // Flush has no data of its own, but the drain must be given at least one slice, so it
        // passes an empty one.
        EXPECT_EQ(call.data, std::vector<std::string>{""});
    }
}

// The loop has to test before it drains; a drain call with nothing to write would show in the
// count.
TEST(WriterFlush, NothingBufferedMeansNoDrain) {
    Fake f(16);
    EXPECT_EQ(f.w().flush(), Error::none);
    EXPECT_EQ(f.calls(), 0u);
}

// What the first call wrote is gone from the buffer and the other 7 bytes stay.
TEST(WriterFlush, FailsWithWriteFailedAndKeepsTheRest) {
    Fake f(16, 3, 2);
    f.preload("0123456789");
    EXPECT_EQ(f.w().flush(), Error::WriteFailed);
    EXPECT_EQ(f.destination(), "012");
    EXPECT_EQ(f.buffered(), "3456789");
}

// Twelve of 16 places are used, so 4 are free. Rebase must free `capacity` places while the last
// `preserve` bytes stay buffered; it may keep more than that, but not less.
TEST(WriterRebase, DrainsTheHeadAndKeepsThePreservedTail) {
    struct Case {
        usize max_per_call, preserve, capacity;
        std::string written, kept;
    };
    // Draining stops once there is room. With K 3 and capacity 10, two calls leave 6 bytes and
    // exactly 10 free places, so "gh" stays although it is not preserved. With K 5, one call
    // leaves 9 free, so a second takes the last 3 bytes of the head.
    const Case cases[] = {
        {unlimited, 4, 10, "abcdefgh", "ijkl"},
        // Short drains: each round drains what it can of the head and moves
        // the tail down behind the rest, until the room is there.
        {3, 4, 10, "abcdef", "ghijkl"},
        {5, 4, 10, "abcdefgh", "ijkl"},
        {unlimited, 0, 16, "abcdefghijkl", ""},
        {unlimited, 4, 4, "", "abcdefghijkl"},  // room enough already: no drain
        {unlimited, 20, 2, "", "abcdefghijkl"},  // preserve > end: all of it preserved
        {2, 1, 6, "ab", "cdefghijkl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "K " << c.max_per_call << ", preserve " << c.preserve
                                        << ", capacity " << c.capacity);
        Fake f(16, c.max_per_call);
        f.preload("abcdefghijkl");
        // Goes through the vtable, whose fakeRebase passes the call on to the default.
        ASSERT_EQ(f.w().vtable->rebase(&f.w(), c.preserve, c.capacity), Error::none);
        EXPECT_GE(f.w().buffer.len - f.w().end, c.capacity);
        EXPECT_EQ(f.destination(), c.written);
        EXPECT_EQ(f.buffered(), c.kept);
    }
}

// Here 17 exceeds the 16 places outright, and 8 + 10 = 18 does so together with the preserved
// bytes.
TEST(WriterRebase, RefusesWhatCannotFit) {
    Fake f(16);
    f.preload("abcdefghijkl");
    // More room than the buffer has, or room and preserved bytes together.
    EXPECT_EQ(f.w().vtable->rebase(&f.w(), 0, 17), Error::WriteFailed);
    EXPECT_EQ(f.w().vtable->rebase(&f.w(), 8, 10), Error::WriteFailed);
    // The refusal comes before any draining, so an impossible request costs no output.
    EXPECT_EQ(f.calls(), 0u);
    EXPECT_EQ(f.buffered(), "abcdefghijkl");
}

// fakeDrain would take everything up to `end`, so rebase has to keep the preserved tail away from
// it. After a failure the buffer must again show all 12 bytes, head and tail in their old order.
TEST(WriterRebase, AFailingDrainKeepsEverything) {
    Fake f(16, unlimited, 1);
    f.preload("abcdefghijkl");
    EXPECT_EQ(f.w().vtable->rebase(&f.w(), 4, 10), Error::WriteFailed);
    EXPECT_EQ(f.buffered(), "abcdefghijkl");
    EXPECT_EQ(f.destination(), "");
}

TEST(Slice, FromAndFirst) {
    const u8 bytes[4] = {1, 2, 3, 4};
    Bytes all{bytes, 4};
    EXPECT_EQ(all.from(1).ptr, bytes + 1);
    EXPECT_EQ(all.from(1).len, 3u);
    // Starting at the length itself is allowed and gives an empty slice.
    EXPECT_EQ(all.from(4).len, 0u);
    EXPECT_EQ(all.first(2).len, 2u);
    EXPECT_EQ(all[3], 4);
    EXPECT_EQ(literalBytes("abc").len, 3u) << "the terminating zero is not part of it";
}

#if MARLOBE_DEBUG
TEST(SliceDeathTest, AnIndexPastTheEndPanicsInTheDebugBuild) {
    // The threadsafe style runs the test binary afresh for each death test instead of continuing
    // in a bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const u8 bytes[2] = {1, 2};
    Bytes slice{bytes, 2};
    // The signal is part of the check: the panic has to end in abort, not in an ordinary exit. The
    // pattern leaves the thread number open because it differs from run to run.
    EXPECT_EXIT((void)slice[2], testing::KilledBySignal(SIGABRT),
                "thread [0-9]+ panic: index out of bounds: index 2, len 2");
    // Because from(2) is valid on a slice of 2, the bound checked is one more than the length, and
    // the message therefore says len 3.
    EXPECT_EXIT((void)slice.from(3), testing::KilledBySignal(SIGABRT),
                "thread [0-9]+ panic: index out of bounds: index 3, len 3");
}
#endif

// The error differs from WriteFailed, so a caller can tell a missing operation from a failed
// write.
TEST(WriterSendFile, UnimplementedFallsBack) {
    Fake f(16);
    Result<usize> r = f.w().vtable->sendFile(&f.w(), 0, 100);
    EXPECT_EQ(r.err, Error::Unimplemented);
}

}  // namespace
