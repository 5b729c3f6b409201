#pragma once
// Run-time errors: a failure that the program reports in a message box and then ends, raised as
// RuntimeError with the error's number and its Spanish description. The user-interface layer
// catches them where it invokes a handler; the port layer raises them from checked arithmetic
// and failed port operations.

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

}  // namespace rt
