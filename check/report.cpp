/*
 * Turns run results into the texts the checker hands out: the plain report and summary, JUnit XML,
 * a VPL grading block, JSON for a classroom grader, and CSV. Text that comes from a checked
 * program goes through Printable, which makes control and invalid bytes visible, and then through
 * the escaping its target format needs. Both Printable and XmlText walk their input with Utf8At.
 * The graded formats take their points from PointsOf, so they agree on a run's score. Nothing is
 * kept between calls, and each function returns a complete string.
 */
#include "check/report.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace check {
namespace {

// Seconds with a decimal point whatever the locale (Qt sets the user's for the pictures).
std::string Seconds(std::uint64_t us) {
    // Adding 1000 and dropping the first digit keeps the leading zeros: 2,045,678 us gives 1045,
    // then 045, so 2.045. Anything below a millisecond is cut off, not rounded.
    return std::to_string(us / 1000000) + "." + std::to_string(1000 + us / 1000 % 1000).substr(1);
}

// The length of the UTF-8 sequence at `at`, or 0 if it is not a valid one; `code` gets its
// code point.
std::size_t Utf8At(const std::string& s, std::size_t at, unsigned& code) {
    // Needs at to be inside the string. On a result of 0, code may already hold bits of the lead
    // byte, so callers must look at the length before trusting it.
    const auto c = static_cast<unsigned char>(s[at]);
    std::size_t n = 0;
    if (c < 0x80) {
        code = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[at + k]);
        if ((d & 0xC0) != 0x80) return 0;
        code = code << 6 | (d & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 AF
    // would decode to 0x2F, which is below 0x80. Surrogates and values above 0x10FFFF are refused
    // too.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// Run before XmlText or Json, so that a control byte appears as a readable escape such as \x1b
// instead of being replaced. Line breaks and tabs stay.
std::string XmlSafe(const std::string& text) {
    return Printable(text, true);
}

// The last `shown` lines of a program's output, each escaped and cut to 200 characters.
std::vector<std::string> LastLines(const std::string& text, std::size_t shown) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            // Empty lines are skipped so that they do not use up the few lines shown.
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    // The size check keeps the iterator from moving before begin; with 12 lines and shown at 5,
    // the first 7 go.
    if (lines.size() > shown) lines.erase(lines.begin(), lines.end() - static_cast<long>(shown));
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // Cutting before escaping means that an escape is never split in the middle.
        l = Printable(l.substr(0, 200));
    }
    return lines;
}

std::string Verdict(const RunResult& r) {
    if (r.passed) return "PASS";
    return r.interrupted ? "interrumpido" : "FAIL";
}

// Returns the text with its surrounding quotes. The backslash of an escape made by XmlSafe is
// doubled here, so a reader of the JSON gets \x1b back as those four characters.
std::string Json(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because as signed chars the bytes of non-ASCII letters would be negative and fall
    // into the branch for c < 0x20.
    for (unsigned char c : XmlSafe(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// Copies valid text unchanged and writes control characters and invalid bytes as \xNN. A control
// character of several bytes is written byte by byte, so U+009B becomes \xc2\x9b. Tabs stay; line
// breaks stay only with keepLines and otherwise become a backslash and an n.
std::string Printable(const std::string& text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const std::size_t n = Utf8At(text, at, code);
        const bool control = n == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
        // Testing n as well as code matters: a stray 0xC9 fails to decode but leaves code at 0x09,
        // and would otherwise pass for a tab.
        if (control && !(code == '\t' && n == 1) && !(keepLines && code == '\n' && n == 1)) {
            // After an invalid byte only that byte is skipped, so decoding picks up again at the
            // next one.
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < bytes; ++k) {
                const auto b = static_cast<unsigned char>(text[at + k]);
                if (b == '\n') {
                    out += "\\n";
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", b);
                    out += hex;
                }
            }
            at += bytes;
            continue;
        }
        out.append(text, at, n);
        at += n;
    }
    return out;
}

Points PointsOf(const Scenario& scenario, const RunResult& r) {
    // With points of its own, a passed run gets them all and a failed one what it earned. Without
    // them each step counts as one point: failedStep counts from 0, so it equals the number of
    // steps before the failure, and 3 of 8 steps gives 3/8. A failure outside the steps is
    // negative and earns 0.
    if (r.possible != 0) return {r.passed ? r.possible : r.earned, r.possible};
    const auto steps = static_cast<unsigned>(scenario.steps.size());
    if (r.passed) return {steps, steps};
    const unsigned passedSteps = r.failedStep < 0 ? 0 : static_cast<unsigned>(r.failedStep);
    return {passedSteps, steps};
}

// Escapes for both element text and double-quoted attributes. Invalid bytes and code points that
// XML 1.0 forbids become U+FFFD, one for each invalid byte.
std::string XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const std::size_t n = Utf8At(text, at, code);
        const bool allowed = n != 0 && (code == 0x9 || code == 0xA || code == 0xD ||
                                        (code >= 0x20 && code != 0xFFFE && code != 0xFFFF));
        if (!allowed) {
            out += "\xEF\xBF\xBD";
            at += n == 0 ? 1 : n;
            continue;
        }
        switch (code) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            // An XML parser turns a bare carriage return into a line feed, so it is written as a
            // reference to survive.
            case '\r':
                out += "&#13;";
                break;
            default:
                out.append(text, at, n);
        }
        at += n;
    }
    return out;
}

// VplText recognises a program's title by this first line, PASS or FAIL followed by a digit, so
// the two must change together. The lines under it are indented and cannot be mistaken for one.
std::string ReportText(const RunResult& result, const std::string& picture) {
    std::string text = (result.passed ? "PASS " : "FAIL ") + std::to_string(result.earned) + "/" +
                       std::to_string(result.possible) + "  " + Printable(result.program) + "\n";
    if (!result.passed) {
        text += "      " + Printable(result.message) + "\n";
        if (!picture.empty()) text += "      imagen: " + Printable(picture) + "\n";
        // The last lines of its output and of its error output: what it said last, a Python
        // traceback, a C library's complaint.
        constexpr std::size_t Shown = 5;
        const std::vector<std::string> out = LastLines(result.standardOutput, Shown);
        if (!out.empty()) text += "      su salida termina así:\n";
        for (const std::string& l : out) text += "      | " + l + "\n";
        const std::vector<std::string> errors = LastLines(result.errors, Shown);
        if (!errors.empty()) text += "      su salida de error termina así:\n";
        for (const std::string& l : errors) text += "      | " + l + "\n";
    }
    if (!result.vcdPath.empty()) text += "      VCD: " + Printable(result.vcdPath) + "\n";
    return text;
}

std::string SummaryText(const std::vector<RunResult>& results) {
    std::size_t passed = 0;
    for (const RunResult& r : results) passed += r.passed ? 1 : 0;
    // The singular is for exactly one result; none gives the plural, 0 de 0.
    return std::to_string(passed) + " de " + std::to_string(results.size()) +
           (results.size() == 1 ? " programa pasa" : " programas pasan") + "\n";
}

// The counts are summed before anything is written because they are attributes of the opening
// tags. There is one suite, so both outer elements carry the same totals, and an interrupted run
// counts as a failure.
std::string JUnitXml(const Scenario& scenario, const std::vector<RunResult>& results) {
    std::size_t failures = 0;
    std::uint64_t total = 0;
    for (const RunResult& r : results) {
        failures += r.passed ? 0 : 1;
        total += r.durationUs;
    }
    const std::string suite = XmlText(scenario.name.empty() ? scenario.file : scenario.name);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"trainer-board-check\" tests=\"" + std::to_string(results.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" time=\"" +
           Seconds(total) + "\">\n";
    xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(results.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" +
           Seconds(total) + "\">\n";
    for (const RunResult& r : results) {
        const Points points = PointsOf(scenario, r);
        xml += "    <testcase name=\"" + XmlText(XmlSafe(r.program)) + "\" classname=\"" + suite +
               "\" time=\"" + Seconds(r.durationUs) + "\">\n";
        // The points, as properties of the test case (JUnit has no field of its own for them).
        xml += "      <properties>\n        <property name=\"points\" value=\"" +
               std::to_string(points.earned) +
               "\"/>\n        <property name=\"possible\" value=\"" +
               std::to_string(points.possible) + "\"/>\n      </properties>\n";
        if (!r.passed) {
            const std::string message = XmlText(XmlSafe(r.message));
            // The message is given twice: a parser reads line breaks in an attribute as spaces,
            // while the element's text keeps them. Steps are shown counting from 1, so failedStep
            // 2 is "paso 3"; a negative one names the program instead.
            xml += "      <failure message=\"" + message + "\" type=\"" +
                   (r.failedStep >= 0 ? std::string("paso ") + std::to_string(r.failedStep + 1)
                                      : std::string("programa")) +
                   "\">" + message + "</failure>\n";
        }
        const std::string said = "puntos: " + std::to_string(points.earned) + " de " +
                                 std::to_string(points.possible) + "\n" + r.output;
        xml += "      <system-out>" + XmlText(XmlSafe(said)) + "</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

std::string VplText(const Scenario& scenario, const std::vector<RunResult>& results,
                    double gradeMax) {
    unsigned earned = 0;
    unsigned possible = 0;
    std::string report;
    for (const RunResult& r : results) {
        const Points p = PointsOf(scenario, r);
        earned += p.earned;
        possible += p.possible;
        // No picture path is passed on, so the block never mentions an image.
        report += ReportText(r, {});
        report += "      puntos: " + std::to_string(p.earned) + " de " +
                  std::to_string(p.possible) + "\n";
    }
    // Every line of the block begins with a mark of ours (a space, or the "-" of a title), and the
    // block's marks are written apart, so that nothing a program printed can close the block or
    // give a grade of its own.
    std::string block;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        for (const char* mark : {"--|>", "<|--"}) {
            // The search repeats until the mark is gone. It ends because the inserted space splits
            // the mark and cannot form a new one: <|--|> becomes <|-- |> and then <| -- |>.
            for (std::size_t at; (at = line.find(mark)) != std::string::npos;)
                line.replace(at, 4, mark[0] == '-' ? "-- |>" : "<| --");
        }
        // Each program's first line is a title in VPL's view; the rest is text under it.
        const bool title = (line.rfind("PASS ", 0) == 0 || line.rfind("FAIL ", 0) == 0) &&
                           line.size() > 5 && line[5] >= '0' && line[5] <= '9';
        block += (title ? "-" : " ") + line + "\n";
    }
    // No possible points gives grade 0 instead of a division by zero. gradeMax is a double, so
    // nothing is truncated: 7 of 9 points with a maximum of 10 gives 7.78.
    const double grade = possible == 0 ? 0 : gradeMax * earned / possible;
    std::ostringstream text;
    // The classic locale fixes the decimal point, whatever the global locale is.
    text.imbue(std::locale::classic());
    text << "<|--\n"
         << block << "--|>\n"
         << "Grade :=>> " << std::fixed << std::setprecision(2) << grade << "\n";
    return text.str();
}

// The overall status is pass only if every run passed, which also holds for an empty list.
// max_score at the top is the sum of the tests' own.
std::string ClassroomJson(const Scenario& scenario, const std::vector<RunResult>& results) {
    unsigned total = 0;
    bool all = true;
    std::string tests;
    for (const RunResult& r : results) {
        const Points p = PointsOf(scenario, r);
        total += p.possible;
        all = all && r.passed;
        if (!tests.empty()) tests += ",\n";
        tests += "    {\"name\": " + Json(r.program) + ", \"status\": \"" +
                 (r.passed ? "pass" : "fail") + "\", \"score\": " + std::to_string(p.earned) +
                 ", \"max_score\": " + std::to_string(p.possible) +
                 ", \"message\": " + Json(r.passed ? std::string() : r.message) +
                 ", \"test_code\": \"\", \"filename\": \"\", \"line_no\": 0, "
                 "\"execution_time\": \"" +
                 Seconds(r.durationUs) + "s\"}";
    }
    return "{\n  \"version\": 1,\n  \"status\": \"" + std::string(all ? "pass" : "fail") +
           "\",\n  \"max_score\": " + std::to_string(total) + ",\n  \"tests\": [\n" + tests +
           "\n  ]\n}\n";
}

std::string CsvText(const Scenario& scenario, const std::vector<RunResult>& results) {
    // Printable runs first, so a line break inside a value cannot start a new record. The
    // apostrophe is added before quoting and so ends up inside the quotes, and inner quotes are
    // doubled: =1+1 becomes "'=1+1".
    auto cell = [](std::string text) {
        text = Printable(text);
        // A cell a spreadsheet would take for a formula is kept a text.
        if (!text.empty() && std::string("=+-@").find(text[0]) != std::string::npos)
            text = "'" + text;
        std::string quoted = "\"";
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string csv = "programa,veredicto,puntos,de,primer paso fallido,a los (s)\r\n";
    for (const RunResult& r : results) {
        const Points p = PointsOf(scenario, r);
        std::string step;
        std::string at;
        if (!r.passed) {
            // Keeps the message up to and including the bracket of the first "): ", so "paso 2
            // (x): y" gives "paso 2 (x)". A message without it is kept whole. For a passed run
            // both this cell and the time stay empty.
            step = r.message.substr(0, r.message.find("): ") == std::string::npos
                                           ? r.message.size()
                                           : r.message.find("): ") + 1);
            at = Seconds(r.failedAtUs);
        }
        csv += cell(r.program) + "," + cell(Verdict(r)) + "," + std::to_string(p.earned) + "," +
               std::to_string(p.possible) + "," + cell(step) + "," + cell(at) + "\r\n";
    }
    return csv;
}

}  // namespace check
