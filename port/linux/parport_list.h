#pragma once
// The parallel ports that Linux's parport driver has found, as /proc/sys/dev/parport lists them,
// and which of them serves LPT1, LPT2 and LPT3: the one a mapping names by hand, or else the one
// at the LPT's base address, unless a mapping by hand has taken that device for another LPT.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "port/linux/linux_io.h"

namespace port {

// LPTn (1-3) served by a device named by hand.
struct PpdevMapping {
    int lpt;
    std::string device;
};

struct ParportInfo {
    std::string name;   // parportN; its device is /dev/parportN
    long base = -1;     // the base address
    std::string modes;  // as the driver lists them, e.g. "PCSPP,TRISTATE,EPP"
    long irq = -1;      // -1: none
    long dma = -1;      // -1: none

    std::string Device() const { return "/dev/" + name; }
    // The data lines can be switched to input (PS/2, EPP or ECP mode).
    bool Bidirectional() const;
};

inline const std::string ParportProc = "/proc/sys/dev/parport";

// The ports in the order of their numbers; nullopt when no parport driver is loaded.
std::optional<std::vector<ParportInfo>> ListParports(LinuxIo& io);

struct LptAssignment {
    std::array<std::string, PortCount> device;  // empty: no port serves that LPT
    std::array<bool, PortCount> byHand{};       // the device was named by a mapping
    std::array<bool, PortCount> taken{};  // a mapping by hand took the port at the LPT's address
    std::vector<std::string> notices;     // an LPT left without the port at its address
};

LptAssignment AssignLpts(const std::vector<ParportInfo>& found,
                         const std::vector<PpdevMapping>& byHand);

// &H378 for 888: the panel's way of writing an address.
std::string HexAddress(long value);

}  // namespace port
