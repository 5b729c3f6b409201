#pragma once
// A port backend reaches the registers: the simulated board, Linux's ppdev driver or direct
// I/O. The panel never sees a backend, only PortOut and PortIn.

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace port {

// A backend that cannot start; the text says what to do about it.
class StartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Writes a byte to an I/O address. An address that no port decodes takes the write nowhere.
    virtual void Out(std::uint16_t address, std::uint8_t value) = 0;
    // Reads a byte from an I/O address. An address that no port decodes reads 255.
    virtual std::uint8_t In(std::uint16_t address) = 0;
};

}  // namespace port
