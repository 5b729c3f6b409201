#pragma once
// An exercise's scenario: what the board holds when a student's program starts, and the steps
// that drive its inputs and check its outputs, in order. Read from YAML; every mistake in the
// file (a YAML error, an unknown key or step, a value of the wrong type or out of range, a
// negative duration) is a ScenarioError that names the file, the line and the key.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/sandbox.h"
#include "sim_board/signal_generator.h"

namespace check {

class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(const std::string& file, int line, const std::string& key,
                  const std::string& what);
    int Line() const { return line_; }
    const std::string& Key() const { return key_; }

  private:
    int line_;
    std::string key_;
};

// What drives the converter: a fixed byte or the signal generator.
struct AdcSetting {
    std::optional<int> value;  // 0-255
    std::optional<sim::SignalGenerator> generator;
};

// A wanted state of some lines of LPT1: the bits in a mask must have the bits of the value.
// Data is D0-D7; control is C0-C3 as the board's LEDs show them (the levels at the connector).
struct PinsWanted {
    std::uint8_t dataMask = 0;
    std::uint8_t data = 0;
    std::uint8_t controlMask = 0;
    std::uint8_t control = 0;
};

enum class StepKind {
    Delay,
    SetDip,
    SetStatus,
    SetAdc,
    WriteInput,
    WaitOutput,
    WaitPins,
    ExpectPins,
    ExpectSequence,
    ExpectSteps,
    ExpectExit,
};

// The name of a step as the scenario writes it ("wait-pins").
const char* StepName(StepKind kind);

struct Step {
    StepKind kind = StepKind::Delay;
    int line = 0;                          // in the scenario file, from 1
    unsigned points = 1;                   // what passing it is worth
    std::uint64_t us = 0;                  // delay
    std::optional<std::uint64_t> timeout;  // wait-output, wait-pins, expect-sequence
    int value = 0;                         // set-dip, set-status, expect-exit; steps
    AdcSetting adc;                        // set-adc
    std::string text;                      // write-input, wait-output
    PinsWanted pins;                       // wait-pins, expect-pins
    bool control = false;                  // expect-sequence: the control lines, not the data
    // expect-sequence: the values in order (repeat: already applied), each one's hold, and the
    // value that must follow the last, if any.
    std::vector<int> values;
    std::vector<std::uint64_t> holds;
    std::optional<int> then;
    // expect-sequence: the tolerance on each hold, a share of it or a duration.
    std::optional<double> tolerancePercent;
    std::uint64_t toleranceUs = 0;
    int motor = 1;  // expect-steps: 1 on D0-D3, 2 on D4-D7
};

// The whole run's limit when the scenario gives no timeout.
constexpr std::uint64_t DefaultTimeoutUs = 30'000'000;
// The most values an expect-sequence may have, its repeat: included.
constexpr std::size_t MaxSequenceValues = 100'000;

struct Scenario {
    std::string file;
    std::string name;
    std::uint64_t timeoutUs = DefaultTimeoutUs;
    std::vector<std::string> args;
    int dip = 0;
    int status = 0;
    std::optional<AdcSetting> adc;
    std::vector<Step> steps;
    // What the program gets: variables beside the clean environment, files of the course
    // (bound read-only at their paths, relative ones from the scenario's folder), its limits.
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
    Limits limits;
};

// The tolerance of a sequence's hold, in microseconds.
std::uint64_t ToleranceUs(const Step& step, std::uint64_t hold);

// A key the reader takes: where it is written ("scenario", "board", "adc", "step" for what any
// step carries beside its kind, or a step's name) and its name. "D0-D7" and "C0-C3" stand for
// the lines' names. A key not in this table is refused wherever it is written.
struct ScenarioKey {
    const char* where;
    const char* name;
};
std::span<const ScenarioKey> ScenarioKeys();
// The steps' names, in the order the manual gives them.
std::vector<std::string> StepNames();

// Reads a scenario file; throws ScenarioError.
Scenario LoadScenario(const std::string& path);
// Reads a scenario from text; `file` is the name its errors give.
Scenario ParseScenario(const std::string& text, const std::string& file);

// "100ms", "2s", "1.5 s", "250us" in microseconds; nothing if it is not a duration.
std::optional<std::uint64_t> ParseDuration(const std::string& text);

}  // namespace check
