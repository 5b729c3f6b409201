/*
 * Works out a waveform's byte directly from the time asked for: nothing advances between samples,
 * so calls may come at any rate and in any order. Sample reduces the time to a phase within the
 * period and shapes that into a level, while noise hashes a step number instead. Parsing and
 * naming share one table.
 */
#include "sim_board/signal_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sim {
namespace {

struct Named {
    Waveform form;
    const char* name;
};
constexpr std::array<Named, 5> Names{{{Waveform::Sine, "sine"},
                                      {Waveform::Triangle, "triangle"},
                                      {Waveform::Ramp, "ramp"},
                                      {Waveform::Square, "square"},
                                      {Waveform::Noise, "noise"}}};

constexpr int NoiseLevelsPerPeriod = 10;

// A level 0.0-1.0 to the nearest converter step.
Byte ToByte(double level) {
    // Halves round away from zero, so a sine's mid-scale 0.5 gives 127.5 and then 128.
    return static_cast<Byte>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
}

// A well-mixed hash of the noise step's number (SplitMix64's finaliser).
Byte NoiseLevel(std::int64_t step) {
    std::uint64_t z = static_cast<std::uint64_t>(step) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<Byte>((z ^ (z >> 31)) >> 56);
}

}  // namespace

std::optional<Waveform> ParseWaveform(const std::string& name) {
    for (const Named& n : Names) {
        if (name == n.name) return n.form;
    }
    return std::nullopt;
}

const char* WaveformName(Waveform form) {
    for (const Named& n : Names) {
        if (n.form == form) return n.name;
    }
    return "";
}

void SignalGenerator::SetHertz(double hertz) {
    // std::clamp would let NaN through; infinities also end at MinHertz.
    hertz_ = std::isfinite(hertz) ? std::clamp(hertz, MinHertz, MaxHertz) : MinHertz;
}

Byte SignalGenerator::Sample(double seconds) const {
    const double cycles = seconds * hertz_;
    // Floor rather than truncation, so -0.25 cycles gives phase 0.75.
    const double phase = cycles - std::floor(cycles);  // 0 <= phase < 1
    switch (form_) {
        case Waveform::Sine:
            return ToByte(0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * phase));
        case Waveform::Triangle:
            return ToByte(phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
        case Waveform::Ramp:
            return ToByte(phase);
        case Waveform::Square:
            return phase < 0.5 ? 255 : 0;
        case Waveform::Noise:
            // Counts steps from time 0, not within the period, so the levels don't repeat each
            // cycle: 1.74 cycles is step 17.
            return NoiseLevel(static_cast<std::int64_t>(std::floor(cycles * NoiseLevelsPerPeriod)));
    }
    return 0;
}

}  // namespace sim
