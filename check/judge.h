#pragma once
// The judging of the steps that look at LPT1's lines (wait-pins, expect-pins, expect-sequence,
// expect-steps) on a history of timed changes. A judge is fed the history as far as it is known:
// a live run hands it the changes so far, again after each new one; a recorded history is handed
// over whole. Both get the same verdicts from the same changes, because a judge decides only on
// the changes up to the time it has been told the history is complete to. A whole scenario can
// be judged again on a recorded history (a reference's, or one made from it), the other steps
// taking the times they took in the recording.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/run.h"
#include "check/scenario.h"

namespace check {

constexpr std::uint64_t NeverUs = UINT64_MAX;

// The run's limits, fixed for its whole length.
struct RunLimits {
    std::uint64_t deadlineUs = DefaultTimeoutUs;  // since the start
    std::uint64_t timeoutUs = DefaultTimeoutUs;   // the scenario's, for the messages
};

// The history of the lines as far as it is known.
struct LinesSoFar {
    const std::vector<PinChange>* changes = nullptr;  // in time order, the first at 0
    std::uint64_t knownUs = 0;  // every change up to this time is in `changes`
    bool ended = false;         // the program has ended: nothing changes after endedUs
    std::uint64_t endedUs = 0;
    std::string endedText;  // "el programa terminó con estado 0 a los 1,20 s"
};

struct Verdict {
    enum class State { Pass, Fail, Wait };
    State state = State::Wait;
    std::uint64_t wakeUs = NeverUs;  // Wait: to be judged again by then, even with no change
    std::uint64_t cursorUs = 0;      // Pass: where the step ended
    std::string failure;             // Fail: "esperaba ..., vi ... a los 0,42 s"
    std::uint64_t failedAtUs = 0;
    std::vector<ExpectedSpan> expected;  // Fail: what was expected, for the picture
};

// Whether the step is one of those a PinJudge judges.
bool JudgedOnLines(StepKind kind);

// One step on the lines, from where the last step on the lines ended (`pinsFromUs`) and where
// the last step of any kind ended (`cursorUs`).
class PinJudge {
  public:
    PinJudge(const Step& step, std::uint64_t pinsFromUs, std::uint64_t cursorUs,
             const RunLimits& limits);
    // Judges on what is known; once it has passed or failed it says so again.
    Verdict Advance(const LinesSoFar& lines);

  private:
    Verdict AtCursor(const LinesSoFar& lines);
    Verdict WaitPins(const LinesSoFar& lines);
    Verdict Sequence(const LinesSoFar& lines);
    Verdict Failed(const LinesSoFar& lines, const std::string& expected, const std::string& seen,
                   std::uint64_t at, bool timeWord = true);
    int Field(const PinChange& c, int carried) const;
    std::string ValueText(int value) const;
    std::string Element(std::size_t i) const;
    std::string Range(std::size_t i) const;
    std::uint64_t Low(std::size_t i) const;
    std::uint64_t High(std::size_t i) const;
    void SequenceSpans(Verdict& v, std::uint64_t from) const;

    const Step& step_;
    std::uint64_t pinsFrom_;
    std::uint64_t cursor_;
    RunLimits limits_;
    std::uint64_t until_;  // a wait's end: its timeout or the run's
    bool begun_ = false;
    std::size_t next_ = 0;  // the next change to look at
    Verdict done_;          // once decided
    bool decided_ = false;
    // expect-sequence: the lines' value so far, which value is being held and since when, and
    // when each earlier one began.
    int value_ = 0;
    std::size_t index_ = 0;
    bool holding_ = false;
    std::uint64_t since_ = 0;
    std::vector<std::uint64_t> starts_;
};

// The step's own failure text made the report's: "paso 2 (expect-sequence, línea 9): ...".
std::string StepFailure(std::size_t index, const Step& step, const std::string& failure);

// The points of the steps before `failedStep` (all when it is -1), and of every step.
unsigned EarnedPoints(const Scenario& scenario, int failedStep);
unsigned PossiblePoints(const Scenario& scenario);

// A scenario judged again on a recorded history. The steps that do not look at the lines end
// where they ended in the recording (`stepEndUs`), at the times `map` makes of those; a delay
// waits its own length; expect-exit passes as it did.
struct Replayed {
    bool passed = false;
    int failedStep = -1;
    std::string message;
    std::uint64_t failedAtUs = 0;
};
Replayed JudgeRecorded(const Scenario& scenario, const std::vector<PinChange>& changes,
                       const Recording& recording,
                       const std::function<std::uint64_t(std::uint64_t)>& map);

}  // namespace check
