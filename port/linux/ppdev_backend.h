#pragma once
// The ppdev backend: the three parallel ports reached through Linux's parallel-port driver,
// /dev/parportN, without root. LPTn serves the parportN whose base address is LPTn's, unless a
// mapping names its device by hand (a PCIe card at 0xD010 serving as LPT1, say).
//
// Each port found is opened, registered exclusively (PPEXCL) and claimed (PPCLAIM) at start-up,
// and the claim is kept for the program's lifetime; the port's mode is never changed. The data
// register maps to PPWDATA/PPRDATA. A control byte splits in two: bits 0-3 go through PPWCONTROL,
// which the driver passes unchanged to the register, and bit 5, the data-line direction, goes
// through PPDATADIR, switched to input before the control write and to output after it.
// PPWCONTROL alone would switch the lines to input on a set bit 5 but never back to output.
// A port with no device behind it is absent: writes go nowhere and reads give 255. So is an LPT
// whose port at its address a mapping by hand has taken for another LPT, and an LPT2 or LPT3
// found by address that cannot be opened or claimed (one notice each); LPT1 and the ports
// mapped by hand must start.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/backend.h"
#include "port/linux/linux_io.h"
#include "port/linux/parport_list.h"

namespace port {

// The command that loads the parallel-port drivers as the panel uses them: parport_pc without
// an interrupt, then ppdev (one modprobe each: a second name after the first would be taken as
// the first module's parameter). The start-up failure and --diagnose give the same one.
inline const std::string LoadDriversCommand =
    "sudo modprobe parport_pc irq=none && sudo modprobe ppdev";

// Where the backends say things that do not end the program.
using Warning = std::function<void(const std::string&)>;
void WarnOnStderr(const std::string& text);

// Out and In may be called from more than one thread (the grapher samples on a thread of its
// own): each holds the backend's lock, so a control write's two calls are never split by a read.
class PpdevBackend : public Backend {
  public:
    // Finds, opens and claims the ports; throws StartError, naming the fix, if none can be
    // found or a device cannot be opened or claimed.
    PpdevBackend(std::unique_ptr<LinuxIo> io, const std::vector<PpdevMapping>& byHand,
                 Warning warn = WarnOnStderr);
    ~PpdevBackend() override;
    PpdevBackend(const PpdevBackend&) = delete;
    PpdevBackend& operator=(const PpdevBackend&) = delete;

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

    // The device that serves port 0, 1 or 2; empty for an absent port.
    const std::string& DeviceOf(int index) const { return ports_.at(index).device; }

  private:
    struct Port {
        std::string device;
        int fd = -1;
        bool absenceTold = false;
    };

    LptAssignment FindDevices(const std::vector<PpdevMapping>& byHand);
    void Claim(int index, bool byHand);
    void WriteControl(int index, Byte value);
    void Call(int index, unsigned long request, void* argument, const char* what);
    bool Present(int index);
    void ReleaseAll();

    std::unique_ptr<LinuxIo> io_;
    Warning warn_;
    std::array<Port, PortCount> ports_;
    std::mutex mutex_;  // held by Out and In
};

}  // namespace port
