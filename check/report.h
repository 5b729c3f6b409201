#pragma once
// What the check tells: the report a student reads (in Spanish), one block per program, and the
// JUnit XML that CI systems show in their test-report views.

#include <string>
#include <vector>

#include "check/run.h"
#include "check/scenario.h"

namespace check {

// "PASS 10/10  prog" or "FAIL 6/10  prog" (the points earned of those possible) with the
// failure's lines under it; `picture` names the PNG drawn of the failure, if any.
std::string ReportText(const RunResult& result, const std::string& picture);

// The closing line: how many passed of how many.
std::string SummaryText(const std::vector<RunResult>& results);

// One testsuite named after the scenario, one testcase per program named by its path; a
// failure's message is the report's text of it, and the end of its output goes in system-out.
std::string JUnitXml(const Scenario& scenario, const std::vector<RunResult>& results);

// Text made fit for XML 1.0: invalid UTF-8 and characters XML cannot carry become U+FFFD, and
// markup characters are escaped.
std::string XmlText(const std::string& text);

}  // namespace check
