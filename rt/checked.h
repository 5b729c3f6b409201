#pragma once
// Checked integer arithmetic. The panel's arithmetic never wraps around: a result outside the
// range of its type is a run-time error (error 6, "overflow").

#include <cstdint>
#include <limits>

#include "rt/runtime_error.h"

namespace rt {

// Converts a wide intermediate result to T, raising OverflowError if it does not fit.
template <typename T>
T Narrow(long long value) {
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max())) {
        throw OverflowError();
    }
    return static_cast<T>(value);
}

template <typename T>
T CheckedAdd(T a, long long b) {
    return Narrow<T>(static_cast<long long>(a) + b);
}

template <typename T>
T CheckedSub(T a, long long b) {
    return Narrow<T>(static_cast<long long>(a) - b);
}

}  // namespace rt
