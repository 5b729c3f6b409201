// The command line of trainer-panel.

#include <gtest/gtest.h>

#include "app/options.h"

TEST(Options, NoOptionMeansTheSimulatedBoardAndNoTrace) {
    const app::ParsedOptions p = app::ParseOptions({});
    EXPECT_TRUE(p.error.empty());
    EXPECT_EQ(p.options.backend, "sim");
    EXPECT_FALSE(p.options.traceFile.has_value());
    EXPECT_EQ(p.options.dip, 0);
}

TEST(Options, GoodValuesAreTaken) {
    const app::ParsedOptions p = app::ParseOptions({"--port=sim", "--dip=255", "--trace=/tmp/t"});
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.dip, 255);
    EXPECT_EQ(p.options.traceFile, "/tmp/t");
    EXPECT_TRUE(app::ParseOptions({"--help"}).options.help);
    EXPECT_TRUE(app::ParseOptions({"--version"}).options.version);
}

TEST(Options, BadOptionsAndValuesGiveOneClearLine) {
    for (const char* bad : {"--dip=300", "--dip=-1", "--dip=", "--dip=5x", "--dip=0x10",
                            "--port=lpt", "--trace=", "--frobnicate", "dip=3"}) {
        const app::ParsedOptions p = app::ParseOptions({bad});
        EXPECT_FALSE(p.error.empty()) << bad;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << bad;
    }
}

TEST(Options, BoardOnlyIsTheSimulatedBoardAlone) {
    const app::ParsedOptions p = app::ParseOptions({"--board-only", "--dip=3"});
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.options.boardOnly);
    EXPECT_FALSE(app::ParseOptions({}).options.boardOnly);
    for (const char* real : {"--port=ppdev", "--port=direct"}) {
        const app::ParsedOptions bad = app::ParseOptions({"--board-only", real});
        EXPECT_EQ(bad.error,
                  std::string("--board-only shows the simulated board: leave out ") + real);
    }
}
