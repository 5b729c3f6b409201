#include "port/port.h"

#include <cstdio>

namespace port {
namespace {

// Until a backend is installed the bus has nothing on it: writes go nowhere, reads give 255.
class EmptyBus : public Backend {
  public:
    void Out(std::uint16_t, std::uint8_t) override {}
    std::uint8_t In(std::uint16_t) override { return 0xFF; }
};

std::unique_ptr<Backend>& Slot() {
    static std::unique_ptr<Backend> backend = std::make_unique<EmptyBus>();
    return backend;
}

}  // namespace

Backend& CurrentBackend() {
    return *Slot();
}

std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend) {
    std::unique_ptr<Backend> previous = std::move(Slot());
    Slot() = std::move(backend);
    return previous;
}

// The I/O address space is 16 bits wide; a signed address is taken as its bit pattern.
void PortOut(std::int16_t port, std::uint8_t value) {
    CurrentBackend().Out(static_cast<std::uint16_t>(port), value);
}

std::uint8_t PortIn(std::int16_t port) {
    return CurrentBackend().In(static_cast<std::uint16_t>(port));
}

std::string PortName(int index) {
    const int base = Bases[index];
    char text[32];
    std::snprintf(text, sizeof text, "LPT%d (%d, &H%X)", index + 1, base,
                  static_cast<unsigned>(base));
    return text;
}

}  // namespace port
