/*
 * Turns the command line into Options plus one error message, and supplies the help, version and
 * language texts around it. ParseOptions runs ParseArgs, where an ArgReader walks the arguments
 * and shares the result's error string: the first message written there ends the walk. Each value
 * goes through a small parser that answers true or false, and rules between options are checked
 * after the whole line is read. Messages need a language before parsing has begun, so
 * LanguageToSay looks for it in the raw arguments, while TakeLanguageFromEnvironment settles the
 * windows' language on options that are already parsed.
 */
#include "app/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "grapher/sample_intervals.h"

namespace app {
namespace {

// Declared ahead of its definition because ArgReader::Value quotes the following argument with it.
std::string Shown(const std::string& text);

// Reads the arguments one by one. Each option's block asks whether the argument is that option
// (Flag, Value); asking also notes the option as given, so that one given twice is refused, and
// an option written with a blank instead of "=" (--dip 5) is told how to write it.
class ArgReader {
  public:
    // Both the arguments and the error string are held by reference, so they must outlive the
    // reader.
    ArgReader(const std::vector<std::string>& args, std::string& error, bool spanish)
        : args_(args), error_(error), spanish_(spanish) {}

    // Steps first and tests afterwards, so Arg() may be read only after Next() has returned true.
    // A non-empty error ends the loop as well, which is how a refusal inside Flag or Value stops
    // the parsing.
    bool Next() { return ++index_ < args_.size() && error_.empty(); }
    const std::string& Arg() const { return args_[index_]; }

    // The argument is the flag (or its short form).
    bool Flag(const std::string& name, const std::string& shortName = "") {
        if (Arg() != name && (shortName.empty() || Arg() != shortName)) return false;
        // Records the long name even when the short form was typed, so "-h --help" counts as given
        // twice and WasGiven has to be asked with the long name.
        return Given(name);
    }

    // The argument is NAME=VALUE; value gets VALUE. A repeatable option may be given more than
    // once.
    enum class Repeat { No, Allowed };
    bool Value(const std::string& name, std::string& value, Repeat repeat = Repeat::No) {
        const std::string& arg = Arg();
        // The bare name with no "=" is an error here, reported by filling error_ and returning
        // false. A false result therefore has two meanings, "not this option" and "refused", and
        // the caller tells them apart by looking at the error.
        if (arg == name) {
            // rfind with position 0 tests just the first character. A following argument that
            // starts with "-" is taken for another option, so "--dip 5" suggests --dip=5, while
            // "--dip --help" suggests --dip=VALUE.
            const bool hasNext = index_ + 1 < args_.size() && args_[index_ + 1].rfind('-', 0) != 0;
            const std::string next = hasNext ? Shown(args_[index_ + 1]) : "";
            error_ =
                spanish_
                    ? (hasNext ? name + " lleva su valor tras '=': escriba " + name + "=" + next
                               : name + " necesita un valor: escriba " + name + "=VALOR")
                    : (hasNext ? name + " takes its value after '=': write " + name + "=" + next
                               : name + " needs a value: write " + name + "=VALUE");
            return false;
        }
        // The "=" must stand right after the name, which keeps options with a common beginning
        // apart: for --trace, the argument --trace-max=10M has "-" at that place and is passed
        // over. The length test comes first so that the index stays inside the string.
        if (arg.size() <= name.size() || arg.compare(0, name.size(), name) != 0 ||
            arg[name.size()] != '=')
            return false;
        // A repeatable option is noted without the duplicate check, so WasGiven still finds it,
        // and its name may stand in given_ several times.
        if (repeat == Repeat::Allowed) {
            given_.push_back(name);
        } else if (!Given(name)) {
            return false;
        }
        // Set only on success; after a false return the caller's string is as it was. "--dip="
        // gives an empty value, and refusing that is left to the caller.
        value = arg.substr(name.size() + 1);
        return true;
    }

    // Whether an option was given.
    bool WasGiven(const std::string& name) const {
        return std::find(given_.begin(), given_.end(), name) != given_.end();
    }

  private:
    bool Given(const std::string& name) {
        // A duplicate is refused even when both values agree, since only the name is compared.
        if (WasGiven(name)) {
            error_ = name + (spanish_ ? " se da dos veces: delo una sola vez"
                                      : " is given twice: give it once");
            return false;
        }
        given_.push_back(name);
        return true;
    }

    const std::vector<std::string>& args_;
    // The same string as ParseArgs's result.error, so messages written by the reader and by the
    // option blocks stop the same loop.
    std::string& error_;
    // The largest std::size_t, so that the first ++index_ in Next() wraps round to 0, which is
    // well defined for unsigned types.
    std::size_t index_ = static_cast<std::size_t>(-1);
    std::vector<std::string> given_;
    bool spanish_;
};

// The text with every control character written as an escape (\n, \t, \xNN), so that a
// message quoting an argument stays on one line and shows what was typed.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter such as "ó" are negative and would
        // pass for control characters in the test below 0x20. As unsigned values they are 0x80 or
        // more and are copied unchanged, which keeps the Spanish messages readable.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            // Room for the backslash, the x, two hex digits and the closing null: byte 0x1B
            // becomes \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// An argument as a message quotes it: cut to a length that fits a line, saying how long it was.
std::string Shown(const std::string& text) {
    // A text of 64 is quoted whole; one of 70 becomes its first 64 followed by "... (70
    // characters)". The cut is made before ParseOptions escapes the finished message, so it can't
    // split an escape in two.
    constexpr std::size_t Longest = 64;
    if (text.size() <= Longest) return text;
    return text.substr(0, Longest) + "... (" + std::to_string(text.size()) + " characters)";
}

// A size in bytes: digits, then K, M or G (1024, 1024^2, 1024^3); at least 64K.
bool ParseSize(const std::string& text, std::uint64_t& bytes) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most 12 digits keep the number below 10^12, far inside 64 bits, which is why the result
    // of from_chars needs no check.
    if (digits == 0 || digits > 12) return false;
    std::uint64_t n = 0;
    std::from_chars(text.data(), text.data() + digits, n);
    // Whatever follows the digits must be exactly one unit letter or nothing, so "10MB" and "10 M"
    // are refused.
    const std::string unit = text.substr(digits);
    int shift = 0;
    if (unit == "K" || unit == "k") {
        shift = 10;
    } else if (unit == "M" || unit == "m") {
        shift = 20;
    } else if (unit == "G" || unit == "g") {
        shift = 30;
    } else if (!unit.empty()) {
        return false;
    }
    // Tested before shifting, so that no bits are lost: the result can be at most 2^62. For G the
    // shift is 30, and the largest number accepted is 2^32.
    if (n > (std::uint64_t{1} << (62 - shift))) return false;
    // "10M" gives 10 << 20 = 10485760. The output is written before the minimum is tested, so "64"
    // returns false with bytes already set to 64; callers must go by the return value.
    bytes = n << shift;
    return bytes >= 64 * 1024;
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 0-255 in plain decimal digits: no sign, no blank, no other base.
bool ParseByte(const std::string& text, int& value) {
    // from_chars would take a minus sign for an int, so the digits are checked first. Three digits
    // at most rule out overflow; leading zeros pass, and "007" is 7.
    if (!AllDigits(text) || text.size() > 3) return false;
    const char* end = text.data() + text.size();
    // Writes the caller's int before the range test, so "300" leaves 300 there along with a false
    // return.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0 && value <= 255;
}

// LPTn:DEVICE, n 1-3, DEVICE not empty.
bool ParsePpdevMapping(const std::string& text, port::PpdevMapping& mapping) {
    // The shortest text that passes has six characters, "LPT1:" and one more for the device. This
    // length test must stay first, as it makes the reads of text[3] and text[4] valid.
    if (text.size() < 6 || text.rfind("LPT", 0) != 0 || text[4] != ':') return false;
    if (text[3] < '1' || text[3] > '3') return false;
    // "LPT2:/dev/parport1" gives lpt 2 and device "/dev/parport1". The device is taken as written;
    // whether it exists is not looked at here.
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
    // Requiring a digit at the start also turns away ".5", "inf" and "nan", the last two of which
    // from_chars would read as numbers.
    if (!form || hz.empty() || hz[0] < '0' || hz[0] > '9') return false;  // no sign
    double hertz = 0;
    const char* end = hz.data() + hz.size();
    // from_chars reads a decimal point whatever the locale is, so "2.5" works the same on a system
    // set to Spanish. Comparing ptr with end refuses trailing text, as in "1Hz".
    const auto [ptr, ec] = std::from_chars(hz.data(), end, hertz);
    if (ec != std::errc() || ptr != end || !std::isfinite(hertz)) return false;
    if (hertz < sim::SignalGenerator::MinHertz || hertz > sim::SignalGenerator::MaxHertz)
        return false;
    // Assigned once every check has passed, so a refused text leaves adc as it was.
    adc = sim::SignalGenerator(*form, hertz);
    return true;
}

// The backends that --port can name. Adapter is left out on purpose of the lookup in ParseArgs:
// --port=adapter is an unknown backend, and --adapter is the way to choose it.
constexpr BackendKind Kinds[] = {BackendKind::Sim, BackendKind::Ppdev, BackendKind::Direct};

}  // namespace

// These names are part of the command line as well as of messages: ParseArgs finds the backend by
// comparing the value of --port with them, so changing a string here changes what the user must
// type. The switch has no default label, which lets a compiler warn when a new kind is not
// handled.
const char* BackendName(BackendKind kind) {
    switch (kind) {
        case BackendKind::Ppdev:
            return "ppdev";
        case BackendKind::Direct:
            return "direct";
        case BackendKind::Adapter:
            return "adapter";
        case BackendKind::Sim:
            break;
    }
    return "sim";
}

namespace {

// Each message in the windows' language: English or Spanish.
struct Say {
    bool spanish;
    std::string operator()(const std::string& english, const std::string& spanishText) const {
        return spanish ? spanishText : english;
    }
};

// The option that chose a backend: --port=NAME, or --adapter.
std::string PortOption(BackendKind kind) {
    // The adapter has no --port form, so a message telling the user what to leave out must name
    // --adapter.
    if (kind == BackendKind::Adapter) return "--adapter";
    return std::string("--port=") + BackendName(kind);
}

// Each pass of the loop offers one argument to the option blocks in turn. A bad value fills
// result.error and returns at once, and by then result.options may be partly filled, so it is
// meaningful only when the error is empty.
ParsedOptions ParseArgs(const std::vector<std::string>& args, bool spanish) {
    ParsedOptions result;
    Options& o = result.options;
    ArgReader r(args, result.error, spanish);
    const Say say{spanish};
    const std::string badValue = say("bad value in ", "valor erróneo en ");
    while (r.Next()) {
        const std::string& arg = r.Arg();
        std::string value;
        if (r.Flag("--help", "-h")) {
            o.help = true;
        } else if (r.Flag("--version")) {
            o.version = true;
        } else if (r.Flag("--diagnose")) {
            o.diagnose = true;
        } else if (r.Flag("--board-only")) {
            o.boardOnly = true;
        } else if (r.Flag("--new-instance")) {
            o.newInstance = true;
        } else if (arg == "--adapter" ? r.Flag("--adapter") : r.Value("--adapter", value)) {
            // The bare flag was read with Flag and --adapter=DEVICE with Value, because Value
            // would refuse the bare name as lacking a value. Both are noted as "--adapter", so
            // giving one of each is a duplicate.
            if (arg != "--adapter" && value.empty()) {
                result.error =
                    say("--adapter=DEVICE needs a device, e.g. --adapter=/dev/ttyUSB0 "
                        "(or --adapter alone to find it)",
                        "--adapter=DEVICE necesita un dispositivo, p. ej. "
                        "--adapter=/dev/ttyUSB0 (o --adapter solo para buscarlo)");
                return result;
            }
            o.backend = BackendKind::Adapter;
            // Empty after the bare flag, which stands for finding the device. "--adapter=" was
            // refused above, so it can't be mistaken for that request.
            o.adapterDevice = value;
        } else if (r.Value("--flash-adapter", value)) {
            if (value.empty()) {
                result.error =
                    say("--flash-adapter needs the Arduino's device, e.g. "
                        "--flash-adapter=/dev/ttyUSB0",
                        "--flash-adapter necesita el dispositivo del Arduino, p. ej. "
                        "--flash-adapter=/dev/ttyUSB0");
                return result;
            }
            o.flashAdapter = value;
        } else if (r.Value("--port", value)) {
            const BackendKind* kind =
                std::find_if(std::begin(Kinds), std::end(Kinds),
                             [&](BackendKind k) { return value == BackendName(k); });
            // The search ends at std::end when no name matches, so this test must come before kind
            // is dereferenced.
            if (kind == std::end(Kinds)) {
                result.error = say("unknown port backend '", "acceso al puerto desconocido '") +
                               Shown(value) + say("' in ", "' en ") + Shown(arg) +
                               say(" (use --port=sim, --port=ppdev or --port=direct)",
                                   " (use --port=sim, --port=ppdev o --port=direct)");
                return result;
            }
            o.backend = *kind;
        } else if (r.Value("--trace", value)) {
            if (value.empty()) {
                result.error = say("--trace needs a file name: --trace=FILE",
                                   "--trace necesita un nombre de archivo: --trace=FILE");
                return result;
            }
            o.traceFile = value;
        } else if (r.Value("--vcd", value)) {
            if (value.empty()) {
                result.error = say("--vcd needs a file name: --vcd=FILE",
                                   "--vcd necesita un nombre de archivo: --vcd=FILE");
                return result;
            }
            o.vcdFile = value;
        } else if (r.Value("--trace-max", value) || r.Value("--vcd-max", value)) {
            // Two options share this block, and the argument's beginning tells which of them
            // matched, and so which limit to fill and which name to show.
            const bool trace = arg.rfind("--trace-max", 0) == 0;
            if (!ParseSize(value, trace ? o.traceMax : o.vcdMax)) {
                result.error = badValue + Shown(arg) +
                               say(": give a size of at least 64K, e.g. ",
                                   ": indique un tamaño de al menos 64K, p. ej. ") +
                               (trace ? "--trace-max" : "--vcd-max") +
                               "=10M (K, M, G: 1024, 1024^2, 1024^3 bytes)";
                return result;
            }
        } else if (r.Value("--dip", value)) {
            if (!ParseByte(value, o.dip)) {
                result.error = badValue + Shown(arg) +
                               say(": the DIP switch takes a number from 0 to 255",
                                   ": el interruptor DIP toma un número de 0 a 255");
                return result;
            }
        } else if (r.Value("--ppdev", value, ArgReader::Repeat::Allowed)) {
            port::PpdevMapping mapping;
            if (!ParsePpdevMapping(value, mapping)) {
                result.error = badValue + Shown(arg) +
                               say(": --ppdev takes LPTn:DEVICE, e.g. --ppdev=LPT1:/dev/parport1",
                                   ": --ppdev toma LPTn:DEVICE, p. ej. --ppdev=LPT1:/dev/parport1");
                return result;
            }
            // Both sides of a mapping must be new: after LPT1:/dev/parport1, neither
            // LPT1:/dev/parport2 nor LPT2:/dev/parport1 is accepted. The new mapping is added only
            // after the whole list has been compared.
            for (const port::PpdevMapping& earlier : o.ppdev) {
                if (earlier.lpt == mapping.lpt || earlier.device == mapping.device) {
                    result.error = Shown(arg) + say(" maps LPT", " asigna LPT") +
                                   std::to_string(mapping.lpt) + say(" or ", " o ") +
                                   Shown(mapping.device) +
                                   say(" a second time", " por segunda vez");
                    return result;
                }
            }
            o.ppdev.push_back(mapping);
        } else if (r.Value("--adc", value)) {
            if (!ParseAdc(value, o.adc)) {
                result.error =
                    badValue + Shown(arg) +
                    say(": use --adc=FORM:HZ, FORM sine, triangle, ramp, square or noise, HZ 0.1 "
                        "to 50",
                        ": use --adc=FORM:HZ, FORM sine, triangle, ramp, square o noise, HZ de 0.1 "
                        "a 50");
                return result;
            }
        } else if (r.Value("--sample-ms", value)) {
            const char* end = value.data() + value.size();
            const auto [ptr, ec] = std::from_chars(value.data(), end, o.sampleMs);
            // The order matters: the interval is judged only when the entire text was a number, so
            // "5ms" fails on ptr. The intervals listed in the message are written by hand and must
            // follow IsSampleInterval.
            if (ec != std::errc() || ptr != end || !grapher::IsSampleInterval(o.sampleMs)) {
                result.error =
                    badValue + Shown(arg) +
                    say(": the grapher samples every 1, 2, 5, 10, 16, 20, 50 or 100 ms",
                        ": el graficador toma una muestra cada 1, 2, 5, 10, 16, 20, 50 o 100 ms");
                return result;
            }
        } else if (r.Value("--lang", value)) {
            if (value != "es" && value != "en") {
                result.error = badValue + arg +
                               say(": the windows' language is es or en",
                                   ": el idioma de las ventanas es es o en");
                return result;
            }
            o.language = value;
        } else if (result.error.empty()) {
            // Reached when no block took the argument and no error is set. The second condition
            // matters because a refused option also answers false and falls through to here:
            // without it, a second --dip=5 would be reported as unknown instead of as given twice.
            result.error = say("unknown option '", "opción desconocida '") + Shown(arg) +
                           say("' (see --help)", "' (vea --help)");
        }
    }
    // From here on the rules join several options. They wait until all arguments are read, so the
    // order on the command line doesn't matter: "--trace-max=1M --trace=t.txt" is as good as the
    // reverse.
    if (!result.error.empty()) return result;
    // Both options write o.backend, so without this refusal the later one would silently win. It
    // has to ask WasGiven, since o.backend no longer shows that two were given.
    if (r.WasGiven("--adapter") && r.WasGiven("--port")) {
        result.error = "--adapter chooses the USB adapter as the port: leave out --port";
        return result;
    }
    // With --diagnose, mappings are accepted whatever the backend is.
    if (!o.ppdev.empty() && o.backend != BackendKind::Ppdev && !o.diagnose) {
        result.error = say("--ppdev maps a port of the ppdev backend: add --port=ppdev",
                           "--ppdev asigna un puerto del acceso ppdev: añada --port=ppdev");
    }
    // The simulated board's own settings mean nothing on a real port.
    for (const char* simOnly : {"--dip", "--adc"}) {
        // Asks whether the option was given instead of looking at its value, so that --dip=0,
        // equal to the default named in the help, is refused too. The test for an empty error
        // keeps the first message when both options are wrong.
        if (result.error.empty() && r.WasGiven(simOnly) && o.backend != BackendKind::Sim) {
            result.error = std::string(simOnly) +
                           say(" sets the simulated board: it has no meaning with ",
                               " ajusta la tarjeta simulada: no tiene sentido con ") +
                           PortOption(o.backend);
        }
    }
    // A size limit without its file would have nothing to act on, so it is refused instead of
    // ignored. The same goes for --vcd-max below.
    if (result.error.empty() && r.WasGiven("--trace-max") && !o.traceFile)
        result.error = say("--trace-max limits the trace's files: add --trace=FILE",
                           "--trace-max limita los archivos de la traza: añada --trace=FILE");
    if (result.error.empty() && r.WasGiven("--vcd-max") && !o.vcdFile)
        result.error = say("--vcd-max limits the VCD's files: add --vcd=FILE",
                           "--vcd-max limita los archivos del VCD: añada --vcd=FILE");
    if (result.error.empty() && o.boardOnly && o.backend != BackendKind::Sim) {
        result.error = say("--board-only shows the simulated board: leave out ",
                           "--board-only muestra la tarjeta simulada: quite ") +
                       PortOption(o.backend);
    }
    return result;
}

}  // namespace

// Any language other than "es" gives English messages. Escaping is done here once, over the
// finished message, so every path out of ParseArgs is covered and must not escape for itself, or
// the quoted text would be built from escapes before being cut by Shown.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::string& language) {
    ParsedOptions result = ParseArgs(args, language == "es");
    result.error = Escaped(result.error);
    return result;
}

// Pairs each output file with the option that named it, so that a caller can say which option a
// path came from. The trace comes before the VCD, and the list is empty when neither was asked
// for.
std::vector<std::pair<std::string, std::string>> FilesToWrite(const Options& options) {
    std::vector<std::pair<std::string, std::string>> files;
    if (options.traceFile) files.emplace_back("--trace", *options.traceFile);
    if (options.vcdFile) files.emplace_back("--vcd", *options.vcdFile);
    return files;
}

// Finds the language for messages without parsing, so that even an error in the arguments can be
// told in it: with "--lang=en --bogus" the complaint is in English. It never fails: other --lang
// values are passed over, the last good one wins, then trainerLang counts if it is exactly "en",
// and everything else, null included, means Spanish.
std::string LanguageToSay(const std::vector<std::string>& args, const char* trainerLang) {
    std::string language;
    for (const std::string& arg : args) {
        // "--lang=" has 7 characters, so the rest is "es" or "en".
        if (arg == "--lang=es" || arg == "--lang=en") language = arg.substr(7);
    }
    if (!language.empty()) return language;
    const std::string name = trainerLang ? trainerLang : "";
    return name == "en" ? "en" : "es";
}

// Works on parsed options, because a language already set by --lang wins and the variable is then
// not even checked. Returns an empty string on success, or a message in the language sayIn, in
// which case options.language stays empty.
std::string TakeLanguageFromEnvironment(Options& options, const char* trainerLang,
                                        const std::string& sayIn) {
    if (!options.language.empty()) return "";
    const std::string name = trainerLang ? trainerLang : "";
    // An unset variable and an empty one are treated alike, as no choice, and give the default.
    if (name.empty()) {
        options.language = "es";
        return "";
    }
    if (name != "es" && name != "en") {
        // Unlike LanguageToSay, which falls back quietly, a wrong name is reported here. The name
        // comes from the environment and may hold control characters, so the message is escaped as
        // in ParseOptions.
        return Escaped(
            sayIn == "es"
                ? "valor erróneo en TRAINER_LANG=" + name + ": el idioma de las ventanas es es o en"
                : "bad value in TRAINER_LANG=" + name + ": the windows' language is es or en");
    }
    options.language = name;
    return "";
}

// Anything but "en" gives the Spanish text, whereas ParseOptions falls back to English, so callers
// should pass exactly "es" or "en" to have both agree. Limits quoted in the texts, such as 64K or
// 0-255, are typed by hand and must be changed along with the parsers above.
std::string Usage(const std::string& language) {
    if (language != "en") {
        return "Uso: trainer-panel [OPCIÓN]...\n"
               "Panel de control de la tarjeta entrenadora TB-410 del puerto paralelo.\n"
               "\n"
               "  --port=sim      la tarjeta entrenadora simulada (por omisión)\n"
               "  --port=ppdev    los puertos reales por el controlador ppdev de Linux\n"
               "                  (/dev/parportN, grupo lp): LPTn es el parportN en la dirección\n"
               "                  de LPTn\n"
               "  --ppdev=LPTn:DEVICE\n"
               "                  con --port=ppdev, DEVICE sirve LPTn (n 1-3), p. ej.\n"
               "                  --ppdev=LPT1:/dev/parport1 para una tarjeta PCIe; puede "
               "repetirse\n"
               "  --port=direct   los puertos reales por E/S directa (root o CAP_SYS_RAWIO)\n"
               "  --adapter[=DEVICE]\n"
               "                  la tarjeta real en el adaptador USB (un Arduino Nano o Uno con\n"
               "                  el firmware que se incluye, grupo dialout) como LPT1: DEVICE, o\n"
               "                  el primero de /dev/serial/by-id que responda como el adaptador\n"
               "  --flash-adapter=DEVICE\n"
               "                  graba el firmware del adaptador en el Arduino Nano o Uno de\n"
               "                  DEVICE con avrdude, comprueba que responde y termina\n"
               "  --dip=N         el interruptor DIP de 8 simulado empieza en N (0-255, por\n"
               "                  omisión 0)\n"
               "  --adc=FORM:HZ   alimenta el ADC0804 simulado con un generador de señal y lo\n"
               "                  pone en las entradas de datos: FORM sine, triangle, ramp,\n"
               "                  square o noise, HZ 0.1-50 (p. ej. --adc=sine:1)\n"
               "  --sample-ms=N   el graficador toma una muestra cada N ms: 1 (por omisión), 2,\n"
               "                  5, 10, 16, 20, 50 o 100; un barrido de 200 muestras dura\n"
               "                  0.2-20 s\n"
               "  --trace=FILE    añade cada escritura en el puerto a FILE como\n"
               "                  '<microsegundos desde el inicio> OUT <dirección> <valor>'\n"
               "  --vcd=FILE      graba los niveles de las líneas de los puertos en FILE como\n"
               "                  Value Change Dump (microsegundos), para sigrok, PulseView o\n"
               "                  GTKWave\n"
               "  --trace-max=SIZE, --vcd-max=SIZE\n"
               "                  al llegar a SIZE (p. ej. 10M; K, M, G; al menos 64K) sigue en\n"
               "                  el archivo numerado siguiente: trace.txt, trace.1.txt,\n"
               "                  trace.2.txt... (desactivado por omisión)\n"
               "  --board-only    solo la ventana de la tarjeta simulada, para los programas\n"
               "                  propios (ejecútelos con trainer-board-run); su botón de\n"
               "                  cerrar lo termina\n"
               "  --new-instance  abre otro panel aunque ya haya uno abierto en esta pantalla\n"
               "                  (sin ella, un segundo arranque trae ese panel al frente)\n"
               "  --diagnose      informa de los puertos paralelos de la máquina (direcciones,\n"
               "                  modos, IRQ, quién los tiene, qué puede hacer este usuario),\n"
               "                  cada problema con su arreglo, y termina: 0 si --port=ppdev\n"
               "                  puede arrancar, 1 si no\n"
               "  --lang=LANG     el idioma de las ventanas: es (español, por omisión) o en\n"
               "                  (inglés); TRAINER_LANG=LANG hace lo mismo; nunca el locale\n"
               "  -h, --help      muestra esta ayuda y termina\n"
               "  --version       muestra la versión y termina\n";
    }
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
           "  --adapter[=DEVICE]\n"
           "                  the real board on the USB adapter (an Arduino Nano or Uno with\n"
           "                  the shipped firmware, group dialout) as LPT1: DEVICE, or the\n"
           "                  first in /dev/serial/by-id that answers as the adapter\n"
           "  --flash-adapter=DEVICE\n"
           "                  write the adapter's firmware to the Arduino Nano or Uno on\n"
           "                  DEVICE with avrdude, check that it answers, and exit\n"
           "  --dip=N         start the simulated 8-way DIP switch at N (0-255, default 0)\n"
           "  --adc=FORM:HZ   feed the simulated ADC0804 from a signal generator and put it\n"
           "                  on the data inputs: FORM sine, triangle, ramp, square or\n"
           "                  noise, HZ 0.1-50 (e.g. --adc=sine:1)\n"
           "  --sample-ms=N   the grapher samples every N ms: 1 (the default), 2, 5, 10,\n"
           "                  16, 20, 50 or 100; a sweep of 200 samples lasts 0.2-20 s\n"
           "  --trace=FILE    append every port write to FILE as\n"
           "                  '<microseconds since start> OUT <address> <value>'\n"
           "  --vcd=FILE      record the levels of the ports' lines in FILE as a Value\n"
           "                  Change Dump (microseconds), for sigrok, PulseView or GTKWave\n"
           "  --trace-max=SIZE, --vcd-max=SIZE\n"
           "                  at SIZE (e.g. 10M; K, M, G; at least 64K) go on in the next\n"
           "                  numbered file: trace.txt, trace.1.txt, trace.2.txt...\n"
           "                  (off by default)\n"
           "  --board-only    the simulated board's window alone, for one's own programs\n"
           "                  (run them with trainer-board-run); its close box ends it\n"
           "  --new-instance  start another panel even where one is open on this display\n"
           "                  (without it, a second start brings that panel to the front)\n"
           "  --diagnose      report on the machine's parallel ports (addresses, modes, IRQ,\n"
           "                  who holds them, what this user may do), each problem with\n"
           "                  its fix, and exit: 0 when --port=ppdev can start, 1 if not;\n"
           "                  with --adapter, the adapter: its firmware, the data lines\n"
           "                  read back, the rates (the board's lines change meanwhile)\n"
           "  --lang=LANG     the windows' language: es (Spanish, the default) or en\n"
           "                  (English); TRAINER_LANG=LANG does the same; never the locale\n"
           "  -h, --help      show this help and exit\n"
           "  --version       show the version and exit\n";
}

// Ends in a newline, as the texts from Usage do, so it can be printed as it stands.
std::string VersionText() {
    return std::string("trainer-panel ") + TRAINER_VERSION + "\n";
}

}  // namespace app
