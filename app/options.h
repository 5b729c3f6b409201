#pragma once
// The options of trainer-panel: the port library's settings on this platform. The panel itself
// reads no settings.

#include <optional>
#include <string>
#include <vector>

#include "sim/signal_generator.h"

namespace app {

// --ppdev=LPTn:DEVICE: the ppdev device that serves LPTn (1-3).
struct PpdevMapping {
    int lpt = 0;
    std::string device;
};

struct Options {
    std::string backend = "sim";  // sim, the simulated board, unless told otherwise; ppdev, direct
    std::optional<std::string> traceFile;
    int dip = 0;                              // the simulated DIP switch, 0-255
    std::vector<PpdevMapping> ppdev;          // for --port=ppdev, in the order given
    std::optional<sim::SignalGenerator> adc;  // the simulated converter's generator at start
    bool boardOnly = false;  // the simulated board's window alone, shared with other programs
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string Usage();
std::string VersionText();

}  // namespace app
