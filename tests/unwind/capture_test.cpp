// Captures of the calling thread's own stack: chains of calls built with and
// without frame pointers and call-frame information, the caps on depth, and
// the end of the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chains.hpp"
#include "debug/unwind/capture.hpp"
#include "support.hpp"

using Chain = usize (*)(Slice<usize>, const unwind::Options&);

// Named, so that dladdr finds them: the test bodies and these helpers.
extern "C" [[gnu::noipa]] std::vector<usize> capture_through(Chain chain,
                                                             const unwind::Options& options) {
    std::vector<usize> frames(32);
    frames.resize(chain({frames.data(), frames.size()}, options));
    asm volatile("" ::: "memory");
    return frames;
}

extern "C" [[gnu::noipa]] usize capture_recurse(int depth, Slice<usize> out,
                                                const unwind::Options& options,
                                                Slice<usize> skipped) {
    if (depth > 0) {
        usize count = capture_recurse(depth - 1, out, options, skipped);
        asm volatile("" ::: "memory");
        return count;
    }
    unwind::Options skipping = options;
    skipping.skip = 2;
    // `skipped` is filled first: its frames 0 and 1 are this call and the
    // next one's, different call sites in the same function.
    usize skipped_count = unwind::captureFromHere(skipped, skipping);
    usize count = unwind::captureFromHere(out, options);
    return skipped_count == 0 ? 0 : count;
}

namespace {

using unwind_test::frameNames;
using unwind_test::optionsFor;

std::vector<std::string> firstNames(const std::vector<usize>& frames, size_t count) {
    std::vector<std::string> names = frameNames(frames, false);
    if (names.size() > count) names.resize(count);
    return names;
}

// The test body that made the capture, as dladdr names it.
bool isTestBody(const std::string& name) {
    return name.find("TestBody") != std::string::npos;
}

struct ChainCase {
    const char* name;
    Chain chain;
    const char* prefix;
};

}  // namespace

TEST(Capture, ChainsThroughCallFrameInformation) {
    const ChainCase cases[] = {
        {"-O0 with frame pointers", cfi_f1, "cfi_"},
        {"-O2 without frame pointers, rbp zeroed", omit_fp_f1, "omit_fp_"},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<usize> frames =
            capture_through(c.chain, optionsFor({unwind_test::executableModule()}));
        std::vector<std::string> names = firstNames(frames, 5);
        ASSERT_EQ(names.size(), 5u);
        std::string p = c.prefix;
        EXPECT_EQ(names[0], p + "f3");
        EXPECT_EQ(names[1], p + "f2");
        EXPECT_EQ(names[2], p + "f1");
        EXPECT_EQ(names[3], "capture_through");
        EXPECT_TRUE(isTestBody(names[4])) << names[4];
    }
}

// The fixtures are what they claim: without call-frame information the
// optimised chain cannot be walked, and the frame-pointer chain can.
TEST(Capture, FramePointersWhereThereIsNoCallFrameInformation) {
    std::vector<unwind::Module> executable = {unwind_test::executableModule()};
    std::vector<std::string> names =
        firstNames(capture_through(fp_only_f1, optionsFor(executable)), 5);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "fp_only_f3");
    EXPECT_EQ(names[1], "fp_only_f2");
    EXPECT_EQ(names[2], "fp_only_f1");
    EXPECT_EQ(names[3], "capture_through");
    EXPECT_TRUE(isTestBody(names[4])) << names[4];

    std::vector<unwind::Module> none;
    std::vector<std::string> walked =
        frameNames(capture_through(omit_fp_f1, optionsFor(none)), false);
    ASSERT_FALSE(walked.empty());
    for (const std::string& name : walked) EXPECT_NE(name, "omit_fp_f1");
}

// Functions whose rules are only in .debug_frame, handed over as read from
// the executable's file.
TEST(Capture, ChainThroughDebugFrame) {
    std::vector<u8> debug_frame = unwind_test::executableSection(".debug_frame");
    ASSERT_FALSE(debug_frame.empty());
    unwind::Module with_debug_frame = unwind_test::executableModule();
    with_debug_frame.debug_frame = unwind_test::bytesOf(debug_frame);

    std::vector<std::string> names =
        firstNames(capture_through(debug_frame_f1, optionsFor({with_debug_frame})), 5);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "debug_frame_f3");
    EXPECT_EQ(names[1], "debug_frame_f2");
    EXPECT_EQ(names[2], "debug_frame_f1");
    EXPECT_EQ(names[3], "capture_through");
    EXPECT_TRUE(isTestBody(names[4])) << names[4];

    // Without it the walk does not get past the function that zeroed rbp.
    std::vector<std::string> walked = frameNames(
        capture_through(debug_frame_f1, optionsFor({unwind_test::executableModule()})), false);
    for (const std::string& name : walked) EXPECT_NE(name, "debug_frame_f1");
}

// With every loaded module, the walk goes through the C library's start-up
// and ends at the executable's entry, which marks its return address
// undefined.
TEST(Capture, EndsAtTheProcessEntry) {
    std::vector<usize> frames(unwind::max_frames);
    usize count = unwind::captureFromHere({frames.data(), frames.size()},
                                          optionsFor(unwind_test::loadedModules()));
    frames.resize(count);
    ASSERT_GT(count, 3u);
    ASSERT_LT(count, unwind::max_frames);
    std::vector<std::string> names = frameNames(frames, false);
    EXPECT_TRUE(isTestBody(names.front())) << names.front();
    EXPECT_EQ(names.back(), "_start");
}

TEST(Capture, DepthIsCappedByTheArrayAndTheLimit) {
    std::vector<unwind::Module> executable = {unwind_test::executableModule()};
    unwind::Options options = optionsFor(executable);
    std::vector<usize> skipped(8);
    for (size_t room : {size_t{0}, size_t{1}, size_t{5}, unwind::max_frames + 36}) {
        SCOPED_TRACE(room);
        std::vector<usize> frames(room + 1, 0xdead);
        usize count =
            capture_recurse(100, {frames.data(), room}, options, {skipped.data(), skipped.size()});
        EXPECT_EQ(count, room < unwind::max_frames ? room : unwind::max_frames);
        EXPECT_EQ(frames[room], 0xdeadu);  // nothing written past the room given
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(unwind_test::functionAt(frames[i] - 1), "capture_recurse") << i;
        }
        if (count >= 4) {
            // Two frames left out: the rest is the same walk.
            EXPECT_EQ(skipped[0], frames[2]);
            EXPECT_EQ(skipped[1], frames[3]);
        }
    }
}
