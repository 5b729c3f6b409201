#include "app/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace app {
namespace {

bool TakeValue(const std::string& arg, const std::string& name, std::string& value) {
    const std::string prefix = name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

bool ParseByte(const std::string& text, int& value) {
    if (text.empty() || text.size() > 3) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0 && value <= 255;
}

// LPTn:DEVICE, n 1-3, DEVICE not empty.
bool ParsePpdevMapping(const std::string& text, port::PpdevMapping& mapping) {
    if (text.size() < 6 || text.rfind("LPT", 0) != 0 || text[4] != ':') return false;
    if (text[3] < '1' || text[3] > '3') return false;
    mapping.lpt = text[3] - '0';
    mapping.device = text.substr(5);
    return true;
}

// FORM:HZ, e.g. sine:1 or square:2.5, with the frequency within the generator's range.
bool ParseAdc(const std::string& text, std::optional<sim::SignalGenerator>& adc) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::optional<sim::Waveform> form = sim::ParseWaveform(text.substr(0, colon));
    const std::string hz = text.substr(colon + 1);
    if (!form || hz.empty()) return false;
    double hertz = 0;
    const char* end = hz.data() + hz.size();
    const auto [ptr, ec] = std::from_chars(hz.data(), end, hertz);
    if (ec != std::errc() || ptr != end || !std::isfinite(hertz)) return false;
    if (hertz < sim::SignalGenerator::MinHertz || hertz > sim::SignalGenerator::MaxHertz)
        return false;
    adc = sim::SignalGenerator(*form, hertz);
    return true;
}

constexpr BackendKind Kinds[] = {BackendKind::Sim, BackendKind::Ppdev, BackendKind::Direct};

}  // namespace

const char* BackendName(BackendKind kind) {
    switch (kind) {
        case BackendKind::Ppdev:
            return "ppdev";
        case BackendKind::Direct:
            return "direct";
        case BackendKind::Sim:
            break;
    }
    return "sim";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    Options& o = result.options;
    for (const std::string& arg : args) {
        std::string value;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--diagnose") {
            o.diagnose = true;
        } else if (TakeValue(arg, "--port", value)) {
            const BackendKind* kind =
                std::find_if(std::begin(Kinds), std::end(Kinds),
                             [&](BackendKind k) { return value == BackendName(k); });
            if (kind == std::end(Kinds)) {
                result.error = "unknown port backend '" + value + "' in " + arg +
                               " (use --port=sim, --port=ppdev or --port=direct)";
                return result;
            }
            o.backend = *kind;
        } else if (TakeValue(arg, "--trace", value)) {
            if (value.empty()) {
                result.error = "--trace needs a file name: --trace=FILE";
                return result;
            }
            o.traceFile = value;
        } else if (TakeValue(arg, "--dip", value)) {
            if (!ParseByte(value, o.dip)) {
                result.error =
                    "bad value in " + arg + ": the DIP switch takes a number from 0 to 255";
                return result;
            }
        } else if (TakeValue(arg, "--ppdev", value)) {
            port::PpdevMapping mapping;
            if (!ParsePpdevMapping(value, mapping)) {
                result.error = "bad value in " + arg +
                               ": --ppdev takes LPTn:DEVICE, e.g. --ppdev=LPT1:/dev/parport1";
                return result;
            }
            for (const port::PpdevMapping& earlier : o.ppdev) {
                if (earlier.lpt == mapping.lpt || earlier.device == mapping.device) {
                    result.error = arg + " maps LPT" + std::to_string(mapping.lpt) + " or " +
                                   mapping.device + " a second time";
                    return result;
                }
            }
            o.ppdev.push_back(mapping);
        } else if (TakeValue(arg, "--adc", value)) {
            if (!ParseAdc(value, o.adc)) {
                result.error =
                    "bad value in " + arg +
                    ": use --adc=FORM:HZ, FORM sine, triangle, ramp, square or noise, HZ 0.1 to 50";
                return result;
            }
        } else {
            result.error = "unknown option '" + arg + "' (see --help)";
            return result;
        }
    }
    if (!o.ppdev.empty() && o.backend != BackendKind::Ppdev && !o.diagnose) {
        result.error = "--ppdev maps a port of the ppdev backend: add --port=ppdev";
    }
    return result;
}

std::string Usage() {
    return "Usage: trainer-panel [OPTION]...\n"
           "Control panel for the TB-410 parallel-port trainer board.\n"
           "\n"
           "  --port=sim      the simulated trainer board (the default)\n"
           "  --port=ppdev    the real ports through Linux's ppdev driver (/dev/parportN,\n"
           "                  group lp): LPTn is the parportN at LPTn's address\n"
           "  --ppdev=LPTn:DEVICE\n"
           "                  with --port=ppdev, DEVICE serves LPTn (n 1-3), e.g.\n"
           "                  --ppdev=LPT1:/dev/parport1 for a PCIe card; may be repeated\n"
           "  --port=direct   the real ports by direct I/O (root or CAP_SYS_RAWIO)\n"
           "  --dip=N         start the simulated 8-way DIP switch at N (0-255, default 0)\n"
           "  --adc=FORM:HZ   feed the simulated ADC0804 from a signal generator and put it\n"
           "                  on the data inputs: FORM sine, triangle, ramp, square or\n"
           "                  noise, HZ 0.1-50 (e.g. --adc=sine:1)\n"
           "  --trace=FILE    append every port write to FILE as\n"
           "                  '<microseconds since start> OUT <address> <value>'\n"
           "  --diagnose      report on the machine's parallel ports (addresses, modes, IRQ,\n"
           "                  who holds them, what this user may do), each problem with\n"
           "                  its fix, and exit: 0 when --port=ppdev can start, 1 if not\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n";
}

std::string VersionText() {
    return std::string("trainer-panel ") + TRAINER_VERSION + "\n";
}

}  // namespace app
