#pragma once
// The direct backend: the registers of the three parallel ports reached with inb and outb after
// ioperm has granted exactly those nine addresses (never iopl). Needs root or CAP_SYS_RAWIO. An
// address that is not one of the nine goes nowhere and reads 255; a port with no hardware behind
// it behaves as on the bus: writes go nowhere and reads give 255.

#include <memory>

#include "port/backend.h"
#include "port/linux/linux_io.h"

namespace port {

class DirectBackend : public Backend {
  public:
    // Asks for the nine addresses; throws StartError, naming the fix, if the kernel refuses.
    explicit DirectBackend(std::unique_ptr<LinuxIo> io);

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

  private:
    std::unique_ptr<LinuxIo> io_;
};

}  // namespace port
