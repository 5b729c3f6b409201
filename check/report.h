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

// A program's text made harmless to show: control characters (a terminal's escapes, a carriage
// return that would overwrite a line), DEL, C1 controls and invalid UTF-8 written as \xNN
// (tab kept; a newline kept with keepLines, else written \n).
std::string Printable(const std::string& text, bool keepLines = false);

// The points a run earned and could earn: the run's own, or one a step when it gives none.
struct Points {
    unsigned earned = 0;
    unsigned possible = 0;
};
Points PointsOf(const Scenario& scenario, const RunResult& result);

// Moodle VPL's evaluation output: the report as a comment block and the grade scaled to
// gradeMax (VPL_GRADEMAX).
std::string VplText(const Scenario& scenario, const std::vector<RunResult>& results,
                    double gradeMax);

// GitHub Classroom's autograding result: max_score, and one test per program with its score,
// status and message.
std::string ClassroomJson(const Scenario& scenario, const std::vector<RunResult>& results);

// One row per program for a gradebook: program, verdict, points, out of, the first failing
// step and its time (RFC 4180, every cell safe from a spreadsheet's formulas).
std::string CsvText(const Scenario& scenario, const std::vector<RunResult>& results);

// Text made fit for XML 1.0: invalid UTF-8 and characters XML cannot carry become U+FFFD, and
// markup characters are escaped.
std::string XmlText(const std::string& text);

}  // namespace check
