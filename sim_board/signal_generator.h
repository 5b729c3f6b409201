#pragma once
// The signal generator on the ADC0804's analogue input of the simulated board: a waveform at a
// frequency, sampled at a given time as the converter's output byte (0 = 0 V, 255 = full scale).

#include <optional>
#include <string>

#include "port/registers.h"

namespace sim {

using port::Byte;

enum class Waveform { Sine, Triangle, Ramp, Square, Noise };

// The names used on the command line ("sine", "triangle", "ramp", "square", "noise").
std::optional<Waveform> ParseWaveform(const std::string& name);
const char* WaveformName(Waveform form);

class SignalGenerator {
  public:
    static constexpr double MinHertz = 0.1;
    static constexpr double MaxHertz = 50.0;

    SignalGenerator() = default;
    SignalGenerator(Waveform form, double hertz) : form_(form) { SetHertz(hertz); }

    Waveform Form() const { return form_; }
    void SetForm(Waveform form) { form_ = form; }
    double Hertz() const { return hertz_; }
    // Clamped to 0.1-50 Hz.
    void SetHertz(double hertz);

    // The converter's byte for the waveform at `seconds` after the generator started. Every
    // form starts its period at 0 s; sine and triangle start at mid-scale and at 0 respectively,
    // rising. Noise is a new pseudo-random level ten times per period, the same for the same
    // time, so a run can be reproduced.
    Byte Sample(double seconds) const;

  private:
    Waveform form_ = Waveform::Sine;
    double hertz_ = 1.0;
};

}  // namespace sim
