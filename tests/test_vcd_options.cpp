// --vcd=FILE, and where the program puts the pin recorder: always on the simulated board (its
// window's timeline), on a real port only when a VCD is asked for.

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/options.h"
#include "app/recording.h"
#include "port/port.h"
#include "sim_board/sim_board.h"

TEST(VcdOption, NamesTheFileOrIsABadOption) {
    const app::ParsedOptions good = app::ParseOptions({"--vcd=/tmp/pins.vcd", "--trace=/tmp/t"});
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.options.vcdFile, "/tmp/pins.vcd");
    EXPECT_FALSE(app::ParseOptions({}).options.vcdFile.has_value());
    EXPECT_EQ(app::ParseOptions({"--vcd="}).error, "--vcd needs a file name: --vcd=FILE");
    EXPECT_NE(app::Usage().find("--vcd=FILE"), std::string::npos);
}

TEST(VcdOption, TheRecorderGoesAroundTheBoardOrAroundARealPortWithAVcd) {
    const app::Options options;
    const auto start = std::chrono::steady_clock::now();
    {
        app::PortSetup setup;
        auto sim = std::make_unique<sim::SimBoard>();
        setup.sim = sim.get();
        setup.backend = std::move(sim);
        port::PinRecorder* recorder = app::AddPinRecorder(setup, options, nullptr, start);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(setup.backend.get(), recorder);
        recorder->Out(888, 5);
        EXPECT_EQ(setup.sim->RegistersOf(0).data, 5);
        EXPECT_EQ(recorder->Pins()[0].Data(), 5);
    }
    {
        // A port that is not the simulated board (here one standing in for a real port).
        app::PortSetup setup;
        setup.backend = std::make_unique<sim::SimBoard>();
        port::Backend* real = setup.backend.get();
        EXPECT_EQ(app::AddPinRecorder(setup, options, nullptr, start), nullptr);
        EXPECT_EQ(setup.backend.get(), real);
        const std::string path =
            ::testing::TempDir() + "/vcd-option-" + std::to_string(getpid()) + ".vcd";
        port::PinRecorder* recorder = app::AddPinRecorder(
            setup, options, std::make_unique<port::VcdFile>(path, start), start);
        ASSERT_NE(recorder, nullptr);
        ASSERT_NE(recorder->Vcd(), nullptr);
        EXPECT_EQ(recorder->Pins()[0], port::UnknownPins);  // nothing known of a real port yet
        setup.backend.reset();
        std::remove(path.c_str());
    }
}
