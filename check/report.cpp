#include "check/report.h"

#include <cstdio>

namespace check {
namespace {

// Seconds with a decimal point whatever the locale (Qt sets the user's for the pictures).
std::string Seconds(std::uint64_t us) {
    return std::to_string(us / 1000000) + "." + std::to_string(1000 + us / 1000 % 1000).substr(1);
}

// The length of the UTF-8 sequence at `at`, or 0 if it is not a valid one; `code` gets its
// code point.
std::size_t Utf8At(const std::string& s, std::size_t at, unsigned& code) {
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
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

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

std::string ReportText(const RunResult& result, const std::string& picture) {
    std::string text = (result.passed ? "PASS " : "FAIL ") + std::to_string(result.earned) + "/" +
                       std::to_string(result.possible) + "  " + result.program + "\n";
    if (!result.passed) {
        text += "      " + result.message + "\n";
        if (!picture.empty()) text += "      imagen: " + picture + "\n";
        // The last lines of its error output: a Python traceback, a C library's complaint.
        std::vector<std::string> lines;
        std::string line;
        for (char c : result.errors) {
            if (c == '\n') {
                if (!line.empty()) lines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
        constexpr std::size_t Shown = 5;
        if (!lines.empty()) text += "      su salida de error termina así:\n";
        for (std::size_t k = lines.size() > Shown ? lines.size() - Shown : 0; k < lines.size(); ++k)
            text += "      | " + lines[k].substr(0, 200) + "\n";
    }
    if (!result.vcdPath.empty()) text += "      VCD: " + result.vcdPath + "\n";
    return text;
}

std::string SummaryText(const std::vector<RunResult>& results) {
    std::size_t passed = 0;
    for (const RunResult& r : results) passed += r.passed ? 1 : 0;
    return std::to_string(passed) + " de " + std::to_string(results.size()) +
           (results.size() == 1 ? " programa pasa" : " programas pasan") + "\n";
}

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
        xml += "    <testcase name=\"" + XmlText(r.program) + "\" classname=\"" + suite +
               "\" time=\"" + Seconds(r.durationUs) + "\"";
        if (r.passed && r.output.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (!r.passed) {
            xml += "      <failure message=\"" + XmlText(r.message) + "\" type=\"" +
                   (r.failedStep >= 0 ? std::string("paso ") + std::to_string(r.failedStep + 1)
                                      : std::string("programa")) +
                   "\">" + XmlText(r.message) + "</failure>\n";
        }
        if (!r.output.empty()) xml += "      <system-out>" + XmlText(r.output) + "</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace check
