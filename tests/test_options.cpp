// The command line of trainer-panel.

#include <gtest/gtest.h>

#include "app/options.h"

// Calls app::ParseOptions with short argument lists and checks both halves of its result: error,
// which is empty on success, and options, which holds the parsed settings. The cases go from the
// defaults through accepted values to refusals, and end with the board-only mode and the real
// ports it excludes.
TEST(Options, NoOptionMeansTheSimulatedBoardAndNoTrace) {
    const app::ParsedOptions p = app::ParseOptions({});
    EXPECT_TRUE(p.error.empty());
    EXPECT_EQ(p.options.backend, app::BackendKind::Sim);
    EXPECT_FALSE(p.options.traceFile.has_value());
    EXPECT_EQ(p.options.dip, 0);
}

TEST(Options, GoodValuesAreTaken) {
    const app::ParsedOptions p = app::ParseOptions({"--port=sim", "--dip=255", "--trace=/tmp/t"});
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.dip, 255);
    // traceFile is an optional, so this comparison also fails when no value was stored.
    EXPECT_EQ(p.options.traceFile, "/tmp/t");
    EXPECT_TRUE(app::ParseOptions({"--help"}).options.help);
    EXPECT_TRUE(app::ParseOptions({"--version"}).options.version);
}

TEST(Options, BadOptionsAndValuesGiveOneClearLine) {
    const std::string dip = ": the DIP switch takes a number from 0 to 255";
    const std::string ports = " (use --port=sim, --port=ppdev or --port=direct)";
    const struct {
        const char* arg;
        // A std::string rather than a pointer, since rows join their own start to a shared tail.
        std::string error;
    } cases[] = {
        {"--dip=300", "bad value in --dip=300" + dip},
        {"--dip=-1", "bad value in --dip=-1" + dip},
        {"--dip=", "bad value in --dip=" + dip},
        {"--dip=5x", "bad value in --dip=5x" + dip},
        {"--dip=0x10", "bad value in --dip=0x10" + dip},
        {"--port=lpt", "unknown port backend 'lpt' in --port=lpt" + ports},
        {"--trace=", "--trace needs a file name: --trace=FILE"},
        {"--frobnicate", "unknown option '--frobnicate' (see --help)"},
        {"dip=3", "unknown option 'dip=3' (see --help)"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::ParseOptions({c.arg}).error, c.error) << c.arg;
}

TEST(Options, BoardOnlyIsTheSimulatedBoardAlone) {
    // --dip is accepted here because board-only still shows the simulated board, which it sets.
    const app::ParsedOptions p = app::ParseOptions({"--board-only", "--dip=3"});
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.options.boardOnly);
    EXPECT_FALSE(app::ParseOptions({}).options.boardOnly);
    for (const char* real : {"--port=ppdev", "--port=direct"}) {
        const app::ParsedOptions bad = app::ParseOptions({"--board-only", real});
        // The refusal ends with the conflicting argument as it was given, such as --port=ppdev.
        EXPECT_EQ(bad.error,
                  std::string("--board-only shows the simulated board: leave out ") + real);
    }
}
