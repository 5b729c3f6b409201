/*
 * Judges the steps of a scenario against the recorded changes of the data and control lines. A
 * PinJudge takes one step and is fed, call after call, the history known so far; it answers Wait
 * with a time at which to ask again, or a Pass or Fail that it then keeps. WaitPins and Sequence
 * remember their place in the list of changes between calls, so that list may only grow at its
 * end, in order of time. JudgeRecorded does the same over a finished recording, where one call per
 * step is enough, and carries the cursor from each step to the next.
 */
#include "check/judge.h"

#include <algorithm>
#include <charconv>

namespace check {
namespace {

// The highest bit comes first and leading zeros are kept, so the text has exactly `bits` digits: 5
// in 4 bits gives "0101".
std::string Binary(unsigned value, int bits) {
    std::string s;
    for (int b = bits - 1; b >= 0; --b) s += (value >> b & 1u) ? '1' : '0';
    return s;
}

std::string PinsText(const port::PortPins& p, bool data, bool control) {
    std::string s;
    if (data) {
        s = "D = " + std::to_string(p.Data()) + " (" + Binary(p.Data(), 8) + ")";
    }
    if (control) {
        if (!s.empty()) s += " y ";
        s += "C = " + std::to_string(p.Control()) + " (" + Binary(p.Control(), 4) + ")";
    }
    return s;
}

std::string WantedText(const PinsWanted& w) {
    std::string s;
    // A full mask reads as one number, a partial one as its single lines, highest first: data mask
    // 0x05 with value 0x04 gives "D2 = 1, D0 = 0". A mask of zero adds nothing, so a step that
    // asks only for C never mentions D.
    auto part = [&s](bool control, std::uint8_t mask, std::uint8_t value) {
        const int bits = control ? 4 : 8;
        const std::uint8_t all = control ? 0x0F : 0xFF;
        if (mask == 0) return;
        if (!s.empty()) s += " y ";
        if (mask == all) {
            s += std::string(control ? "C" : "D") + " = " + std::to_string(value) + " (" +
                 Binary(value, bits) + ")";
            return;
        }
        std::string lines;
        for (int b = bits - 1; b >= 0; --b) {
            if (!(mask >> b & 1u)) continue;
            if (!lines.empty()) lines += ", ";
            lines += std::string(control ? "C" : "D") + std::to_string(b) + " = " +
                     std::to_string(value >> b & 1u);
        }
        s += lines;
    };
    part(false, w.dataMask, w.data);
    part(true, w.controlMask, w.control);
    return s;
}

// The wanted value is not masked here, so it must have no bit set outside its mask, or nothing
// would ever match. A mask of zero with value zero accepts whatever the lines hold.
bool Matches(const PinsWanted& w, const port::PortPins& p) {
    return (p.Data() & w.dataMask) == w.data && (p.Control() & w.controlMask) == w.control;
}

// Data and control share one word, with the data in the low bits and the control lines from LineC0
// up. Value uses the same layout, and so must SequenceSpans, since their results all end up in
// Verdict::expected.
std::uint32_t Mask(const PinsWanted& w) {
    return w.dataMask | static_cast<std::uint32_t>(w.controlMask) << port::LineC0;
}

std::uint32_t Value(const PinsWanted& w) {
    return w.data | static_cast<std::uint32_t>(w.control) << port::LineC0;
}

// The index of the first change after `us`, and the state of the lines at `us`.
std::size_t FirstAfter(const std::vector<PinChange>& changes, std::uint64_t us) {
    // The binary search needs the changes in ascending time. A change at exactly `us` counts as
    // already made: with changes at 0, 100 and 200, asking for 100 gives index 2, and StateAt then
    // returns the change at 100.
    return static_cast<std::size_t>(
        std::upper_bound(changes.begin(), changes.end(), us,
                         [](std::uint64_t t, const PinChange& c) { return t < c.us; }) -
        changes.begin());
}

// The list must not be empty. For a time before the first change, that first entry stands in as
// the state.
const PinChange& StateAt(const std::vector<PinChange>& changes, std::uint64_t us) {
    const std::size_t after = FirstAfter(changes, us);
    return changes[after == 0 ? 0 : after - 1];
}

// A number of `unit` microseconds with up to `decimals` decimals, a decimal comma, no trailing
// zeros.
std::string Amount(std::uint64_t us, double unit, int decimals) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(us) / unit,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    std::string s(text, end);
    // Zeros are cut only after a decimal point, otherwise a whole number such as 100 would shrink
    // to 1. With one decimal, 390000 µs in milliseconds goes from "390.0" to "390".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// "210–390 ms", "0,9–1,1 s": both ends in the unit of the longer.
std::string RangeText(std::uint64_t low, std::uint64_t high) {
    if (high < 1000) return std::to_string(low) + "–" + std::to_string(high) + " µs";
    if (high < 1'000'000) return Amount(low, 1e3, 1) + "–" + Amount(high, 1e3, 1) + " ms";
    return Amount(low, 1e6, 3) + "–" + Amount(high, 1e6, 3) + " s";
}

// `wake` is how far the lines must be known before the same question can be answered, so each
// caller passes the very bound it has just tested against knownUs.
Verdict Waiting(std::uint64_t wake) {
    Verdict v;
    v.wakeUs = wake;
    return v;
}

Verdict Passed(std::uint64_t cursor) {
    Verdict v;
    v.state = Verdict::State::Pass;
    v.cursorUs = cursor;
    return v;
}

}  // namespace

// These kinds can be decided from the line changes alone. JudgeRecorded takes the end of the
// others from the recording, or from the step's own duration for a delay.
bool JudgedOnLines(StepKind kind) {
    return kind == StepKind::WaitPins || kind == StepKind::ExpectPins ||
           kind == StepKind::ExpectSequence || kind == StepKind::ExpectSteps;
}

PinJudge::PinJudge(const Step& step, std::uint64_t pinsFromUs, std::uint64_t cursorUs,
                   const RunLimits& limits)
    : step_(step), pinsFrom_(pinsFromUs), cursor_(cursorUs), limits_(limits) {
    until_ = limits.deadlineUs;
    if (step.timeout) {
        // The step's own limit never runs past the run's.
        const std::uint64_t own =
            cursorUs > NeverUs - *step.timeout ? NeverUs : cursorUs + *step.timeout;
        until_ = std::min(until_, own);
    }
}

Verdict PinJudge::Advance(const LinesSoFar& lines) {
    if (decided_) return done_;
    Verdict v;
    switch (step_.kind) {
        case StepKind::WaitPins:
            v = WaitPins(lines);
            break;
        case StepKind::ExpectSequence:
            v = Sequence(lines);
            break;
        default:
            v = AtCursor(lines);
            break;
    }
    // The first Pass or Fail is final. Later calls return the stored copy, so changes that arrive
    // afterwards cannot alter it, and the state left half-way by a failing path is not used again.
    if (v.state != Verdict::State::Wait) {
        decided_ = true;
        done_ = v;
    }
    return v;
}

Verdict PinJudge::Failed(const LinesSoFar& lines, const std::string& expected,
                         const std::string& seen, std::uint64_t at, bool timeWord) {
    Verdict v;
    v.state = Verdict::State::Fail;
    // A failure at or past the run's deadline is reported as the run's timeout and moved back to
    // the deadline. If the lines ended, that end is the better explanation and is added after the
    // text instead. Callers that draw the failure must read v.failedAtUs, not the time they passed
    // in.
    if (at >= limits_.deadlineUs && !lines.ended) {
        v.failure = "tiempo agotado (" + DurationText(limits_.timeoutUs) + "): ";
        at = limits_.deadlineUs;
    }
    v.failure += "esperaba " + expected + ", " + seen;
    if (timeWord) v.failure += " a los " + SecondsText(at);
    if (lines.ended && at >= lines.endedUs) v.failure += " (" + lines.endedText + ")";
    v.failedAtUs = at;
    return v;
}

Verdict PinJudge::AtCursor(const LinesSoFar& lines) {
    // The state at the cursor is final only once the lines are known that far. After the lines
    // have ended no change can come, so the last state holds for later times too.
    if (!lines.ended && lines.knownUs < cursor_) return Waiting(cursor_);
    const PinChange& seen = StateAt(*lines.changes, cursor_);
    if (step_.kind == StepKind::ExpectSteps) {
        // Motors are numbered from 1 in the step and from 0 in the array.
        const std::int64_t steps = seen.steps[step_.motor - 1];
        if (steps == step_.value) return Passed(cursor_);
        return Failed(lines,
                      std::to_string(step_.value) + " pasos del motor " +
                          std::to_string(step_.motor) + " (a la derecha positivos)",
                      "vi " + std::to_string(steps), cursor_);
    }
    if (Matches(step_.pins, seen.pins)) return Passed(cursor_);
    Verdict v =
        Failed(lines, WantedText(step_.pins),
               "vi " + PinsText(seen.pins, step_.pins.dataMask != 0, step_.pins.controlMask != 0),
               cursor_);
    // The expectation concerns a single instant, so its span is given the smallest width, one
    // microsecond.
    v.expected.push_back({cursor_, cursor_ + 1, Mask(step_.pins), Value(step_.pins)});
    return v;
}

Verdict PinJudge::WaitPins(const LinesSoFar& lines) {
    const std::vector<PinChange>& changes = *lines.changes;
    if (!begun_) {
        // The look starts at pinsFrom_, which may lie before the cursor. With pinsFrom_ 1000 and
        // cursor 1500, a match at 1200 still passes, but the step ends at 1500, because the cursor
        // never moves back.
        if (!lines.ended && lines.knownUs < pinsFrom_) return Waiting(pinsFrom_);
        begun_ = true;
        if (Matches(step_.pins, StateAt(changes, pinsFrom_).pins)) return Passed(cursor_);
        next_ = FirstAfter(changes, pinsFrom_);
    }
    // next_ is kept between calls, so each change is examined once. A change exactly at until_ is
    // still in time.
    for (; next_ < changes.size() && changes[next_].us <= until_; ++next_) {
        if (Matches(step_.pins, changes[next_].pins))
            return Passed(std::max(cursor_, changes[next_].us));
    }
    // A change left over after the loop lies beyond until_; as the list is in order, nothing
    // earlier can still arrive and the wait is over even if knownUs lags.
    const bool over = next_ < changes.size() || lines.ended || lines.knownUs >= until_;
    if (!over) return Waiting(until_);
    std::uint64_t at = until_;
    if (lines.ended && lines.endedUs < until_) at = std::max(lines.endedUs, cursor_);
    Verdict v = Failed(lines,
                       WantedText(step_.pins) +
                           (step_.timeout ? " en " + DurationText(*step_.timeout) : std::string()),
                       "vi " + PinsText(StateAt(changes, at).pins, step_.pins.dataMask != 0,
                                        step_.pins.controlMask != 0),
                       at);
    v.expected.push_back({cursor_, v.failedAtUs, Mask(step_.pins), Value(step_.pins)});
    return v;
}

// For the data lines, `carried` is the value held so far. Returning it while they are inputs makes
// a switch of direction, and whatever the board puts on them, look like no change to Sequence.
int PinJudge::Field(const PinChange& c, int carried) const {
    if (step_.control) return c.pins.Control();
    // While the data lines are inputs the board, not the program, drives them.
    return c.pins.DataAreInputs() ? carried : c.pins.Data();
}

std::string PinJudge::ValueText(int value) const {
    return std::string(step_.control ? "C" : "D") + " = " + std::to_string(value) + " (" +
           Binary(static_cast<unsigned>(value), step_.control ? 4 : 8) + ")";
}

std::string PinJudge::Element(std::size_t i) const {
    return "el valor " + std::to_string(i + 1) + " de " + std::to_string(step_.values.size()) +
           ", " + ValueText(step_.values[i]);
}

// The lower bound stops at zero, since the unsigned subtraction would otherwise wrap to a huge
// time. A hold of 300 ms with a tolerance of 90 ms gives 210 ms here and 390 ms from High; both
// bounds are themselves accepted.
std::uint64_t PinJudge::Low(std::size_t i) const {
    const std::uint64_t tolerance = ToleranceUs(step_, step_.holds[i]);
    return step_.holds[i] > tolerance ? step_.holds[i] - tolerance : 0;
}

std::uint64_t PinJudge::High(std::size_t i) const {
    return step_.holds[i] + ToleranceUs(step_, step_.holds[i]);
}

std::string PinJudge::Range(std::size_t i) const {
    return "durante " + RangeText(Low(i), High(i));
}

// Every value of the sequence for the picture: those seen at the times they began, the rest
// where they were due, and the value that follows the last.
void PinJudge::SequenceSpans(Verdict& v, std::uint64_t from) const {
    // The cap keeps the list of spans bounded for very long sequences. Beyond it the following
    // value is left out as well, because the place where it was due has not been reached.
    constexpr std::size_t MostSpans = 2000;
    const std::uint32_t mask = step_.control ? 0x0Fu << port::LineC0 : 0xFFu;
    auto add = [&](int value, std::uint64_t a, std::uint64_t b) {
        const auto bits = static_cast<std::uint32_t>(value);
        v.expected.push_back({a, b, mask, step_.control ? bits << port::LineC0 : bits});
    };
    std::uint64_t at = from;
    for (std::size_t j = 0; j < step_.values.size() && j < MostSpans; ++j) {
        if (j < starts_.size()) at = starts_[j];
        // A value seen ends where the next seen one began; the last seen and those to come get
        // their nominal hold. With starts 0 and 100 and holds 100, 200 and 300, the spans are
        // 0–100, 100–300 and 300–600, and `then` takes 600–900.
        const std::uint64_t end = j + 1 < starts_.size() ? starts_[j + 1] : at + step_.holds[j];
        add(step_.values[j], at, end);
        at = end;
    }
    if (step_.then && step_.values.size() <= MostSpans)
        add(*step_.then, at, at + step_.holds.back());
}

Verdict PinJudge::Sequence(const LinesSoFar& lines) {
    const std::vector<PinChange>& changes = *lines.changes;
    const std::size_t count = step_.values.size();
    const std::string lineName = step_.control ? "C" : "D";
    if (!begun_) {
        if (!lines.ended && lines.knownUs < pinsFrom_) return Waiting(pinsFrom_);
        begun_ = true;
        // The lines' value where the step begins, and since when they have had it.
        value_ = step_.control ? changes[0].pins.Control() : changes[0].pins.Data();
        since_ = 0;
        std::size_t k = 1;
        // Changes up to pinsFrom_ are folded into one current value and the time it began. A first
        // value already on the lines is therefore timed from its real start, not from the start of
        // the step.
        for (; k < changes.size() && changes[k].us <= pinsFrom_; ++k) {
            const int value = Field(changes[k], value_);
            if (value != value_) {
                value_ = value;
                since_ = changes[k].us;
            }
        }
        next_ = k;
        // The first value may have begun already.
        if (value_ == step_.values[0]) {
            holding_ = true;
            starts_.push_back(since_);
        }
    }
    for (; next_ < changes.size(); ++next_) {
        const PinChange& c = changes[next_];
        const int value = Field(c, value_);
        // Changes of other lines, or of the direction, also make entries in the list; they must
        // not restart the hold being timed.
        if (value == value_) continue;
        if (!holding_) {
            if (c.us > until_) break;  // after the wait's end, decided below
            // Before the first value, the only change accepted is the one to that value; another
            // one fails at once instead of being skipped.
            if (value != step_.values[0]) {
                Verdict v =
                    Failed(lines, "primero " + Element(0), "vi " + std::to_string(value), c.us);
                SequenceSpans(v, c.us);
                return v;
            }
            value_ = value;
            holding_ = true;
            since_ = c.us;
            starts_.push_back(c.us);
            continue;
        }
        const std::uint64_t held = c.us - since_;
        if (held > High(index_)) break;  // held too long, decided below
        // A value is checked for length only when it gives way to the next, since until then its
        // hold is unknown. The failure is placed at the value's start, which is the time its
        // message already names.
        if (held < Low(index_)) {
            Verdict v = Failed(lines, Element(index_) + ", " + Range(index_),
                               "vi " + std::to_string(value_) + " solo durante " +
                                   DurationText(held) + ", desde los " + SecondsText(since_),
                               since_, false);
            SequenceSpans(v, since_);
            return v;
        }
        // The last value passes only when something replaces it, as its length is not known
        // before. Without `then`, whatever comes next will do.
        if (index_ + 1 == count) {
            if (step_.then && value != *step_.then) {
                Verdict v = Failed(lines, "después del último valor " + ValueText(*step_.then),
                                   "vi " + std::to_string(value), c.us);
                SequenceSpans(v, since_);
                return v;
            }
            return Passed(std::max(cursor_, c.us));
        }
        if (value != step_.values[index_ + 1]) {
            Verdict v = Failed(lines, Element(index_ + 1) + ", " + Range(index_ + 1),
                               "vi " + std::to_string(value), c.us);
            // The wrong value's start is added as the start of the expected one, so the spans show
            // the previous value ending, and the right one due, at this change.
            starts_.push_back(c.us);
            SequenceSpans(v, since_);
            return v;
        }
        ++index_;
        value_ = value;
        since_ = c.us;
        starts_.push_back(c.us);
    }
    const bool later = next_ < changes.size();  // a change after the moment that decides
    if (!holding_) {
        // until_ limits only the wait for the first value. Once that is held, the holds' own upper
        // bounds and the run's deadline take over.
        if (!later && !lines.ended && lines.knownUs < until_) return Waiting(until_);
        std::uint64_t at = until_;
        if (lines.ended && lines.endedUs < until_) at = std::max(lines.endedUs, cursor_);
        Verdict v = Failed(
            lines,
            Element(0) + (step_.timeout ? " en " + DurationText(*step_.timeout) : std::string()),
            "no vi ningún cambio de " + lineName + " hasta los " +
                SecondsText(std::min(at, limits_.deadlineUs)),
            at, false);
        SequenceSpans(v, std::max(pinsFrom_, cursor_));
        return v;
    }
    const std::uint64_t latest = since_ + High(index_);
    if (latest < limits_.deadlineUs || lines.ended) {
        // The wait goes one microsecond past the bound because a change exactly at `latest` is
        // still accepted. With since_ 1000 and an upper bound of 390, a change at 1390 is good, so
        // only knowing the lines beyond 1390 proves the value stayed too long.
        if (!later && !lines.ended && lines.knownUs <= latest) return Waiting(latest + 1);
        Verdict v = Failed(lines, Element(index_) + ", " + Range(index_),
                           "vi " + std::to_string(value_) + " durante más de " +
                               DurationText(High(index_)) + ", desde los " + SecondsText(since_),
                           latest, false);
        SequenceSpans(v, since_);
        return v;
    }
    // Here the run's deadline comes no later than the longest hold allowed, so the value cannot be
    // called too long; the run simply ends while it is still held.
    if (!later && lines.knownUs < limits_.deadlineUs) return Waiting(limits_.deadlineUs);
    Verdict v = Failed(lines, Element(index_) + ", " + Range(index_),
                       "seguía en " + std::to_string(value_), limits_.deadlineUs);
    SequenceSpans(v, since_);
    return v;
}

std::string StepFailure(std::size_t index, const Step& step, const std::string& failure) {
    return "paso " + std::to_string(index + 1) + " (" + StepName(step.kind) + ", línea " +
           std::to_string(step.line) + "): " + failure;
}

// A failed step and those after it earn nothing, and a negative index means that none failed. With
// points 2, 3 and 5, a failure at index 1 earns 2, and -1 earns all 10.
unsigned EarnedPoints(const Scenario& scenario, int failedStep) {
    unsigned points = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        if (failedStep >= 0 && i >= static_cast<std::size_t>(failedStep)) break;
        points += scenario.steps[i].points;
    }
    return points;
}

unsigned PossiblePoints(const Scenario& scenario) {
    return EarnedPoints(scenario, -1);
}

Replayed JudgeRecorded(const Scenario& scenario, const std::vector<PinChange>& changes,
                       const Recording& recording,
                       const std::function<std::uint64_t(std::uint64_t)>& map) {
    // The scenario starts at time zero, so its timeout serves as the deadline too. `map` turns the
    // recording's step ends and its end into that same time; the changes are compared as they are,
    // so they must be in it already.
    const RunLimits limits{scenario.timeoutUs, scenario.timeoutUs};
    LinesSoFar lines;
    lines.changes = &changes;
    lines.knownUs = NeverUs;  // after the recording's end the lines stay as they were
    lines.ended = recording.ended;
    lines.endedUs = recording.ended ? map(recording.endedUs) : 0;
    lines.endedText = recording.endedText;
    Replayed r;
    std::uint64_t cursor = 0;
    std::uint64_t pinsFrom = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        std::string failure;
        if (JudgedOnLines(step.kind)) {
            PinJudge judge(step, pinsFrom, cursor, limits);
            const Verdict v = judge.Advance(lines);
            if (v.state == Verdict::State::Pass) {
                cursor = std::max(cursor, v.cursorUs);
            } else {
                failure = v.state == Verdict::State::Fail ? v.failure : "sin veredicto";
                r.failedAtUs = v.failedAtUs;
            }
        } else if (i >= recording.stepEndUs.size()) {
            failure = "el paso no terminó en la grabación";
        } else {
            // A delay is counted from the judged cursor rather than taken from the recording, so
            // it follows the preceding steps' results. Its recorded end must exist all the same,
            // as the branch above requires it for every kind not judged on lines.
            const std::uint64_t end =
                step.kind == StepKind::Delay ? cursor + step.us : map(recording.stepEndUs[i]);
            if (end > limits.deadlineUs) {
                failure = "tiempo agotado (" + DurationText(scenario.timeoutUs) + ")";
                r.failedAtUs = limits.deadlineUs;
            }
            cursor = std::max(cursor, end);
        }
        if (!failure.empty()) {
            r.failedStep = static_cast<int>(i);
            r.message = StepFailure(i, step, failure);
            return r;
        }
        // After these two kinds pinsFrom stays behind the cursor, so the next step on lines still
        // sees changes made meanwhile. If the cursor goes from 1000 to 1500 during a WaitOutput, a
        // following WaitPins looks from 1000.
        if (step.kind != StepKind::WaitOutput && step.kind != StepKind::WriteInput)
            pinsFrom = cursor;
    }
    r.passed = true;
    return r;
}

}  // namespace check
