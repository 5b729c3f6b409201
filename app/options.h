#pragma once
// The options of trainer-panel: the port library's settings on this platform. The panel itself
// reads no settings.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "port/linux/ppdev_backend.h"
#include "sim_board/signal_generator.h"

namespace app {

// The port backend that PortOut and PortIn reach.
enum class BackendKind { Sim, Ppdev, Direct, Adapter };

// "sim", "ppdev", "direct": the names of --port; "adapter" for --adapter.
const char* BackendName(BackendKind kind);

struct Options {
    BackendKind backend = BackendKind::Sim;  // the simulated board unless told otherwise
    std::optional<std::string> traceFile;
    std::optional<std::string> vcdFile;  // --vcd: the pins of the ports as a Value Change Dump
    std::uint64_t traceMax = 0;          // --trace-max: bytes a trace file may reach (0: no limit)
    std::uint64_t vcdMax = 0;            // --vcd-max: the same for the VCD
    int dip = 0;                         // the simulated DIP switch, 0-255
    std::vector<port::PpdevMapping> ppdev;  // for --port=ppdev, in the order given
    std::string adapterDevice;  // --adapter=DEVICE; empty: the first in /dev/serial/by-id
    std::string flashAdapter;   // --flash-adapter=DEVICE: write the adapter's firmware and exit
    std::optional<sim::SignalGenerator> adc;  // the simulated converter's generator at start
    int sampleMs = 1;                         // the grapher's sample interval, --sample-ms
    bool boardOnly = false;    // the simulated board's window alone, shared with other programs
    bool diagnose = false;     // --diagnose: report on the machine's ports and exit
    bool newInstance = false;  // --new-instance: a panel of its own beside the display's panel
    std::string language;      // --lang: "es" or "en"; empty: TRAINER_LANG, or else Spanish
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

// The error, if any, is said in language: "en" (as the tests read it) or "es".
ParsedOptions ParseOptions(const std::vector<std::string>& args,
                           const std::string& language = "en");

// The language of the program's lines before the options are read: the last --lang=es or
// --lang=en given, else TRAINER_LANG if it is en, else Spanish.
std::string LanguageToSay(const std::vector<std::string>& args, const char* trainerLang);

// The files that the options have the program write, each with its option: (--trace, FILE).
std::vector<std::pair<std::string, std::string>> FilesToWrite(const Options& options);

// The windows' language when --lang does not name one: TRAINER_LANG's (null: not set), or
// Spanish. Returns the line to say for a TRAINER_LANG that names no language, or empty.
std::string TakeLanguageFromEnvironment(Options& options, const char* trainerLang,
                                        const std::string& sayIn = "en");

// The text of --help, in the windows' language ("es", the default, or "en").
std::string Usage(const std::string& language = "en");
std::string VersionText();

}  // namespace app
