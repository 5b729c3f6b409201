#include "check/strength.h"

#include <algorithm>

#include "check/judge.h"
#include "sim_board/stepper_rotor.h"

namespace check {
namespace {

// One group of lines the program writes: the data lines (driven by it only while they are
// outputs) or the control lines.
struct Field {
    bool control;
    const char* name;
    int mask;

    int Get(const PinChange& c) const { return control ? c.pins.Control() : c.pins.Data(); }
    bool Driven(const PinChange& c) const { return control || !c.pins.DataAreInputs(); }
    void Set(PinChange& c, int value) const {
        const std::uint32_t shift = control ? port::LineC0 : 0;
        const std::uint32_t bits = static_cast<std::uint32_t>(mask) << shift;
        c.pins.levels =
            (c.pins.levels & ~bits) | (static_cast<std::uint32_t>(value) << shift & bits);
    }
};

constexpr Field Fields[] = {{false, "D", 0xFF}, {true, "C", 0x0F}};

// A run of one value on a field: the index of the change that began it, and the value.
struct Stretch {
    std::size_t index;
    std::uint64_t us;
    int value;
};

// The values the program put on the field, each from the change that put it there; the first
// is the lines' value at the start.
std::vector<Stretch> Stretches(const std::vector<PinChange>& changes, const Field& f) {
    std::vector<Stretch> runs;
    if (changes.empty()) return runs;
    runs.push_back({0, changes[0].us, f.Get(changes[0])});
    for (std::size_t k = 1; k < changes.size(); ++k) {
        if (!f.Driven(changes[k])) continue;
        const int value = f.Get(changes[k]);
        if (value != runs.back().value) runs.push_back({k, changes[k].us, value});
    }
    return runs;
}

std::function<std::uint64_t(std::uint64_t)> Same() {
    return [](std::uint64_t t) { return t; };
}

// From `at` on, everything `by` later: a moment inserted.
std::function<std::uint64_t(std::uint64_t)> Later(std::uint64_t at, std::uint64_t by) {
    return [at, by](std::uint64_t t) { return t < at ? t : t + by; };
}

// Every value the program drove on the field from its first one on made another.
std::vector<PinChange> Mapped(const std::vector<PinChange>& changes, const Field& f,
                              std::size_t first, const std::function<int(int)>& make) {
    std::vector<PinChange> out = changes;
    for (std::size_t k = first; k < out.size(); ++k) {
        if (f.Driven(out[k])) f.Set(out[k], make(f.Get(out[k])) & f.mask);
    }
    return out;
}

// A change of the field's value inserted at `at`, lasting `hold`; the later changes move on.
std::vector<PinChange> Inserted(const std::vector<PinChange>& changes, const Field& f,
                                std::uint64_t at, std::uint64_t hold, int value) {
    std::vector<PinChange> out;
    auto extra = [&] {
        PinChange c = out.back();
        c.us = std::max(at, c.us);
        if (!f.control) c.pins.levels &= ~(1u << port::LineDir);  // the data lines as outputs
        f.Set(c, value);
        out.push_back(c);
    };
    bool done = false;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        PinChange c = changes[k];
        if (k > 0 && c.us >= at) {
            if (!done) extra();
            done = true;
            c.us += hold;
        }
        out.push_back(c);
    }
    if (!done && !out.empty()) extra();
    return out;
}

int Reversed(int value, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
        if (value >> b & 1) r |= 1 << (bits - 1 - b);
    return r;
}

bool FieldDiffers(const std::vector<PinChange>& a, const std::vector<PinChange>& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].us != b[k].us || a[k].pins.Data() != b[k].pins.Data() ||
            a[k].pins.Control() != b[k].pins.Control())
            return true;
    }
    return false;
}

void FieldVariants(const std::vector<PinChange>& ref, const Field& f, std::vector<Variant>& out) {
    const std::vector<Stretch> runs = Stretches(ref, f);
    if (runs.size() < 2) return;  // the program never wrote these lines
    const std::string n = f.name;
    const int initial = runs[0].value;
    const std::size_t first = runs[1].index;
    auto add = [&](const std::string& name, std::vector<PinChange> changes,
                   std::function<std::uint64_t(std::uint64_t)> time) {
        if (FieldDiffers(ref, changes)) out.push_back({name, std::move(changes), std::move(time)});
    };
    // The lines off (all low, or as they were at the start) stay off.
    auto off = [initial](int v) { return v == initial || v == 0; };
    add("cada valor de " + n + " uno más",
        Mapped(ref, f, first, [&](int v) { return off(v) ? v : v + 1; }), Same());
    add("cada valor de " + n + " uno menos",
        Mapped(ref, f, first, [&](int v) { return off(v) ? v : v - 1; }), Same());
    add("los bits de " + n + " en orden inverso",
        Mapped(ref, f, first, [&](int v) { return Reversed(v, f.control ? 4 : 8); }), Same());
    if (f.control) {
        // C0, C1 and C3 are inverted between the register and the connector.
        add("la inversión de C0, C1 y C3 olvidada",
            Mapped(ref, f, first, [](int v) { return v ^ 0x0B; }), Same());
    }

    // The last value the program showed, before the lines were cleared (all low, or back to the
    // value at the start) if they were.
    const bool cleared = runs.size() >= 3 && off(runs.back().value);
    const std::size_t last = cleared ? runs.size() - 2 : runs.size() - 1;
    const Stretch& l = runs[last];
    const std::uint64_t end = last + 1 < runs.size() ? runs[last + 1].us : 0;
    std::uint64_t hold = 100'000;
    if (last + 1 < runs.size()) {
        hold = end - l.us;
    } else if (last >= 2) {
        hold = l.us - runs[last - 1].us;
    }
    hold = std::max<std::uint64_t>(hold, 1);
    const std::uint64_t lastEnd = last + 1 < runs.size() ? end : l.us + hold;

    const int step = last >= 2 ? l.value - runs[last - 1].value : 1;
    int more = (l.value + (step == 0 ? 1 : step)) & f.mask;
    if (more == l.value) more = (l.value + 1) & f.mask;
    add("un valor de " + n + " más al final", Inserted(ref, f, lastEnd, hold, more),
        Later(lastEnd, hold));

    {
        // The last value left out: what was before it goes on, and what came after comes
        // sooner.
        const int before = runs[last - 1].value;
        std::vector<PinChange> fewer;
        for (const PinChange& c : ref) {
            PinChange m = c;
            if (c.us >= l.us && (last + 1 == runs.size() || c.us < end)) {
                if (f.Driven(m)) f.Set(m, before);
                if (last + 1 < runs.size()) m.us = l.us;
            } else if (last + 1 < runs.size() && c.us >= end) {
                m.us = c.us - hold;
            }
            fewer.push_back(m);
        }
        const std::uint64_t from = l.us;
        const std::uint64_t to = last + 1 < runs.size() ? end : NeverUs;
        add("un valor de " + n + " menos al final", std::move(fewer),
            [from, to, hold](std::uint64_t t) {
                if (t < from) return t;
                if (t < to) return to == NeverUs ? t : from;
                return t - hold;
            });
    }

    {
        const Stretch& one = runs[1];
        std::uint64_t junkHold = runs.size() > 2 ? runs[2].us - one.us : 100'000;
        junkHold = std::clamp<std::uint64_t>(junkHold, 1000, 1'000'000);
        int junk = 0;
        for (int candidate : {0xFF, 0x55, 0xAA}) {
            junk = candidate & f.mask;
            if (junk != initial && junk != one.value) break;
        }
        add("basura en " + n + " antes del primer valor", Inserted(ref, f, one.us, junkHold, junk),
            Later(one.us, junkHold));
    }

    if (cleared) {
        const int kept = runs[runs.size() - 2].value;
        add(n + " sin apagar al final",
            Mapped(ref, f, runs.back().index, [kept](int) { return kept; }), Same());
    }
}

// The motors' steps counted again on the variant's data lines, as a run counts them.
void Restep(std::vector<PinChange>& changes) {
    if (changes.empty()) return;
    sim::StepperRotor rotors[2];
    std::int64_t counted[2] = {0, 0};
    std::int64_t steps[2] = {changes[0].steps[0], changes[0].steps[1]};
    for (PinChange& c : changes) {
        for (int m = 0; m < 2; ++m) {
            rotors[m].Drive(m == 0 ? c.pins.Data() & 0x0Fu
                                   : static_cast<unsigned>(c.pins.Data()) >> 4);
            const auto total = static_cast<std::int64_t>(rotors[m].Steps());
            const std::int64_t fresh = total - counted[m];
            counted[m] = total;
            steps[m] +=
                rotors[m].LastTurn() == sim::StepperRotor::Turn::CounterClockwise ? -fresh : fresh;
            c.steps[m] = steps[m];
        }
    }
}

}  // namespace

std::vector<Variant> MakeVariants(const std::vector<PinChange>& reference) {
    std::vector<Variant> out;
    for (const Field& f : Fields) FieldVariants(reference, f, out);
    if (reference.size() >= 3) {
        // Every hold doubled or halved: the program's time from its first change on runs at
        // twice or half the pace.
        const std::uint64_t t0 = reference[1].us;
        struct Pace {
            const char* name;
            std::uint64_t times;
            std::uint64_t part;
        };
        for (const Pace& pace :
             {Pace{"cada espera el doble", 2, 1}, Pace{"cada espera la mitad", 1, 2}}) {
            auto time = [t0, pace](std::uint64_t t) {
                return t <= t0 ? t : t0 + (t - t0) * pace.times / pace.part;
            };
            std::vector<PinChange> changes = reference;
            for (PinChange& c : changes) c.us = time(c.us);
            if (FieldDiffers(reference, changes))
                out.push_back({pace.name, std::move(changes), time});
        }
    }
    for (Variant& v : out) Restep(v.changes);
    return out;
}

Strength JudgeVariants(const Scenario& scenario, const RunResult& reference) {
    Strength s;
    for (const Variant& v : MakeVariants(reference.changes)) {
        ++s.made;
        const Replayed r = JudgeRecorded(scenario, v.changes, reference.recording, v.time);
        if (r.passed) s.passing.push_back(v.name);
    }
    return s;
}

std::string StrengthText(const Strength& strength) {
    if (strength.made == 0) {
        return "la referencia no escribe en las líneas: no hay variantes que probar\n";
    }
    if (strength.passing.empty()) {
        return "el escenario suspende las " + std::to_string(strength.made) +
               " variantes de la referencia\n";
    }
    std::string text = "el escenario todavía aprueba " + std::to_string(strength.passing.size()) +
                       " de " + std::to_string(strength.made) + " variantes de la referencia:\n";
    for (const std::string& name : strength.passing) text += "  - " + name + "\n";
    return text;
}

}  // namespace check
