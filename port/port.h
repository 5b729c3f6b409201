#pragma once
// The two port operations of the panel. Every port access of both windows goes through them.

#include <cstdint>
#include <memory>

#include "port/backend.h"
#include "port/registers.h"

namespace port {

// Writes the byte to the I/O address; it has reached the port when the call returns.
void PortOut(std::int16_t port, std::uint8_t value);

// Reads the present level of the byte at the I/O address.
std::uint8_t PortIn(std::int16_t port);

// The backend behind PortOut and PortIn. The program installs one at start-up; until then the
// bus is empty (writes go nowhere, reads give 255).
Backend& CurrentBackend();

// Installs a backend and returns the previous one.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend);

// Installs a backend for its own lifetime: the previous one is back when it goes.
class ScopedBackend {
  public:
    explicit ScopedBackend(std::unique_ptr<Backend> backend)
        : previous_(InstallBackend(std::move(backend))) {}
    ~ScopedBackend() { InstallBackend(std::move(previous_)); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

  private:
    std::unique_ptr<Backend> previous_;
};

}  // namespace port
