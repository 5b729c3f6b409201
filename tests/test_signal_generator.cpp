// The signal generator on the simulated ADC0804's input: the converter's byte at given times.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sim_board/signal_generator.h"

using sim::SignalGenerator;
using sim::Waveform;

// What counts is the fraction of hertz times seconds: 50 Hz at 0.005 s is a quarter period, the
// sine's peak, and 0.1 Hz at 7.5 s is three quarters, its lowest point.
TEST(SignalGenerator, SamplesAtGivenTimes) {
    struct Case {
        Waveform form;
        double hertz;
        double seconds;
        int byte;
    };
    // Midway values come out as 128, the middle 127.5 rounded up. The ramp and the square show
    // that a new period begins exactly at 1.0: 255 falls to 0, and 0 rises to 255.
    const Case cases[] = {
        {Waveform::Sine, 1, 0.0, 128},       {Waveform::Sine, 1, 0.25, 255},
        {Waveform::Sine, 1, 0.5, 128},       {Waveform::Sine, 1, 0.75, 0},
        {Waveform::Sine, 1, 1.25, 255},      {Waveform::Sine, 50, 0.005, 255},
        {Waveform::Sine, 0.1, 7.5, 0},       {Waveform::Triangle, 2, 0.0, 0},
        {Waveform::Triangle, 2, 0.125, 128}, {Waveform::Triangle, 2, 0.25, 255},
        {Waveform::Triangle, 2, 0.375, 128}, {Waveform::Triangle, 2, 0.5, 0},
        {Waveform::Ramp, 1, 0.0, 0},         {Waveform::Ramp, 1, 0.5, 128},
        {Waveform::Ramp, 1, 0.999, 255},     {Waveform::Ramp, 1, 1.0, 0},
        {Waveform::Ramp, 4, 0.125, 128},     {Waveform::Square, 1, 0.0, 255},
        {Waveform::Square, 1, 0.49, 255},    {Waveform::Square, 1, 0.5, 0},
        {Waveform::Square, 1, 0.99, 0},      {Waveform::Square, 1, 1.0, 255},
        {Waveform::Square, 10, 0.06, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignalGenerator(c.form, c.hertz).Sample(c.seconds), c.byte)
            << sim::WaveformName(c.form) << " " << c.hertz << " Hz at " << c.seconds << " s";
    }
}

TEST(SignalGenerator, NoiseIsReproducibleAndSpreadsOverTheRange) {
    const SignalGenerator noise(Waveform::Noise, 1);
    // Ten levels a period: constant within a tenth of a second at 1 Hz, the same for the same time.
    EXPECT_EQ(noise.Sample(3.01), noise.Sample(3.09));
    // A second generator gives the same level, so noise may depend on settings and time but not on
    // earlier calls.
    EXPECT_EQ(noise.Sample(3.05), SignalGenerator(Waveform::Noise, 1).Sample(3.05));
    std::set<int> levels;
    double sum = 0;
    constexpr int Steps = 2000;
    for (int i = 0; i < Steps; ++i) {
        // The added 0.05 samples the middle of each tenth, where rounding cannot slip into the
        // neighbouring level.
        const int level = noise.Sample(i * 0.1 + 0.05);
        levels.insert(level);
        sum += level;
    }
    EXPECT_GT(levels.size(), 200u);
    // For 2000 evenly spread levels the mean strays by about 1.7, so 10 leaves ample room.
    EXPECT_NEAR(sum / Steps, 127.5, 10);
}

TEST(SignalGenerator, FrequencyStaysWithinItsRange) {
    SignalGenerator g;
    EXPECT_EQ(g.Form(), Waveform::Sine);
    EXPECT_EQ(g.Hertz(), 1.0);
    // One generator takes all values in turn. NaN comes after 2.5, so ignoring it would leave 2.5
    // and fail; it must become the lower bound.
    for (const auto& [asked, kept] : {std::pair{0.0, 0.1},
                                      {-3.0, 0.1},
                                      {0.1, 0.1},
                                      {50.0, 50.0},
                                      {51.0, 50.0},
                                      {2.5, 2.5},
                                      {std::nan(""), 0.1}}) {
        g.SetHertz(asked);
        EXPECT_EQ(g.Hertz(), kept) << asked;
    }
}

TEST(SignalGenerator, FormsHaveTheirCommandLineNames) {
    for (Waveform form :
         {Waveform::Sine, Waveform::Triangle, Waveform::Ramp, Waveform::Square, Waveform::Noise}) {
        EXPECT_EQ(sim::ParseWaveform(sim::WaveformName(form)), form);
    }
    EXPECT_EQ(sim::ParseWaveform("sine"), Waveform::Sine);
    // Names are matched with their case, and no match gives an empty optional, not a default form.
    EXPECT_FALSE(sim::ParseWaveform("Sine").has_value());
    EXPECT_FALSE(sim::ParseWaveform("").has_value());
}
