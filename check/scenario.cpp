/*
 * Turns a scenario written in YAML into a Scenario value, and throws ScenarioError at the first
 * thing wrong in it. LoadScenario reads the bytes and passes them to ParseScenario, which has
 * yaml-cpp build the node tree and gives its root to a Reader. The Reader walks down the tree:
 * each map with a fixed set of keys goes through ReadKeys, which looks the key up in the Keys
 * table and then offers it to a handler that converts and stores the value. The constant tables
 * Steps and Keys drive the reading and also answer StepName, StepNames and ScenarioKeys, so what
 * is accepted and what is listed come from the same rows.
 */
#include "check/scenario.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "rt/said.h"

namespace check {
namespace {

// Ties a step's kind to the word that names it in the file.
struct StepInfo {
    StepKind kind;
    const char* name;
};

// A new kind needs a row here and a case in the switch of ReadStep. Without the row the word is
// refused as an unknown step and StepName answers "?". Error messages list the names in this
// order.
constexpr StepInfo Steps[] = {
    {StepKind::Delay, "delay"},
    {StepKind::SetDip, "set-dip"},
    {StepKind::SetStatus, "set-status"},
    {StepKind::SetAdc, "set-adc"},
    {StepKind::WriteInput, "write-input"},
    {StepKind::WaitOutput, "wait-output"},
    {StepKind::WaitPins, "wait-pins"},
    {StepKind::ExpectPins, "expect-pins"},
    {StepKind::ExpectSequence, "expect-sequence"},
    {StepKind::ExpectSteps, "expect-steps"},
    {StepKind::ExpectExit, "expect-exit"},
};

// Each row is a place and a key allowed there. A row alone is not enough: the handler of that
// place must take the key too, or ReadKeys still reports it as unknown. For the steps that hold a
// map, the place is the step's own name. A row such as "D0-D7" stands for eight line names.
constexpr ScenarioKey Keys[] = {
    {"scenario", "name"},
    {"scenario", "timeout"},
    {"scenario", "args"},
    {"scenario", "board"},
    {"scenario", "steps"},
    {"scenario", "env"},
    {"scenario", "files"},
    {"scenario", "limits"},
    {"limits", "memory"},
    {"limits", "processes"},
    {"limits", "tmp"},
    {"limits", "cpu"},
    {"board", "dip"},
    {"board", "status"},
    {"board", "adc"},
    {"adc", "form"},
    {"adc", "hz"},
    {"step", "points"},
    {"wait-output", "text"},
    {"wait-output", "timeout"},
    {"wait-pins", "data"},
    {"wait-pins", "control"},
    {"wait-pins", "D0-D7"},
    {"wait-pins", "C0-C3"},
    {"wait-pins", "timeout"},
    {"expect-pins", "data"},
    {"expect-pins", "control"},
    {"expect-pins", "D0-D7"},
    {"expect-pins", "C0-C3"},
    {"expect-sequence", "data"},
    {"expect-sequence", "control"},
    {"expect-sequence", "hold"},
    {"expect-sequence", "tolerance"},
    {"expect-sequence", "repeat"},
    {"expect-sequence", "then"},
    {"expect-sequence", "timeout"},
    {"expect-steps", "motor"},
    {"expect-steps", "steps"},
};

// Whether a key is the table's for that place: by its name, or a line's name within a range
// such as "D0-D7".
bool KeyIn(const std::string& where, const std::string& name) {
    for (const ScenarioKey& k : Keys) {
        if (where != k.where) continue;
        const std::string key = k.name;
        if (key == name) return true;
        // A range is told by its shape: five characters with a dash in the middle. For "C0-C3" the
        // name "C2" passes, since '2' lies between key[1] '0' and key[4] '3', while "C4" and "D2"
        // do not. The text "D0-D7" itself passes the equality test above, and is refused later by
        // LineKey because it is not two characters long.
        if (key.size() == 5 && key[2] == '-' && name.size() == 2 && name[0] == key[0] &&
            name[1] >= key[1] && name[1] <= key[4])
            return true;
    }
    return false;
}

std::string KnownSteps() {
    std::string list;
    for (const StepInfo& s : Steps) list += (list.empty() ? "" : ", ") + std::string(s.name);
    return list;
}

// yaml-cpp counts lines from zero, so one is added to match an editor's numbering. A node without
// a position gives 0, which no real line can have.
int LineOf(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    // Text that is all blanks must leave early: a substr starting at npos would throw. Line breaks
    // are not trimmed, only spaces and tabs.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The reader of one file: every complaint names the file, the line and the key.
class Reader {
  public:
    // The file name is the only state. The methods are const and hand back their results by return
    // value or through a reference argument.
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // It always throws, and callers rely on that: they go on to dereference an optional or a
    // pointer right after a failed check, with no return in between.
    [[noreturn]] void Fail(const YAML::Node& node, const std::string& key,
                           const std::string& what) const {
        throw ScenarioError(file_, LineOf(node), key, what);
    }

    std::string Text(const YAML::Node& node, const std::string& key) const {
        // A key with nothing after it is null in YAML, not a scalar, so it fails here, while an
        // explicit "" passes as an empty text. Numbers are scalars too: an argument written as 5
        // arrives as "5".
        if (!node.IsScalar()) Fail(node, key, rt::Said("must be a text", "debe ser un texto"));
        return node.Scalar();
    }

    // An integer in decimal, 0x hexadecimal or 0b binary, within [low, high].
    int Integer(const YAML::Node& node, const std::string& key, long low, long high) const {
        if (!node.IsScalar()) Fail(node, key, rt::Said("must be a number", "debe ser un número"));
        const std::string text = Lower(Trim(node.Scalar()));
        int base = 10;
        std::string digits = text;
        bool negative = false;
        // The sign comes off before the base prefix is looked for, so "-0x10" is read as base 16,
        // digits "10", and ends as -16.
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits = digits.substr(1);
        }
        if (digits.rfind("0x", 0) == 0) {
            base = 16;
            digits = digits.substr(2);
        } else if (digits.rfind("0b", 0) == 0) {
            base = 2;
            digits = digits.substr(2);
        }
        long value = 0;
        // The cap of twelve digits, counted without sign and prefix, keeps the sum below from
        // overflowing a 64-bit long: twelve hexadecimal digits stay under 2 to the 48th. Leading
        // zeros count towards it. A bare "0x" has no digits left and is refused.
        bool good = !digits.empty() && digits.size() <= 12;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            // Letters a to f get a value in any base, and this comparison refuses those the base
            // does not have: "1a" fails in decimal and "0b12" fails at the 2. Other characters
            // keep d at -1. For "0b101" the value goes 1, 2, 5.
            if (d < 0 || d >= base) {
                good = false;
                break;
            }
            value = value * base + d;
        }
        if (!good)
            Fail(node, key,
                 rt::Said("must be a whole number, not \"", "debe ser un número entero, no \"") +
                     node.Scalar() + "\"");
        if (negative) value = -value;
        if (value < low || value > high) {
            Fail(node, key,
                 std::to_string(value) +
                     rt::Said(" is out of range ", " está fuera del intervalo ") +
                     std::to_string(low) + "-" + std::to_string(high));
        }
        // The cast loses nothing as long as the caller's low and high fit an int, because the
        // value is already known to lie between them.
        return static_cast<int>(value);
    }

    std::uint64_t Duration(const YAML::Node& node, const std::string& key) const {
        if (!node.IsScalar())
            Fail(node, key,
                 rt::Said("must be a duration such as 100ms or 2s",
                          "debe ser una duración como 100ms o 2s"));
        const std::string text = Trim(node.Scalar());
        // ParseDuration would refuse a minus sign as well, but with the general complaint about
        // units. Zero is a valid duration here, so keys that need more than zero check for it
        // themselves.
        if (!text.empty() && text[0] == '-')
            Fail(node, key,
                 rt::Said("a duration cannot be negative", "una duración no puede ser negativa"));
        const std::optional<std::uint64_t> us = ParseDuration(text);
        if (!us) {
            Fail(node, key,
                 "\"" + text +
                     rt::Said("\" is not a duration: a number with its unit, us, ms or s",
                              "\" no es una duración: un número con su unidad, us, ms o s"));
        }
        return *us;
    }

    // The keys of a map written in `where` (the key table's place), each handed to `take`; a
    // key not in the table for that place, or one `take` does not take, is an error.
    void ReadKeys(const YAML::Node& map, const std::string& key, const std::string& where,
                  const std::function<bool(const std::string&, const YAML::Node&)>& take) const {
        if (!map.IsMap())
            Fail(map, key,
                 rt::Said("must be a map of keys and values",
                          "debe ser un mapa de claves y valores"));
        // `where` selects the rows of the key table, while `key` is only for the messages. The
        // table is asked first, so `take` never sees a name the place does not have. The complaint
        // points at the key's own line, not at the line where the map begins.
        for (const auto& entry : map) {
            const std::string name = entry.first.Scalar();
            if (!KeyIn(where, name) || !take(name, entry.second))
                Fail(entry.first, name, rt::Said("unknown key in ", "clave desconocida en ") + key);
        }
    }

    // A plain number gives a fixed value and leaves the generator unset; a map gives a generator
    // and leaves the value at its default. In the map, form is required and hz falls back to 1.0.
    AdcSetting Adc(const YAML::Node& node, const std::string& key) const {
        AdcSetting adc;
        if (node.IsScalar()) {
            adc.value = Integer(node, key, 0, 255);
            return adc;
        }
        std::optional<sim::Waveform> form;
        std::optional<double> hertz;
        ReadKeys(node, key, "adc", [&](const std::string& name, const YAML::Node& value) {
            if (name == "form") {
                form = sim::ParseWaveform(Text(value, name));
                if (!form)
                    Fail(value, name,
                         rt::Said("must be sine, triangle, ramp, square or noise",
                                  "debe ser sine, triangle, ramp, square o noise"));
            } else if (name == "hz") {
                double hz = 0;
                try {
                    // A failed conversion throws a YAML exception. Catching it here gives a
                    // message that names hz, instead of the generic one ParseScenario would make
                    // of it.
                    hz = value.as<double>();
                } catch (const YAML::Exception&) {
                    Fail(value, name,
                         rt::Said("must be a number of hertz", "debe ser un número de hercios"));
                }
                // The test is written as "not within the range" so that a NaN, which YAML can
                // spell as .nan, is refused too: every comparison with it is false.
                if (!(hz >= sim::SignalGenerator::MinHertz && hz <= sim::SignalGenerator::MaxHertz))
                    Fail(value, name, rt::Said("must be 0.1 to 50", "debe ser de 0.1 a 50"));
                hertz = hz;
            } else {
                return false;
            }
            return true;
        });
        if (!form)
            Fail(node, key,
                 rt::Said("needs form (sine, triangle, ramp, square or noise)",
                          "necesita form (sine, triangle, ramp, square o noise)"));
        // The generator is built only after the whole map is read, because form and hz may come in
        // either order.
        adc.generator = sim::SignalGenerator(*form, hertz.value_or(1.0));
        return adc;
    }

    // A line's name as a bit of data (false) or control (true). Only the lines there are reach
    // it: the key table (D0-D7, C0-C3) has refused the others.
    static bool LineKey(const std::string& name, bool& control, int& bit) {
        // "C2" gives control true and bit 2. On a false return, control and bit are left as they
        // were.
        if (name.size() != 2 || (name[0] != 'D' && name[0] != 'C')) return false;
        control = name[0] == 'C';
        bit = name[1] - '0';
        return true;
    }

    // data, control and the lines' names of wait-pins and expect-pins.
    bool PinKey(const std::string& name, const YAML::Node& value, PinsWanted& pins,
                const std::string& where) const {
        bool control = false;
        int bit = 0;
        if (LineKey(name, control, bit)) {
            // One line sets one bit of the mask, whatever its level: "D3: 1" gives mask 0x08 and
            // value 0x08, "D3: 0" gives mask 0x08 and value 0. The mask is what tells a line
            // wanted low from a line not named.
            const int level = Integer(value, name, 0, 1);
            SetBits(pins, control, static_cast<std::uint8_t>(1u << bit),
                    static_cast<std::uint8_t>(level << bit));
            return true;
        }
        if (name != "data" && name != "control") return false;
        control = name == "control";
        // `where` is passed on unchanged because the line names are listed in the table under the
        // step's name, not under data or control. The handler then refuses a line of the other
        // group, such as C0 under data.
        if (value.IsMap()) {
            // The lines of one group: the table's line names of this step, data or control.
            ReadKeys(value, name, where, [&](const std::string& line, const YAML::Node& level) {
                bool lineControl = false;
                int lineBit = 0;
                if (!LineKey(line, lineControl, lineBit) || lineControl != control) return false;
                SetBits(pins, control, static_cast<std::uint8_t>(1u << lineBit),
                        static_cast<std::uint8_t>(Integer(level, line, 0, 1) << lineBit));
                return true;
            });
        } else {
            // A plain number speaks for the whole group, so all its lines enter the mask:
            // "control: 5" gives mask 0x0F and value 0x05, and the upper three lines set in
            // neither 5's bits nor the value are wanted low.
            SetBits(pins, control, control ? 0x0F : 0xFF,
                    static_cast<std::uint8_t>(Integer(value, name, 0, control ? 15 : 255)));
        }
        return true;
    }

    // Masks add up over the calls, and for a bit named twice the later call wins. With "data:
    // 0x0F" followed by "D0: 0", the mask stays 0xFF and the value becomes 0x0E. Bits of value
    // outside mask are dropped.
    static void SetBits(PinsWanted& pins, bool control, std::uint8_t mask, std::uint8_t value) {
        std::uint8_t& m = control ? pins.controlMask : pins.dataMask;
        std::uint8_t& v = control ? pins.control : pins.data;
        m |= mask;
        v = static_cast<std::uint8_t>((v & ~mask) | (value & mask));
    }

    // expect-sequence's map: the values, one hold or one a value, the tolerance, repeat: and
    // then:.
    void ReadSequence(const YAML::Node& value, const std::string& name, Step& step) const {
        // The keys may come in any order, so the handler only collects, and checks that involve
        // two keys wait until the map has been read. The results go into the caller's step; the
        // two nodes are kept so that those late complaints can still point at the right line.
        bool lines = false;
        std::vector<std::uint64_t> holds;
        YAML::Node holdNode;
        YAML::Node thenNode;
        int repeat = 1;
        ReadKeys(value, name, name, [&](const std::string& key, const YAML::Node& v) {
            if (key == "data" || key == "control") {
                // The flag is shared by both keys, so whichever of data and control comes second
                // is refused.
                if (lines)
                    Fail(v, key,
                         rt::Said("give data or control, not both", "dé data o control, no ambos"));
                lines = true;
                step.control = key == "control";
                if (!v.IsSequence() || v.size() == 0) {
                    Fail(v, key,
                         rt::Said("must be a list of values, e.g. [1, 2, 3]",
                                  "debe ser una lista de valores, p. ej. [1, 2, 3]"));
                }
                for (const YAML::Node& n : v)
                    step.values.push_back(Integer(n, key, 0, step.control ? 15 : 255));
            } else if (key == "hold") {
                holdNode = v;
                auto one = [&](const YAML::Node& n) {
                    const std::uint64_t us = Duration(n, key);
                    // The check is made on the converted value, so a duration that rounds down to
                    // nothing, such as 0.4us, is refused as well.
                    if (us == 0)
                        Fail(n, key, rt::Said("must be longer than 0", "debe ser mayor que 0"));
                    holds.push_back(us);
                };
                if (v.IsSequence()) {
                    if (v.size() == 0)
                        Fail(v, key,
                             rt::Said("must be a duration or a list of them",
                                      "debe ser una duración o una lista de ellas"));
                    for (const YAML::Node& n : v) one(n);
                } else {
                    one(v);
                }
            } else if (key == "tolerance") {
                const std::string t = Trim(Text(v, key));
                // The last character decides: "5%" is a share of each hold, anything else must be
                // a duration. When both fields are set, ToleranceUs uses the share.
                if (!t.empty() && t.back() == '%') {
                    char* end = nullptr;
                    const std::string number = Trim(t.substr(0, t.size() - 1));
                    const double percent = std::strtod(number.c_str(), &end);
                    // An empty number needs its own test, because strtod would leave `end` on the
                    // terminating zero and the value at 0, as if "0%" had been written. The test
                    // on `*end` refuses leftovers such as "5x%", and the negated comparison
                    // refuses NaN.
                    if (number.empty() || *end != '\0' || !(percent >= 0) || percent > 100) {
                        Fail(v, key,
                             rt::Said("must be a share from 0% to 100% or a duration",
                                      "debe ser una proporción de 0% a 100% o una duración"));
                    }
                    step.tolerancePercent = percent;
                } else {
                    step.toleranceUs = Duration(v, key);
                }
            } else if (key == "timeout") {
                step.timeout = Duration(v, key);
            } else if (key == "repeat") {
                // This is the total number of passes, not the number of extra ones: 1 plays the
                // list once.
                repeat = Integer(v, key, 1, static_cast<long>(MaxSequenceValues));
            } else if (key == "then") {
                // Checked against the lines' width below, once data or control is known.
                step.then = Integer(v, key, 0, 255);
                thenNode = v;
            } else {
                return false;
            }
            return true;
        });
        if (!lines) Fail(value, name, rt::Said("needs data or control", "necesita data o control"));
        if (holds.empty()) Fail(value, name, rt::Said("needs hold", "necesita hold"));
        if (step.control && step.then && *step.then > 15)
            Fail(thenNode, "then",
                 std::to_string(*step.then) +
                     rt::Said(" is out of range 0-15", " está fuera del intervalo 0-15"));
        // The counts are compared before the repetition, so a list of holds matches the values as
        // written in the file and not the repeated ones.
        if (holds.size() != 1 && holds.size() != step.values.size()) {
            Fail(holdNode, "hold",
                 rt::Said("gives ", "da ") + std::to_string(holds.size()) +
                     rt::Said(" durations for ", " duraciones para ") +
                     std::to_string(step.values.size()) +
                     rt::Said(" values: give one, or one a value",
                              " valores: dé una, o una por valor"));
        }
        if (holds.size() == 1) holds.assign(step.values.size(), holds[0]);
        // The product is checked before anything is copied, so an excessive repeat costs no
        // memory. With repeat at 1 the same limit bounds the length of the list itself.
        if (step.values.size() * static_cast<std::size_t>(repeat) > MaxSequenceValues) {
            Fail(value, name,
                 rt::Said("repeat: makes more than ", "repeat: da más de ") +
                     std::to_string(MaxSequenceValues) + rt::Said(" values", " valores"));
        }
        // A copy is needed because a vector must not be given its own elements as the range to
        // insert. Values [1, 2] with holds 10ms and 20ms and repeat 2 end as 1, 2, 1, 2 and 10000,
        // 20000, 10000, 20000, so each value has its hold at the same index.
        const std::vector<int> once = step.values;
        for (int r = 1; r < repeat; ++r) {
            step.values.insert(step.values.end(), once.begin(), once.end());
        }
        // Starts at 0, unlike the loop above: step.values already contains the first pass,
        // step.holds is still to be filled.
        for (int r = 0; r < repeat; ++r)
            step.holds.insert(step.holds.end(), holds.begin(), holds.end());
    }

    Step ReadStep(const YAML::Node& item) const {
        if (!item.IsMap() || item.size() == 0) {
            Fail(item, "steps",
                 rt::Said("each step is one key, its kind, with its value (- delay: 1s)",
                          "cada paso es una clave, su tipo, con su valor (- delay: 1s)"));
        }
        // The step's kind, and beside it what any step may carry (points: N).
        const StepInfo* info = nullptr;
        YAML::Node kindKey;
        YAML::Node value;
        Step step;
        for (const auto& entry : item) {
            const std::string key = entry.first.Scalar();
            const StepInfo* kind = nullptr;
            for (const StepInfo& s : Steps) {
                if (key == s.name) kind = &s;
            }
            if (kind != nullptr) {
                // The kind may come before or after points, so the loop remembers the first kind
                // it meets and refuses a second one in the same item.
                if (info != nullptr) {
                    Fail(entry.first, key,
                         rt::Said(
                             "a step has one kind; this one is " + std::string(info->name) +
                                 " already",
                             "un paso tiene un solo tipo; este ya es " + std::string(info->name)));
                }
                info = kind;
                kindKey = entry.first;
                value = entry.second;
            } else if (KeyIn("step", key)) {
                // Stored at once, whatever the kind turns out to be, as it does not depend on it.
                step.points = static_cast<unsigned>(Integer(entry.second, key, 0, 1000000));
            } else if (info == nullptr && item.size() == 1) {
                Fail(entry.first, key,
                     rt::Said("unknown step; the steps are ", "paso desconocido; los pasos son ") +
                         KnownSteps());
            } else {
                Fail(
                    entry.first, key,
                    rt::Said("unknown key beside a step (a step carries points: N); the steps are ",
                             "clave desconocida junto a un paso (un paso lleva points: N); los "
                             "pasos son ") +
                        KnownSteps());
            }
        }
        // Reached when the item holds points and nothing else.
        if (info == nullptr)
            Fail(item, "steps",
                 rt::Said("the step has no kind; the steps are ",
                          "el paso no tiene tipo; los pasos son ") +
                     KnownSteps());
        const std::string name = info->name;
        // The line is that of the kind's key, which is not the item's first line when points is
        // written above it.
        step.line = LineOf(kindKey);
        step.kind = info->kind;
        // The kind decides which fields of the step are filled. `value` is shared by set-dip,
        // set-status, expect-steps and expect-exit, so it has a meaning only together with the
        // kind.
        switch (step.kind) {
            case StepKind::Delay:
                step.us = Duration(value, name);
                break;
            case StepKind::SetDip:
                step.value = Integer(value, name, 0, 255);
                break;
            case StepKind::SetStatus:
                step.value = Integer(value, name, 0, 31);
                break;
            case StepKind::SetAdc:
                step.adc = Adc(value, name);
                break;
            case StepKind::WriteInput:
                // Kept exactly as YAML gives it, with no trimming, and it may be empty, unlike the
                // text of wait-output.
                step.text = Text(value, name);
                break;
            case StepKind::WaitOutput:
                // The short form is just the text; the map form is needed to add a timeout.
                // Without one, step.timeout keeps its initial state.
                if (value.IsScalar()) {
                    step.text = value.Scalar();
                } else {
                    // Remembers that the key was present, so that a missing text and an empty one
                    // get different messages. The test for emptiness further down covers both
                    // forms.
                    bool text = false;
                    ReadKeys(value, name, name, [&](const std::string& key, const YAML::Node& v) {
                        if (key == "text") {
                            step.text = Text(v, key);
                            text = true;
                        } else if (key == "timeout") {
                            step.timeout = Duration(v, key);
                        } else {
                            return false;
                        }
                        return true;
                    });
                    if (!text) Fail(value, name, rt::Said("needs text", "necesita text"));
                }
                if (step.text.empty())
                    Fail(value, name,
                         rt::Said("the text to wait for is empty",
                                  "el texto que esperar está vacío"));
                break;
            case StepKind::WaitPins:
            case StepKind::ExpectPins: {
                const bool wait = step.kind == StepKind::WaitPins;
                ReadKeys(value, name, name, [&](const std::string& key, const YAML::Node& v) {
                    // For expect-pins a timeout does not get this far, since the key table has no
                    // such row for it.
                    if (wait && key == "timeout") {
                        step.timeout = Duration(v, key);
                        return true;
                    }
                    return PinKey(key, v, step.pins, name);
                });
                // This catches an empty map, a map with only a timeout, and "data: {}". The masks
                // are tested and not the values, because "D3: 0" is a proper request that leaves
                // every value at zero.
                if (step.pins.dataMask == 0 && step.pins.controlMask == 0) {
                    Fail(value, name,
                         rt::Said("names no line: give data, control or lines such as D3: 1",
                                  "no nombra ninguna línea: dé data, control o líneas como D3: 1"));
                }
                break;
            }
            case StepKind::ExpectSequence:
                ReadSequence(value, name, step);
                break;
            case StepKind::ExpectSteps: {
                // A flag is needed because 0 is a valid count and cannot stand for "not given".
                // The motor is optional and keeps its default.
                bool steps = false;
                ReadKeys(value, name, name, [&](const std::string& key, const YAML::Node& v) {
                    if (key == "motor") {
                        step.motor = Integer(v, key, 1, 2);
                    } else if (key == "steps") {
                        step.value = Integer(v, key, -1000000, 1000000);
                        steps = true;
                    } else {
                        return false;
                    }
                    return true;
                });
                if (!steps) Fail(value, name, rt::Said("needs steps", "necesita steps"));
                break;
            }
            case StepKind::ExpectExit:
                step.value = Integer(value, name, 0, 255);
                break;
        }
        return step;
    }

    Scenario Read(const YAML::Node& root) const {
        Scenario s;
        s.file = file_;
        if (!root.IsMap())
            Fail(root, "scenario",
                 rt::Said("the file must be a map with name, steps...",
                          "el fichero debe ser un mapa con name, steps..."));
        // Tells a file with no steps key, which is an error, from one whose list is empty, which
        // is accepted.
        bool steps = false;
        ReadKeys(
            root, rt::Said("the scenario", "el escenario"), "scenario",
            [&](const std::string& key, const YAML::Node& v) {
                if (key == "name") {
                    s.name = Text(v, key);
                } else if (key == "timeout") {
                    s.timeoutUs = Duration(v, key);
                    if (s.timeoutUs == 0)
                        Fail(v, key, rt::Said("must be longer than 0", "debe ser mayor que 0"));
                } else if (key == "args") {
                    if (!v.IsSequence())
                        Fail(v, key,
                             rt::Said("must be a list of texts", "debe ser una lista de textos"));
                    for (const YAML::Node& a : v) s.args.push_back(Text(a, key));
                } else if (key == "board") {
                    // Parts of the board that are not written keep the defaults of Scenario.
                    ReadKeys(v, key, "board", [&](const std::string& part, const YAML::Node& p) {
                        if (part == "dip") {
                            s.dip = Integer(p, part, 0, 255);
                        } else if (part == "status") {
                            s.status = Integer(p, part, 0, 31);
                        } else if (part == "adc") {
                            s.adc = Adc(p, part);
                        } else {
                            return false;
                        }
                        return true;
                    });
                } else if (SandboxKey(key, v, s)) {
                } else if (key == "steps") {
                    steps = true;
                    // "steps:" with nothing after it is null and counts as an empty list. The flag
                    // has to be set before this return, or the check after the loop would report
                    // the key as missing.
                    if (v.IsNull()) return true;
                    if (!v.IsSequence())
                        Fail(v, key,
                             rt::Said("must be a list of steps", "debe ser una lista de pasos"));
                    for (const YAML::Node& item : v) s.steps.push_back(ReadStep(item));
                } else {
                    return false;
                }
                return true;
            });
        if (!steps)
            Fail(root, "steps",
                 rt::Said("the scenario has no steps", "el escenario no tiene pasos"));
        return s;
    }

  private:
    // The sandbox's keys: env, files and limits.
    bool SandboxKey(const std::string& key, const YAML::Node& v, Scenario& s) const {
        if (key == "env") {
            // The variables' names are the scenario's own: any name a variable may have.
            if (!v.IsMap())
                Fail(v, key,
                     rt::Said("must be a map of keys and values",
                              "debe ser un mapa de claves y valores"));
            // These names cannot be listed in the key table, so the map is walked directly and
            // each name is checked by its form: letters, digits and underscores, with no digit
            // first. "_2ND" passes and "2ND" does not.
            for (const auto& entry : v) {
                const std::string name = entry.first.Scalar();
                const YAML::Node value = entry.second;
                const bool good = !name.empty() && name.find('=') == std::string::npos &&
                                  name.find_first_not_of(
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789_") == std::string::npos &&
                                  !(name[0] >= '0' && name[0] <= '9');
                if (!good)
                    Fail(value, name,
                         rt::Said("is not a variable's name", "no es un nombre de variable"));
                // The rfind from position 0 is a test for a prefix: "TRAINER_X" is refused,
                // "MY_TRAINER_X" is not.
                if (name == "PATH" || name == "HOME" || name == "TMPDIR" ||
                    name == "XDG_RUNTIME_DIR" || name.rfind("TRAINER_", 0) == 0)
                    Fail(value, name,
                         rt::Said("is set by the check itself", "la fija la propia comprobación"));
                s.env[name] = Text(value, name);
            }
        } else if (key == "files") {
            if (!v.IsSequence())
                Fail(v, key, rt::Said("must be a list of paths", "debe ser una lista de rutas"));
            // Relative paths start from the scenario file's folder and not from the working
            // directory. For the file "a/b.yaml" the entry "c.txt" becomes "a/c.txt"; for plain
            // "b.yaml" the folder is empty and it becomes "./c.txt".
            const std::string folder = std::filesystem::path(file_).parent_path().string();
            for (const YAML::Node& f : v) {
                std::string path = Text(f, key);
                if (path.empty()) Fail(f, key, rt::Said("a path is empty", "una ruta está vacía"));
                if (path[0] != '/') path = (folder.empty() ? "." : folder) + "/" + path;
                std::error_code error;
                // canonical resolves links and ".." and needs the path to exist, so reading a
                // scenario with files depends on the disk at that moment. The form with an error
                // code does not throw on a missing path, which lets the complaint carry the line
                // and the key.
                const auto real = std::filesystem::canonical(path, error);
                if (error)
                    Fail(f, key,
                         rt::Said("cannot find ", "no se encuentra ") + path + ": " +
                             error.message());
                s.files.push_back(real.string());
            }
        } else if (key == "limits") {
            ReadKeys(v, key, "limits", [&](const std::string& name, const YAML::Node& value) {
                if (name == "memory" || name == "tmp") {
                    // The floor is 16 times 2 to the 20th, 16777216 bytes, and holds for both
                    // memory and tmp. An unreadable size leaves the optional empty, which is
                    // tested before it is dereferenced.
                    const std::optional<std::uint64_t> bytes = ParseSize(Trim(Text(value, name)));
                    // Below 16 MiB not even the program's own start (the board's supervisor
                    // and its libraries) fits.
                    if (!bytes || *bytes < (16u << 20))
                        Fail(value, name,
                             rt::Said("must be a size of 16MiB or more, such as 256MiB or 1GiB",
                                      "debe ser un tamaño de 16MiB o más, como 256MiB o 1GiB"));
                    (name == "memory" ? s.limits.memory : s.limits.tmp) = *bytes;
                } else if (name == "processes") {
                    s.limits.processes = static_cast<std::uint64_t>(Integer(value, name, 1, 4096));
                } else if (name == "cpu") {
                    s.limits.cpuUs = Duration(value, name);
                    // Durations are in microseconds, so this is one second; "500ms" gives 500000
                    // and is refused.
                    if (s.limits.cpuUs < 1'000'000)
                        Fail(value, name, rt::Said("must be 1s or more", "debe ser 1s o más"));
                } else {
                    return false;
                }
                return true;
            });
        } else {
            // Tells Read that the key is not one of these, so that it goes on to try steps.
            return false;
        }
        return true;
    }

    // Used in the messages and also as the base for relative entries of files, so it must be the
    // scenario's path and not just a label.
    std::string file_;
};

}  // namespace

// The message reads like "a.yaml:12: delay: ...", and the line and the key are also kept apart for
// callers that want them alone. A line of 0 means the place is not known.
ScenarioError::ScenarioError(const std::string& file, int line, const std::string& key,
                             const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + key + ": " + what),
      line_(line),
      key_(key) {}

// The pointer is to a string literal, so it stays valid and must not be freed.
const char* StepName(StepKind kind) {
    for (const StepInfo& s : Steps) {
        if (s.kind == kind) return s.name;
    }
    return "?";
}

// A share takes precedence over a fixed tolerance and is worked out for the hold given: 5% of
// 20000 is 1000. The result is rounded to the nearest microsecond, so 10% of 15 gives 2.
std::uint64_t ToleranceUs(const Step& step, std::uint64_t hold) {
    if (step.tolerancePercent) {
        return static_cast<std::uint64_t>(
            std::llround(static_cast<double>(hold) * *step.tolerancePercent / 100.0));
    }
    return step.toleranceUs;
}

// A view of the static table, not a copy. Ranges such as "D0-D7" appear as one entry, and a caller
// has to expand them itself.
std::span<const ScenarioKey> ScenarioKeys() {
    return Keys;
}

std::vector<std::string> StepNames() {
    std::vector<std::string> names;
    for (const StepInfo& s : Steps) names.emplace_back(s.name);
    return names;
}

// "1.5 ms" splits into the number "1.5" and, after trimming, the unit "ms", and gives 1500. Blanks
// before the number are not skipped, so " 1s" has an empty number and is refused; the Reader trims
// beforehand.
std::optional<std::uint64_t> ParseDuration(const std::string& text) {
    std::size_t i = 0;
    // Only digits and dots get into the number, so strtod never meets a sign, an exponent or a
    // word such as "inf".
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    const std::string number = text.substr(0, i);
    const std::string unit = Trim(text.substr(i));
    // The first and the last dot differ when there are two or more, as in "1.2.3". With no dot
    // both searches give npos and the number passes.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return {};
    double scale = 0;
    if (unit == "us" || unit == "µs") scale = 1;
    if (unit == "ms") scale = 1e3;
    if (unit == "s") scale = 1e6;
    if (unit == "min") scale = 60e6;
    // The scale stays 0 for an unknown unit and for a missing one, so a bare "100" is refused.
    // Units are matched with their case: "MS" is unknown.
    if (scale == 0) return {};
    const double us = std::strtod(number.c_str(), nullptr) * scale;
    // The bound keeps the result well inside what llround can return, and also refuses the
    // infinity strtod gives for a huge number.
    if (!(us < 1e15)) return {};
    return static_cast<std::uint64_t>(std::llround(us));
}

// `file` is not opened here: it names the source in messages and anchors the relative paths under
// files.
Scenario ParseScenario(const std::string& text, const std::string& file) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        throw ScenarioError(file, error.mark.is_null() ? 0 : error.mark.line + 1, "YAML",
                            error.msg);
    }
    // Working with the nodes can throw YAML exceptions too, long after the text itself has parsed,
    // and these are turned into the same error type. A ScenarioError from the Reader is not a YAML
    // exception and passes through unchanged.
    try {
        return Reader(file).Read(root);
    } catch (const YAML::Exception& error) {
        throw ScenarioError(file, error.mark.is_null() ? 0 : error.mark.line + 1, "YAML",
                            error.msg);
    }
}

Scenario LoadScenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // No line is to blame when the file cannot be opened, so the line is 0 and the key is the word
    // "file".
    if (!in) throw ScenarioError(path, 0, "file", rt::Said("cannot be read", "no se puede leer"));
    std::ostringstream text;
    // An empty file yields an empty text, which loads as a null root, and Read then refuses it
    // because it is not a map.
    text << in.rdbuf();
    return ParseScenario(text.str(), path);
}

}  // namespace check
