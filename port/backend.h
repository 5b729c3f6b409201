#pragma once
// A port backend reaches the registers: the simulated board, Linux's ppdev driver or direct
// I/O. The panel never sees a backend, only PortOut and PortIn.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace port {

// A backend that cannot start; the text says what to do about it, in English for stderr, and
// in Spanish for the box that the windows show (the commands to type are the same in both).
class StartError : public std::runtime_error {
  public:
    explicit StartError(const std::string& text, std::string spanish = {})
        : std::runtime_error(text), spanish_(std::move(spanish)) {}

    // The Spanish text, or the English one where there is none.
    std::string Spanish() const { return spanish_.empty() ? what() : spanish_; }

  private:
    std::string spanish_;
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
