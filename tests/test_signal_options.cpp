// --adc=FORM:HZ: the simulated converter's signal generator at start.

#include <gtest/gtest.h>

#include "app/options.h"

// Checks that ParseOptions turns the argument into a generator with the form and frequency set,
// held in an optional that stays empty when the option is absent, and that a bad value gives a
// fixed message.
TEST(AdcOption, FormAndFrequencyAreTaken) {
    EXPECT_FALSE(app::ParseOptions({}).options.adc.has_value());
    struct Case {
        const char* arg;
        sim::Waveform form;
        double hertz;
    };
    for (const Case c : {Case{"--adc=sine:1", sim::Waveform::Sine, 1},
                         Case{"--adc=square:2.5", sim::Waveform::Square, 2.5},
                         Case{"--adc=triangle:0.1", sim::Waveform::Triangle, 0.1},
                         Case{"--adc=ramp:50", sim::Waveform::Ramp, 50},
                         Case{"--adc=noise:10", sim::Waveform::Noise, 10}}) {
        const app::ParsedOptions p = app::ParseOptions({c.arg});
        ASSERT_TRUE(p.error.empty()) << c.arg << ": " << p.error;
        // Has to be an ASSERT: the next lines dereference the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(p.options.adc.has_value()) << c.arg;
        EXPECT_EQ(p.options.adc->Form(), c.form) << c.arg;
        EXPECT_EQ(p.options.adc->Hertz(), c.hertz) << c.arg;
    }
}

TEST(AdcOption, BadValuesGiveOneClearLine) {
    const std::string use =
        ": use --adc=FORM:HZ, FORM sine, triangle, ramp, square or noise, HZ 0.1 to 50";
    // Out-of-range frequencies are errors here, although SetHertz would pull them into range: 51
    // becomes 50 there but is refused on the command line.
    for (const char* bad :
         {"--adc=", "--adc=sine", "--adc=sine:", "--adc=:1", "--adc=saw:1", "--adc=sine:0.05",
          "--adc=sine:51", "--adc=sine:1Hz", "--adc=sine:nan", "--adc=sine:-1", "--adc=Sine:1"}) {
        EXPECT_EQ(app::ParseOptions({bad}).error, "bad value in " + std::string(bad) + use);
    }
}
