// Formatted output: the greeting's template expansion, its error-return trace,
// value outputs by specifier and options, escapes and argument positions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Io/Writer.hpp"
#include "Io/print.hpp"
#include "builtin/StackTrace.hpp"
#include "fmt/FixedString.hpp"
#include "fmt/Options.hpp"
#include "fmt/Template.hpp"
#include "support.hpp"

using unit::bytesOf;
using unit::Fake;
using unit::unlimited;

namespace {

// Checks byte by byte what formatted printing writes through a Writer, and where it stops when a
// drain fails. A test typically builds a Fake with a chosen buffer size, a limit on the bytes
// taken per drain call and the number of the call that is to fail, then compares the drain log,
// the buffered bytes and the destination. The failing_steps table serves both the stop-point test
// and the debug-only trace test, so the same three failures are seen from outside and from inside.
// Value formatting is driven by tables of PrintCase entries, which runPrintCases replays under
// three buffer set-ups.
constexpr std::string_view greeting = "All your codebase are belong to us.\n";

// The expansion under test, exactly as the program writes it.
Error printGreeting(Io::Writer& w) {
    // The result of print is handed straight back without a returnError here, so the newest trace
    // entry of a failure is the one made inside print. The trace tests count on that.
    return w.print<"All your {s} are belong to us.\n">("codebase");
}

// Only the trace tests of the debug build call this, hence maybe_unused: without it the other
// build could warn about an unused function.
[[maybe_unused]] bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The greeting's expansion: bytes and stop points.

TEST(PrintGreeting, AnEmpty64ByteBufferTakesAll36BytesWithoutADrain) {
    // The expansion is 9 bytes of "All your ", 8 of the argument and 19 of the tail, 36 together,
    // so 64 bytes of room leave no reason to drain.
    Fake f(64);
    EXPECT_EQ(printGreeting(f.w()), Error::none);
    EXPECT_EQ(f.w().end, 36u);
    EXPECT_EQ(f.buffered(), greeting);
    EXPECT_EQ(f.calls(), 0u);
    // The byte after the text is untouched: no terminating zero is written.
    EXPECT_EQ(f.storage()[36], 0xAA);
}

// The print must append at `end` rather than start at 0: 4 held bytes plus 36 new ones put `end`
// at 40, and the byte at index 40 keeps its fill pattern.
TEST(PrintGreeting, FollowsBytesAlreadyBuffered) {
    Fake f(64);
    f.preload("PRE:");
    EXPECT_EQ(printGreeting(f.w()), Error::none);
    EXPECT_EQ(f.buffered(), "PRE:" + std::string(greeting));
    EXPECT_EQ(f.w().end, 40u);
    EXPECT_EQ(f.calls(), 0u);
    EXPECT_EQ(f.storage()[40], 0xAA);
}

TEST(PrintGreeting, FollowsBytesAlreadyBufferedAsFarAsTheyFitThenDrains) {
    // 10 held + "All your " + "codebase" = 27 fit in 40; the last piece does
    // not, and goes to the drain behind the buffered bytes.
    Fake f(40);
    // Adding the 19-byte tail to the 27 bytes held would need 46, more than the 40 there are.
    f.preload("0123456789");
    EXPECT_EQ(printGreeting(f.w()), Error::none);
    // A fatal assertion, because the log's first record is read next and would not exist without a
    // call.
    ASSERT_EQ(f.calls(), 1u);
    // The log keeps the buffered bytes and the newly passed data apart, which shows that the tail
    // was not copied into the buffer first.
    EXPECT_EQ(f.state().log[0].buffered, "0123456789All your codebase");
    EXPECT_EQ(f.state().log[0].data, std::vector<std::string>{" are belong to us.\n"});
    EXPECT_EQ(f.destination(), "0123456789" + std::string(greeting));
    // Once the drain has taken both the held bytes and the new data, nothing may remain buffered,
    // or a later flush would send it twice.
    EXPECT_EQ(f.w().end, 0u);
}

// With no buffer each piece needs a drain call of its own, so the log shows how the template was
// cut: literal, argument, literal. The numbering of failing_steps rests on this order.
TEST(PrintGreeting, AnUnbufferedWriterHandsOverThePiecesInOrder) {
    Fake f(0);
    EXPECT_EQ(printGreeting(f.w()), Error::none);
    ASSERT_EQ(f.calls(), 3u);
    EXPECT_EQ(f.state().log[0].data, std::vector<std::string>{"All your "});
    EXPECT_EQ(f.state().log[1].data, std::vector<std::string>{"codebase"});
    EXPECT_EQ(f.state().log[2].data, std::vector<std::string>{" are belong to us.\n"});
    EXPECT_EQ(f.destination(), greeting);
}

TEST(PrintGreeting, TinyBuffersAndShortDrainsDeliverTheSame36Bytes) {
    // The sizes sit on and beside the piece boundaries: 9 is the first literal, 17 adds the
    // argument, 36 is the whole text. One less or one more shows an error in the test for what
    // still fits.
    for (usize size : {0, 1, 5, 9, 10, 17, 18, 35, 36, 37}) {
        // A small limit makes the drain take only part of what it is offered, so the writer has to
        // go on from the right byte. With K 1 and no buffer, the 9-byte first piece needs nine
        // calls.
        for (usize max_per_call : {unlimited, usize{1}, usize{3}, usize{7}}) {
            SCOPED_TRACE(testing::Message() << "buffer " << size << ", K " << max_per_call);
            Fake f(size, max_per_call);
            ASSERT_EQ(printGreeting(f.w()), Error::none);
            // Compares output() rather than the destination, because a print does not flush: with
            // a buffer of 36 the whole text is still held and nothing has reached the drain.
            EXPECT_EQ(f.output(), greeting);
            // A zero byte would mean that the terminator of a string literal was counted as part
            // of a piece.
            EXPECT_EQ(f.output().find('\0'), std::string::npos);
            // An exact fit needs no drain, so 36 is the first size without a call, while 35
            // already forces one.
            EXPECT_EQ(f.calls() == 0, size >= 36);
        }
    }
}

// Unbuffered, failing drain call N: 1 = the first piece, 2 = the argument,
// 3 = the second piece.
struct FailingStep {
    // Counted from 1. It equals the number of the failing piece only while the writer has no
    // buffer and the drain takes a piece whole.
    usize fail_at;
    const char* taken;  // what the earlier steps wrote
};
// Each `taken` is the text of the pieces before the failing one: 0, 9 and 17 bytes.
constexpr FailingStep failing_steps[] = {
    {1, ""},
    {2, "All your "},
    {3, "All your codebase"},
};

TEST(PrintGreeting, AFailingStepStopsThePrintWithWriteFailed) {
    for (const FailingStep& step : failing_steps) {
        SCOPED_TRACE(testing::Message() << "failing call " << step.fail_at);
        Fake f(0, unlimited, step.fail_at);
        EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
        // The count includes the failing call itself, so a failure in call 2 must leave exactly 2
        // calls and the tail unsent.
        EXPECT_EQ(f.calls(), step.fail_at) << "later parts must not be attempted";
        EXPECT_EQ(f.destination(), step.taken);
#if !MARLOBE_DEBUG
        // The optimised build keeps no trace.
        EXPECT_EQ(builtin::traceIndex(), 0u);
#endif
    }
}

TEST(PrintGreeting, AFailureWithBytesBufferedKeepsThemBuffered) {
    // Buffer 20: "All your " buffered, "codebase" fits too (17); the second
    // piece goes to the drain, which fails: the buffer still holds 17 bytes.
    Fake f(20, unlimited, 1);
    // The tail would bring the 17 held bytes to 36, past the 20 there are, so the first drain call
    // comes from the third piece, and that is the call set to fail.
    EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
    EXPECT_EQ(f.calls(), 1u);
    EXPECT_EQ(f.destination(), "");
    // A failed drain must not clear the buffer: the held bytes are not written yet, and the
    // writer's owner decides whether to try again or drop them.
    EXPECT_EQ(f.buffered(), "All your codebase");
}

TEST(PrintGreeting, EmptyTemplateWritesNothing) {
    // With no buffer even a small write would have to call the drain, so a count of 0 proves that
    // none was attempted.
    Fake f(0);
    EXPECT_EQ(f.w().print<"">(), Error::none);
    EXPECT_EQ(f.calls(), 0u);
}

// ---------------------------------------------------------------------------
// The error-return trace.

#if MARLOBE_DEBUG

TEST(ErrorReturnTrace, PathOfEachFailingStepOfTheGreeting) {
    // Collects the newest entry of each failure, to be compared once the loop is done.
    std::vector<usize> print_entries;
    // Holds the start address of the function around each newest entry. A set drops duplicates, so
    // a size of 1 means that they share one function.
    std::set<uptr> print_functions;
    for (const FailingStep& step : failing_steps) {
        SCOPED_TRACE(testing::Message() << "failing call " << step.fail_at);
        Fake f(0, unlimited, step.fail_at);
        // Must be in place before the print, since entries go to the trace that is current when
        // the error passes up. Room for 16 is more than the longest path of 6.
        unit::TraceScope trace(16);
        ASSERT_EQ(printGreeting(f.w()), Error::WriteFailed);
        std::vector<usize> entries = trace.entries();
        std::vector<std::string> names;
        // Turns each stored address into the name of the function around it, because the addresses
        // themselves differ from build to build.
        for (usize e : entries) names.push_back(unit::symbolOf(e).name);
        std::string all;
        for (const std::string& n : names) all += "\n  " + n;
        SCOPED_TRACE("entries:" + all);

        // Oldest first: the drain's own entry, then writeAll's, ...
        const usize expected_count = step.fail_at == 2 ? 6 : 3;
        // A literal fails through drain, writeAll and print, 3 entries. The argument goes through
        // drain, writeAll, alignBuffer, alignBufferOptions, printValue and print, 6 entries.
        ASSERT_EQ(trace.index(), expected_count);
        EXPECT_TRUE(contains(names[0], "unit::fakeDrain"));
        EXPECT_TRUE(contains(names[1], "Io::Writer::writeAll"));
        if (step.fail_at == 2) {
            // The argument: alignBuffer, alignBufferOptions, then printValue
            // directly before print.
            EXPECT_TRUE(contains(names[2], "Io::Writer::alignBuffer("));
            EXPECT_TRUE(contains(names[3], "Io::Writer::alignBufferOptions"));
            EXPECT_TRUE(contains(names[4], "Io::Writer::printValue<"));
        }
        // ... up to print's, the newest, which lies inside the print function.
        const std::string& newest = names.back();
        EXPECT_TRUE(contains(newest, "Io::Writer::print<")) << newest;
        // Rules out a path that stops at printValue without print adding its own entry.
        EXPECT_FALSE(contains(newest, "printValue")) << newest;
        print_entries.push_back(entries.back());
        print_functions.insert(unit::symbolOf(entries.back()).start);
        EXPECT_TRUE(trace.guardIntact());
    }
    // Each step passes the error up from its own call site within print.
    ASSERT_EQ(print_entries.size(), 3u);
    // The three addresses must differ in pairs: if two were equal, a trace could not tell which
    // part of the template failed.
    EXPECT_NE(print_entries[0], print_entries[1]);
    EXPECT_NE(print_entries[1], print_entries[2]);
    EXPECT_NE(print_entries[0], print_entries[2]);
    EXPECT_EQ(print_functions.size(), 1u) << "all three lie in the same print function";
}

TEST(ErrorReturnTrace, TheSameFailureRecordsTheSameAddresses) {
    std::vector<usize> first, second;
    // Both runs go through the same statements with a new Fake and a new trace, so a difference
    // could only come from state left behind by the first run.
    for (std::vector<usize>* out : {&first, &second}) {
        Fake f(0, unlimited, 2);
        unit::TraceScope trace(16);
        ASSERT_EQ(printGreeting(f.w()), Error::WriteFailed);
        *out = trace.entries();
    }
    EXPECT_EQ(first, second);
}

// The index counts errors passed up, not entries stored, so it may exceed the room. A reader must
// limit itself to the smaller of the two, as entries() does here with 2 of 6.
TEST(ErrorReturnTrace, ATraceWithoutRoomStoresNothingButCountsOn) {
    // Room for 2 of the 6 entries of a failure in the argument.
    {
        Fake f(0, unlimited, 2);
        unit::TraceScope trace(2);
        EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
        EXPECT_EQ(trace.index(), 6u);
        ASSERT_EQ(trace.entries().size(), 2u);
        // The oldest entries are the ones kept: once the room is used up, later ones are counted
        // but overwrite nothing.
        EXPECT_TRUE(contains(unit::symbolOf(trace.entries()[0]).name, "unit::fakeDrain"));
        EXPECT_TRUE(trace.guardIntact()) << "nothing stored past the room";
    }
    // No room at all.
    {
        Fake f(0, unlimited, 1);
        // With no room even the first entry must be dropped, yet the 3 steps of a failing literal
        // are still counted.
        unit::TraceScope trace(0);
        EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
        EXPECT_EQ(trace.index(), 3u);
        EXPECT_TRUE(trace.guardIntact());
    }
}

TEST(ErrorReturnTrace, ReturnErrorDirectly) {
    unit::TraceScope scope(2);
    // A reference to the scope's own trace, so setting `index` below changes what returnError sees
    // on its next call.
    builtin::StackTrace& trace = scope.trace();
    // With room: the entry is stored at `index`.
    EXPECT_EQ(builtin::returnError(Error::BrokenPipe), Error::BrokenPipe);
    EXPECT_EQ(trace.index, 1u);
    // Slots start out holding the sentinel, so any other value shows that an address was stored.
    EXPECT_NE(trace.instruction_addresses[0], unit::TraceScope::sentinel);
    // Index at or past the room: nothing stored, the index still grows by
    // one, the error passes up unchanged.
    trace.index = 2;
    // Index 2 equals the room, the first position that must not be written. The second round
    // starts at 5, well past it, to show that the check is not just for equality.
    EXPECT_EQ(builtin::returnError(Error::NoSpaceLeft), Error::NoSpaceLeft);
    EXPECT_EQ(trace.index, 3u);
    trace.index = 5;
    EXPECT_EQ(builtin::returnError(Error::WouldBlock), Error::WouldBlock);
    EXPECT_EQ(trace.index, 6u);
    EXPECT_TRUE(scope.guardIntact());
    // The free functions work on the current trace, which TraceScope has set to its own: reading
    // gives 6 and restoring to 1 shows in the trace itself.
    EXPECT_EQ(builtin::traceIndex(), 6u);
    builtin::restoreTraceIndex(1);
    EXPECT_EQ(trace.index, 1u);
    EXPECT_EQ(builtin::currentTrace(), &trace);
}

TEST(ErrorReturnTrace, NoTraceMeansNothingRecorded) {
    // Setting a trace returns the one before it, which the last line puts back. The checks in
    // between are EXPECT, not ASSERT, so a failed one does not return early and skip that step.
    builtin::StackTrace* old = builtin::setCurrentTrace(nullptr);
    EXPECT_EQ(builtin::currentTrace(), nullptr);
    EXPECT_EQ(builtin::returnError(Error::InputOutput), Error::InputOutput);
    EXPECT_EQ(builtin::traceIndex(), 0u);
    builtin::restoreTraceIndex(7);  // no trace: nothing happens
    EXPECT_EQ(builtin::traceIndex(), 0u);
    Fake f(0, unlimited, 1);
    // The whole print path must also cope with a null trace and still deliver the error.
    EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
    builtin::setCurrentTrace(old);
}

TEST(ErrorReturnTrace, ADirectPrintValueEndsWithItsOwnEntry) {
    Fake f(0, unlimited, 1);
    unit::TraceScope trace(16);
    fmt::Options options;
    // The extra parentheses keep the preprocessor from splitting the argument at the commas inside
    // the template argument list.
    EXPECT_EQ((f.w().printValue<fmt::SpecifierName{{'d'}, 1}>(options, -5, 0)), Error::WriteFailed);
    // drain, writeAll, alignBuffer, alignBufferOptions, printInt, printValue.
    ASSERT_EQ(trace.index(), 6u);
    EXPECT_TRUE(contains(unit::symbolOf(trace.entries()[4]).name, "Io::Writer::printInt"));
    EXPECT_TRUE(contains(unit::symbolOf(trace.entries()[5]).name, "Io::Writer::printValue<"));
}

#else  // the optimised build

TEST(ErrorReturnTrace, ReleaseReturnErrorIsTheIdentityAndRecordsNothing) {
    // Walks the numeric codes from 0 up to Error::Unexpected, so Error::none is held to the same
    // rule if its code lies in that range.
    for (u16 code = 0; code <= static_cast<u16>(Error::Unexpected); ++code) {
        Error err = static_cast<Error>(code);
        EXPECT_EQ(builtin::returnError(err), err);
    }
    EXPECT_EQ(builtin::traceIndex(), 0u);
    // Restoring must have no effect in this build: a later read still gives 0, not 5.
    builtin::restoreTraceIndex(5);
    EXPECT_EQ(builtin::traceIndex(), 0u);
    Fake f(0, unlimited, 2);
    EXPECT_EQ(printGreeting(f.w()), Error::WriteFailed);
    EXPECT_EQ(builtin::traceIndex(), 0u);
}

#endif

// ---------------------------------------------------------------------------
// Value outputs by template: a table.

struct PrintCase {
    // The template text itself, used only to label failures.
    const char* name;
    std::string expected;
    // A plain function pointer, so the entries can share one vector although each calls a
    // different instantiation of print.
    Error (*run)(Io::Writer&);
};

// The template must be a compile-time argument, so each entry gets its own lambda. It captures
// nothing, which lets it convert to the function pointer but limits the arguments to what can be
// named without a capture. A case without arguments ends in a comma so that the variadic part is
// present but empty.
#define PRINT_CASE(tmpl, expected, ...) \
    PrintCase { tmpl, expected, [](Io::Writer& w) { return w.print<tmpl>(__VA_ARGS__); } }

// Width only pads and never cuts, and precision leaves strings whole. With centring an odd spare
// byte goes to the right: 8 bytes in a width of 11 leave 3, split as 1 and 2. The character before
// the alignment sign is the fill, even if it is ':' or '0' or a byte above 127.
std::vector<PrintCase> stringCases() {
    return {
        PRINT_CASE("{s}", "codebase", "codebase"),
        PRINT_CASE("{s:*<12}", "codebase****", "codebase"),
        PRINT_CASE("{s:*>12}", "****codebase", "codebase"),
        PRINT_CASE("{s:*^12}", "**codebase**", "codebase"),
        PRINT_CASE("{s:*^11}", "*codebase**", "codebase"),
        PRINT_CASE("{s:*^13}", "**codebase***", "codebase"),
        PRINT_CASE("{s:4}", "codebase", "codebase"),
        PRINT_CASE("{s:8}", "codebase", "codebase"),
        PRINT_CASE("{s:*^8}", "codebase", "codebase"),
        PRINT_CASE("{s:.2}", "codebase", "codebase"),
        PRINT_CASE("{s:.12}", "codebase", "codebase"),
        PRINT_CASE("{s:*^12.2}", "**codebase**", "codebase"),
        PRINT_CASE("{s:12}", "    codebase", "codebase"),  // default: right, spaces
        PRINT_CASE("{s:<12}", "codebase    ", "codebase"),
        PRINT_CASE("{s:^}", "codebase", "codebase"),
        PRINT_CASE("{s::<10}", "codebase::", "codebase"),
        PRINT_CASE("{s:0>10}", "00codebase", "codebase"),
        PRINT_CASE("{s:\xE9<10}", std::string("codebase\xE9\xE9"), "codebase"),
        PRINT_CASE("[{s}]", "[]", ""),
        PRINT_CASE("{s:-^5}", "-----", ""),
        PRINT_CASE("{s}", "bytes", unit::bytesOf("bytes")),
        PRINT_CASE("{s}", "chars", Slice<const char>{"chars!", 5}),
        PRINT_CASE("{s}{s}{s}", "abc", "a", "b", "c"),
        PRINT_CASE("", "", ),
        PRINT_CASE("plain text", "plain text", ),
    };
}

// Hex output of a negative number is a sign and the magnitude, not the two's complement bits, so
// -255 gives -ff. The limits matter because the magnitude of INT64_MIN does not fit in its own
// type. Width counts the sign: -42 in 6 gets three spaces. Precision changes nothing, and "{}"
// prints decimal.
std::vector<PrintCase> integerCases() {
    return {
        PRINT_CASE("{d}", "0", 0),
        PRINT_CASE("{d}", "42", 42),
        PRINT_CASE("{d}", "-1", -1),
        PRINT_CASE("{d}", "-9223372036854775808", INT64_MIN),
        PRINT_CASE("{d}", "9223372036854775807", INT64_MAX),
        PRINT_CASE("{d}", "18446744073709551615", UINT64_MAX),
        PRINT_CASE("{d}", "-2147483648", INT_MIN),
        PRINT_CASE("{d}", "4294967295", UINT32_MAX),
        PRINT_CASE("{d}", "-128", static_cast<i8>(-128)),
        PRINT_CASE("{d}", "255", static_cast<u8>(255)),
        PRINT_CASE("{d}", "-32768", static_cast<i16>(-32768)),
        PRINT_CASE("{d}", "65535", static_cast<u16>(65535)),
        PRINT_CASE("{d}", "-5", -5LL),
        PRINT_CASE("{d}", "5", 5ULL),
        PRINT_CASE("{x}", "0", 0),
        PRINT_CASE("{x}", "ff", 255),
        PRINT_CASE("{x}", "a", 10),
        PRINT_CASE("{x}", "deadbeef", 0xdeadbeefu),
        PRINT_CASE("{x}", "ffffffffffffffff", UINT64_MAX),
        PRINT_CASE("{x}", "-ff", -255),
        PRINT_CASE("{x}", "-8000000000000000", INT64_MIN),
        PRINT_CASE("{x}", "7fffffffffffffff", INT64_MAX),
        PRINT_CASE("{}", "7", 7),
        PRINT_CASE("{}", "-7", -7),
        PRINT_CASE("{}", "0", 0u),
        PRINT_CASE("{}", "-9223372036854775808", INT64_MIN),
        PRINT_CASE("{}", "18446744073709551615", UINT64_MAX),
        PRINT_CASE("{d:5}", "   42", 42),
        PRINT_CASE("{d:<5}", "42   ", 42),
        PRINT_CASE("{d:^6}", "  42  ", 42),
        PRINT_CASE("{d:^5}", " 42  ", 42),
        PRINT_CASE("{d:0>5}", "00042", 42),
        PRINT_CASE("{d:6}", "   -42", -42),
        PRINT_CASE("{d:2}", "12345", 12345),
        PRINT_CASE("{d:.3}", "5", 5),
        PRINT_CASE("{x:*>6}", "****ff", 255),
        PRINT_CASE("{:3}", "  9", 9),
        PRINT_CASE("{d}/{x}/{}", "10/a/10", 10, 10, 10),
        PRINT_CASE("thread {d} panic: {s}\n", "thread 1234 panic: boom\n", 1234u, "boom"),
    };
}

// Doubled braces are taken in pairs from the left: in "a{{{d}}}b" the first two give '{', then {d}
// gives 5, then the last two give '}'. An explicit position may repeat or run backwards, and in
// "{2s}{0s}{s}" the placeholder without a number takes argument 1.
std::vector<PrintCase> escapeAndPositionCases() {
    return {
        PRINT_CASE("{{", "{", ),
        PRINT_CASE("}}", "}", ),
        PRINT_CASE("{{}}", "{}", ),
        PRINT_CASE("{{{{", "{{", ),
        PRINT_CASE("{{s}}", "{s}", ),
        PRINT_CASE("a{{{d}}}b", "a{5}b", 5),
        PRINT_CASE("{{{s}", "{x", "x"),
        PRINT_CASE("{s}}}", "x}", "x"),
        PRINT_CASE("{1s}{0s}", "ba", "a", "b"),
        PRINT_CASE("{0s}{0s}", "xx", "x"),
        PRINT_CASE("{1d}-{0s}", "3-n", "n", 3),
        PRINT_CASE("{2s}{0s}{s}", "cab", "a", "b", "c"),
        PRINT_CASE("{1s:*>4}{0d:<3}|", "***b7  |", 7, "b"),
    };
}

void runPrintCases(const std::vector<PrintCase>& cases) {
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "template \"" << c.name << "\"");
        // Buffered, unbuffered and through a one-byte drain: the same bytes.
        for (auto [size, max_per_call] : {std::pair<usize, usize>{64, unlimited},
                                          {0, unlimited},
                                          {3, 1}}) {
            Fake f(size, max_per_call);
            // A failure here leaves the helper at once, so the remaining cases of that table are
            // not run.
            ASSERT_EQ(c.run(f.w()), Error::none);
            EXPECT_EQ(f.output(), c.expected) << "buffer " << size << ", K " << max_per_call;
        }
    }
}

TEST(PrintValue, StringsWithFillAlignmentWidthAndPrecision) {
    runPrintCases(stringCases());
}

TEST(PrintValue, IntegersDecimalHexAndDefault) {
    runPrintCases(integerCases());
}

TEST(PrintTemplate, EscapedBracesAndExplicitArgumentPositions) {
    runPrintCases(escapeAndPositionCases());
}

// ---------------------------------------------------------------------------
// printValue called directly.

template <fmt::SpecifierName specifier, typename T>
std::string directValue(fmt::Options options, const T& value, usize max_depth) {
    // No flush is needed, since output() also covers the bytes still buffered.
    Fake f(64);
    EXPECT_EQ(f.w().printValue<specifier>(options, value, max_depth), Error::none);
    return f.output();
}

TEST(PrintValue, DirectCallWithMaxDepthZeroChangesNothing) {
    constexpr fmt::SpecifierName s{{'s'}, 1};
    // The comparison must respect the length, not just the first characters: "s" matches neither
    // the empty name nor "d".
    static_assert(s.is("s") && !s.is("") && !s.is("d"));
    fmt::Options options;
    options.width = 12;
    options.alignment = fmt::Alignment::center;
    options.fill = '*';
    // The depth must not matter for plain strings and integers, so both ends of its range are
    // tried, 0 and SIZE_MAX.
    for (usize depth : {usize{0}, usize{1}, fmt::fmt_max_depth, SIZE_MAX}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ((directValue<s>(options, "codebase", depth)), "**codebase**");
        EXPECT_EQ((directValue<s>(fmt::Options{}, "codebase", depth)), "codebase");
        EXPECT_EQ((directValue<fmt::SpecifierName{{'d'}, 1}>(fmt::Options{}, INT64_MIN, depth)),
                  "-9223372036854775808");
        EXPECT_EQ((directValue<fmt::SpecifierName{{'x'}, 1}>(fmt::Options{}, 48879, depth)), "beef");
        // A default SpecifierName is the empty one, as in "{}". The two characters of -3 in a
        // width of 12 leave 10, five on each side.
        EXPECT_EQ((directValue<fmt::SpecifierName{}>(options, -3, depth)), "*****-3*****");
    }
}

TEST(PrintValue, SpecifierAndOptionsBuiltFromATemplate) {
    // Takes the same steps by hand, from text through plan to specifier and options, at compile
    // time, because the specifier has to be a template argument.
    static constexpr fmt::FixedString text{"{s:*^11.4}"};
    static constexpr auto plan = fmt::parse<text, 1>();
    static_assert(plan.count == 1);
    static constexpr fmt::SpecifierName name = fmt::specifierOf(text, plan.segments[0].placeholder);
    static constexpr fmt::Options options = fmt::optionsOf(plan.segments[0].placeholder);
    static_assert(name.is("s"));
    static_assert(options.width.present && options.width.value == 11);
    static_assert(options.precision.present && options.precision.value == 4);
    static_assert(options.alignment == fmt::Alignment::center && options.fill == '*');
    // Width 11 leaves 3 bytes to fill, 1 left and 2 right. The precision of 4 is parsed but does
    // not shorten the string.
    EXPECT_EQ((directValue<name>(options, "codebase", 0)), "*codebase**");
    EXPECT_EQ((directValue<name>(options, "codebase", fmt::fmt_max_depth)), "*codebase**");
}

TEST(PrintTemplate, TheGreetingsPlan) {
    static constexpr fmt::FixedString text{"All your {s} are belong to us.\n"};
    static constexpr auto plan = fmt::parse<text, 1>();
    // 9 bytes of literal, 3 of "{s}" and 19 of literal. The tail therefore starts at 12.
    static_assert(text.size() == 31);
    ASSERT_EQ(plan.count, 3u);
    EXPECT_EQ(plan.segments[0].kind, fmt::Segment::Kind::literal);
    EXPECT_EQ(plan.segments[0].start, 0u);
    EXPECT_EQ(plan.segments[0].len, 9u);
    EXPECT_EQ(plan.segments[1].kind, fmt::Segment::Kind::placeholder);
    EXPECT_EQ(plan.segments[1].arg_index, 0u);
    EXPECT_EQ(plan.segments[2].kind, fmt::Segment::Kind::literal);
    EXPECT_EQ(plan.segments[2].start, 12u);
    EXPECT_EQ(plan.segments[2].len, 19u) << "the terminating zero is not part of the piece";
}

TEST(PrintValue, AFailingValueOutputStopsThePrint) {
    // "{s:*^12}" unbuffered: fill, bytes, fill; then "!" — the bytes fail.
    Fake f(0, unlimited, 2);
    EXPECT_EQ((f.w().print<"{s:*^12}!">("codebase")), Error::WriteFailed);
    EXPECT_EQ(f.calls(), 2u);
    // Four spare bytes split into 2 and 2, and the leading two go out in one call. The failure of
    // the second call stops the closing fill as well as the "!".
    EXPECT_EQ(f.destination(), "**");
}

}  // namespace
