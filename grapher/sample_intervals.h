#pragma once
// The sample intervals the grapher's timebase offers. Plain C++, so that the command line can
// check --sample-ms without the window.

#include <algorithm>
#include <array>

namespace grapher {

// In milliseconds; 1 ms is the window's own.
inline constexpr std::array<int, 8> SampleIntervalsMs{1, 2, 5, 10, 16, 20, 50, 100};

constexpr bool IsSampleInterval(int ms) {
    return std::find(SampleIntervalsMs.begin(), SampleIntervalsMs.end(), ms) !=
           SampleIntervalsMs.end();
}

}  // namespace grapher
