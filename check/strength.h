#pragma once
// How strong a scenario is: variants of a right solution's recorded lines, made as typical
// wrong programs make them (each value off by one, one value more or fewer at the end, the bits
// reversed, the control lines' inversion forgotten, every hold doubled or halved, junk before
// the first value, the lines not cleared at the end), judged by the scenario as a run's history
// is. A strong scenario fails every one.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/run.h"
#include "check/scenario.h"

namespace check {

struct Variant {
    std::string name;  // in Spanish: "cada valor de D uno más"
    std::vector<PinChange> changes;
    // Where a moment of the reference's run falls in the variant's.
    std::function<std::uint64_t(std::uint64_t)> time;
};

// The variants of a recorded history; none that changes nothing the reference wrote.
std::vector<Variant> MakeVariants(const std::vector<PinChange>& reference);

// The names of the variants of a passing reference's run that the scenario still passes, and
// how many variants were made.
struct Strength {
    std::vector<std::string> passing;
    std::size_t made = 0;
};
Strength JudgeVariants(const Scenario& scenario, const RunResult& reference);

// The report of it, in Spanish.
std::string StrengthText(const Strength& strength);

}  // namespace check
