// --sample-ms=N: the grapher's sample interval at start.

#include <gtest/gtest.h>

#include "app/options.h"

// Feeds single command-line arguments to ParseOptions and checks both parts of its result: the
// options, whose interval is 1 when nothing is given, and an error text that stays empty on
// success.
TEST(SampleMsOption, EveryIntervalOfTheTimebaseIsTaken) {
    EXPECT_EQ(app::ParseOptions({}).options.sampleMs, 1);
    for (const int ms : {1, 2, 5, 10, 16, 20, 50, 100}) {
        const std::string arg = "--sample-ms=" + std::to_string(ms);
        const app::ParsedOptions p = app::ParseOptions({arg});
        ASSERT_TRUE(p.error.empty()) << arg << ": " << p.error;
        EXPECT_EQ(p.options.sampleMs, ms) << arg;
    }
}

TEST(SampleMsOption, AValueOutsideTheTimebaseIsABadOption) {
    // Empty, between two accepted steps, beyond the largest, with trailing or leading characters,
    // or too big for a 32-bit int: each is refused, not rounded.
    for (const char* bad :
         {"--sample-ms=", "--sample-ms=0", "--sample-ms=3", "--sample-ms=-1", "--sample-ms=1000",
          "--sample-ms=10ms", "--sample-ms=2.5", "--sample-ms=99999999999", "--sample-ms= 10"}) {
        const app::ParsedOptions p = app::ParseOptions({bad});
        EXPECT_FALSE(p.error.empty()) << bad;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << bad;
        EXPECT_NE(p.error.find(bad), std::string::npos) << p.error;
    }
}
