// The start-up's stack limit, seen through strace: the debug build's
// PT_GNU_STACK asks for 16 MiB, so it reads RLIMIT_STACK and raises the soft
// limit to 16 MiB, or to the hard limit when that is lower, and only when
// the soft limit is lower. The optimised build asks for no size and makes
// neither call. Every other call of the run is checked as well.
#include <sys/resource.h>

#include "build.hpp"
#include "process.hpp"
#include "strace_log.hpp"

namespace e2e {
namespace {

constexpr rlim_t kMiB = 1024 * 1024;
// The hard limit as this process has it (it cannot be raised without privilege).
constexpr rlim_t kKeepHard = 0;

struct StackLimits {
    const char* name;
    rlim_t soft;
    rlim_t hard;                           // kKeepHard: as inherited
    std::optional<uint64_t> debug_raises;  // the new soft limit, if the debug build sets one
};

const StackLimits kStackLimits[] = {
    {"Soft8MiB", 8 * kMiB, kKeepHard, 16 * kMiB},
    {"Soft4MiBHard8MiB", 4 * kMiB, 8 * kMiB, 8 * kMiB},
    {"Soft4MiBHard16MiB", 4 * kMiB, 16 * kMiB, 16 * kMiB},
    {"SoftExactly16MiB", 16 * kMiB, kKeepHard, std::nullopt},
    {"Soft32MiB", 32 * kMiB, kKeepHard, std::nullopt},
    {"SoftUnlimited", RLIM_INFINITY, kKeepHard, std::nullopt},
};

void PrintTo(const StackLimits& p, std::ostream* out) {
    *out << p.name;
}

class StackLimit : public testing::TestWithParam<StackLimits> {};

TEST_P(StackLimit, IsRaisedOnlyBelowTheWantedSizeAndWithinTheHardLimit) {
    const StackLimits& p = GetParam();
    rlimit inherited;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &inherited), 0);
    const rlimit limit = {p.soft, p.hard == kKeepHard ? inherited.rlim_max : p.hard};
    if (limit.rlim_max > inherited.rlim_max || limit.rlim_cur > limit.rlim_max ||
        (p.debug_raises && *p.debug_raises > limit.rlim_max)) {
        GTEST_SKIP() << "the inherited hard stack limit " << inherited.rlim_max
                     << " is too low for this case";
    }

    TempDir dir;
    Command command{.path = kMarlobe, .argv = {kMarlobe}};
    command.stack_limit = limit;
    StraceLog log;
    const Outcome outcome = RunUnderStrace(command, dir, &log);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(DescribeStatus(outcome.status), ExitedWith(0)) << outcome.err;
    EXPECT_TRUE(SameBytes(outcome.err, kGreeting));

    StackLimitCalls stack;
    ASSERT_TRUE(MakesOnly(log, kMarlobe, kDebugBuild, {{kGreeting, "36"}}, &stack));
    if (kDebugBuild) {
        ASSERT_TRUE(stack.read.has_value());
        EXPECT_EQ(stack.read->rlim_cur, limit.rlim_cur) << "the soft limit the program read";
        EXPECT_EQ(stack.read->rlim_max, limit.rlim_max) << "the hard limit the program read";
        EXPECT_EQ(stack.raised_soft, p.debug_raises);
    } else {
        EXPECT_FALSE(stack.read.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(StartUp, StackLimit, testing::ValuesIn(kStackLimits),
                         [](const testing::TestParamInfo<StackLimits>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
