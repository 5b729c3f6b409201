// The exact line each refused command line gets: what was wrong and how to write it.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Feeds refused command lines to app::ParseOptions and compares the whole error text, so a change
// in wording, quoting or the order of the checks fails a test. A table of argument lists and
// expected lines drives the first test. The second takes command lines just inside the limits and
// expects an empty error, and the third looks for the help entry in app::Usage. The tests share
// only the constant table, so their order does not matter.
struct Refusal {
    std::vector<std::string> args;
    const char* line;
};

// Some rows also pin which complaint wins. With --port=direct, --dip=1 and --adc=sine:1 both board
// settings are wrong, yet the one line names --dip. A following argument is suggested as the value
// only if it is not an option itself: --dip 5 gives "write --dip=5", while --trace --dip=3 gives
// "write --trace=VALUE". -h and --help count as one option, so the pair is a repeat.
const Refusal Refusals[] = {
    // A blank instead of "=", for every option that takes a value.
    {{"--dip", "5"}, "--dip takes its value after '=': write --dip=5"},
    {{"--port", "ppdev"}, "--port takes its value after '=': write --port=ppdev"},
    {{"--trace", "/tmp/t"}, "--trace takes its value after '=': write --trace=/tmp/t"},
    {{"--adc", "sine:1"}, "--adc takes its value after '=': write --adc=sine:1"},
    {{"--port=ppdev", "--ppdev", "LPT1:/dev/parport0"},
     "--ppdev takes its value after '=': write --ppdev=LPT1:/dev/parport0"},
    {{"--dip"}, "--dip needs a value: write --dip=VALUE"},
    {{"--trace", "--dip=3"}, "--trace needs a value: write --trace=VALUE"},
    // The simulated board's settings on a real port.
    {{"--port=ppdev", "--dip=5"},
     "--dip sets the simulated board: it has no meaning with --port=ppdev"},
    {{"--adc=sine:1", "--port=direct"},
     "--adc sets the simulated board: it has no meaning with --port=direct"},
    {{"--ppdev=LPT1:/dev/parport0"}, "--ppdev maps a port of the ppdev backend: add --port=ppdev"},
    {{"--port=direct", "--dip=1", "--adc=sine:1"},
     "--dip sets the simulated board: it has no meaning with --port=direct"},
    // Signed and other non-decimal forms.
    {{"--dip=-0"}, "bad value in --dip=-0: the DIP switch takes a number from 0 to 255"},
    {{"--dip=+5"}, "bad value in --dip=+5: the DIP switch takes a number from 0 to 255"},
    {{"--dip=-1"}, "bad value in --dip=-1: the DIP switch takes a number from 0 to 255"},
    {{"--dip= 5"}, "bad value in --dip= 5: the DIP switch takes a number from 0 to 255"},
    {{"--adc=sine:+1"},
     "bad value in --adc=sine:+1: use --adc=FORM:HZ, FORM sine, triangle, ramp, square or noise, "
     "HZ 0.1 to 50"},
    {{"--adc=sine:-0"},
     "bad value in --adc=sine:-0: use --adc=FORM:HZ, FORM sine, triangle, ramp, square or noise, "
     "HZ 0.1 to 50"},
    // An option given twice; --ppdev may repeat, for different ports only.
    {{"--dip=5", "--dip=6"}, "--dip is given twice: give it once"},
    {{"--trace=/tmp/a", "--trace=/tmp/a"}, "--trace is given twice: give it once"},
    {{"--port=sim", "--port=ppdev"}, "--port is given twice: give it once"},
    {{"--adc=sine:1", "--adc=ramp:2"}, "--adc is given twice: give it once"},
    {{"-h", "--help"}, "--help is given twice: give it once"},
    {{"--version", "--version"}, "--version is given twice: give it once"},
    {{"--port=ppdev", "--ppdev=LPT1:/dev/parport0", "--ppdev=LPT1:/dev/parport1"},
     "--ppdev=LPT1:/dev/parport1 maps LPT1 or /dev/parport1 a second time"},
    // Control characters are shown as escapes: the message stays one line.
    {{"--frob\nnicate"}, "unknown option '--frob\\nnicate' (see --help)"},
    {{"--dip=1\t2"}, "bad value in --dip=1\\t2: the DIP switch takes a number from 0 to 255"},
    {{std::string("--x\x1b[2J\r\x7f")}, "unknown option '--x\\x1B[2J\\r\\x7F' (see --help)"},
    {{"--port=\nsim"},
     "unknown port backend '\\nsim' in --port=\\nsim (use --port=sim, --port=ppdev or "
     "--port=direct)"},
    {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
};

TEST(OptionMessages, EachRefusalIsItsExactLine) {
    for (const Refusal& r : Refusals) {
        // Rows have no name, so the expected line identifies the failing one.
        SCOPED_TRACE(r.line);
        EXPECT_EQ(app::ParseOptions(r.args).error, r.line);
    }
}

// In Spanish, the program's own language, each refusal is its line in Spanish: a few exact
// lines, and every refusal above said with none of the English words.
TEST(OptionMessages, EachRefusalIsSaidInSpanishToo) {
    const Refusal spanish[] = {
        {{"--dip", "5"}, "--dip lleva su valor tras '=': escriba --dip=5"},
        {{"--dip=5", "--dip=6"}, "--dip se da dos veces: delo una sola vez"},
        {{"--dip=-1"}, "valor erróneo en --dip=-1: el interruptor DIP toma un número de 0 a 255"},
        {{"--frobnicate"}, "opción desconocida '--frobnicate' (vea --help)"},
        {{"--port=ppdev", "--dip=5"},
         "--dip ajusta la tarjeta simulada: no tiene sentido con --port=ppdev"},
    };
    for (const Refusal& r : spanish) EXPECT_EQ(app::ParseOptions(r.args, "es").error, r.line);
    const std::regex english(
        "\\b(the|give|given|needs|takes|unknown|write|sets|maps|add|"
        "leave|bad|value|see)\\b");
    for (const Refusal& r : Refusals) {
        const std::string said = app::ParseOptions(r.args, "es").error;
        SCOPED_TRACE(said);
        EXPECT_FALSE(said.empty());
        EXPECT_NE(said, r.line);
        // The user's own arguments are left as typed; the words around them are Spanish.
        std::string words = said;
        for (const std::string& arg : r.args) {
            for (std::size_t at; (at = words.find(arg)) != std::string::npos;)
                words.erase(at, arg.size());
        }
        EXPECT_FALSE(std::regex_search(words, english)) << words;
    }
}

// The lines' language is known before the options are read: the last good --lang, else
// TRAINER_LANG=en, else Spanish.
TEST(OptionMessages, TheLinesLanguageIsTheWindowsOne) {
    struct Case {
        std::vector<std::string> args;
        const char* environment;
        const char* language;
    } cases[] = {
        {{}, nullptr, "es"},
        {{}, "en", "en"},
        {{}, "fr", "es"},
        {{"--lang=en"}, nullptr, "en"},
        {{"--lang=es"}, "en", "es"},
        {{"--lang=fr"}, "en", "en"},
        {{"--dip", "--lang=en"}, nullptr, "en"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::LanguageToSay(c.args, c.environment), c.language);
}

// The accepted neighbours of the refusals: both ends of the DIP range, 0 and 255, the lowest ADC
// rate, 0.1, and two --ppdev maps that differ in both port and device. --help with --version is no
// repeat, because repeats are counted per option.
TEST(OptionMessages, WhatTheRefusalsBorderOnIsTaken) {
    const std::vector<std::vector<std::string>> good{
        {"--dip=0"},
        {"--dip=255", "--adc=sine:0.1"},
        {"--port=ppdev", "--ppdev=LPT1:/dev/parport1", "--ppdev=LPT2:/dev/parport0"},
        {"--port=direct", "--trace=/tmp/t"},
        {"-h"},
        {"--help", "--version"},
    };
    for (const auto& args : good) {
        const app::ParsedOptions p = app::ParseOptions(args);
        EXPECT_EQ(p.error, "") << args.front();
    }
    // Leading zeros are accepted: 007 is read as 7.
    EXPECT_EQ(app::ParseOptions({"--dip=007"}).options.dip, 7);
}

TEST(OptionMessages, TheUsageListsTheShortHelp) {
    const std::string usage = app::Usage();
    // The newlines at both ends pin the entry as a whole line, column spacing included.
    EXPECT_NE(usage.find("\n  -h, --help      show this help and exit\n"), std::string::npos)
        << usage;
}

// --help in each language lists the same options, each text in its own language only.
TEST(OptionMessages, TheUsageInEachLanguageListsTheSameOptionsInItsOwnWords) {
    const auto options = [](const std::string& usage) {
        std::set<std::string> found;
        const std::regex option("--[a-z-]+");
        for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
             it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    const std::string spanish = app::Usage("es");
    const std::string english = app::Usage("en");
    EXPECT_EQ(app::Usage(), english);
    EXPECT_EQ(options(spanish), options(english));
    EXPECT_GE(options(spanish).size(), 14u);
    // Words that only one of the two languages has.
    for (const char* word : {" the ", " and exit", " default", "Usage:", " with "})
        EXPECT_EQ(spanish.find(word), std::string::npos) << word;
    for (const char* word : {" el ", " y termina", "omisión", "Uso:", " con ", "ñ", "ó"})
        EXPECT_EQ(english.find(word), std::string::npos) << word;
}

}  // namespace
