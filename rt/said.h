#pragma once
// The language of the program's lines on the terminal: the windows' language, also before Qt and
// its translations have started. The program sets it once the options are read; until then (and
// in the tests) the lines are English.

#include <string>

namespace rt {

inline bool& SpanishLines() {
    static bool spanish = false;
    return spanish;
}

inline void SetSpanishLines(bool spanish) {
    SpanishLines() = spanish;
}

// The English or the Spanish text of a line, in the lines' language.
inline std::string Said(const std::string& english, const std::string& spanish) {
    return SpanishLines() ? spanish : english;
}

}  // namespace rt
