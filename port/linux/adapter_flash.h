#pragma once
// Writes the adapter's shipped firmware to an Arduino Nano or Uno with Debian's avrdude, through
// the board's own bootloader: Optiboot's 115200 baud first (an Uno, a Nano with the new
// bootloader), then the old Nano bootloader's 57600.

#include <string>
#include <vector>

namespace port {

// The firmware's .hex: beside the program as installed (../share/trainer-panel/adapter/), else
// the first of the others that exists (the build tree's); empty if none does.
std::string FindAdapterFirmware(const std::vector<std::string>& others);

// The avrdude command lines, in the order tried.
std::vector<std::vector<std::string>> AdapterFlashCommands(const std::string& avrdude,
                                                           const std::string& device,
                                                           const std::string& hex);

struct FlashOutcome {
    bool written = false;
    std::vector<std::string> lines;  // what to tell the user, in English and in Spanish
};

// Runs the commands in turn until one writes the firmware; avrdude's own output goes to stderr.
FlashOutcome FlashAdapter(const std::string& device, const std::string& hex, bool english,
                          const std::string& avrdude = "avrdude");

}  // namespace port
