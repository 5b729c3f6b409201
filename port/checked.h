#pragma once
// Checked integer arithmetic. The panel's arithmetic never wraps around: a result outside the
// range of its type is a run-time error (error 6, "overflow"), raised as RuntimeError and
// reported by the user-interface layer where it invoked the handler.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace rt {

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(int number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

private:
    int number_;
};

// Error 6: an arithmetic result does not fit its type.
class OverflowError : public RuntimeError {
public:
    OverflowError() : RuntimeError(6, "Desbordamiento") {}
};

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
