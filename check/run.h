#pragma once
// One student's program run against a scenario on a simulated board of its own: a private
// socket folder, a board server in this process, the program started through trainer-board-run
// (inside a bubblewrap sandbox unless told otherwise), the steps carried out and checked in
// order against the board's own time stamps of the writes, and at the end the program and
// everything it started ended.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/sandbox.h"
#include "check/scenario.h"
#include "record/pin_history.h"

namespace check {

struct RunOptions {
    std::string boardRun;             // trainer-board-run, by its path
    std::string bwrap;                // bubblewrap's path; empty: no sandbox
    std::string vcdPath;              // the run's VCD file; empty: none
    std::string self;                 // the status reporter (trainer-board-check-status)
    RunUser user;                     // who the programs run as
    std::vector<std::string> hidden;  // the check's own files and folders, hidden from the program
    std::vector<std::string> graded;  // every program of the check, by its real path
    std::uint64_t outputLimit = 16u << 20;  // bytes of output after which the program is stopped
    std::size_t changeLimit = 1'000'000;    // changes of the lines after which it is stopped
    bool keepHistory = false;  // the lines' history in the result also when the program passes
};

// A change of LPT1's lines, with the steps each motor has turned so far (right positive).
struct PinChange {
    std::uint64_t us = 0;
    port::PortPins pins;
    std::int64_t steps[2] = {0, 0};
};

// What a failing step expected, for the picture: over [fromUs, toUs) the lines in the mask
// should have had the value's bits (data D0-D7 in bits 0-7, control C0-C3 in bits 8-11).
struct ExpectedSpan {
    std::uint64_t fromUs = 0;
    std::uint64_t toUs = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
};

// What a run leaves for judging its history again: where each step ended, and the program's end.
struct Recording {
    std::vector<std::uint64_t> stepEndUs;
    bool ended = false;
    std::uint64_t endedUs = 0;
    std::string endedText;  // "el programa terminó con estado 0 a los 1,20 s"
};

struct RunResult {
    std::string program;
    bool passed = false;
    int failedStep = -1;  // index in the scenario's steps
    std::string message;  // "paso 2 (expect-sequence, línea 9): esperaba ..."
    std::uint64_t durationUs = 0;
    std::uint64_t failedAtUs = 0;
    std::uint64_t writes = 0;    // the program's writes to the board
    std::string output;          // the end of what it wrote on stdout and stderr
    std::string errors;          // the end of what it wrote on stderr
    std::string standardOutput;  // the end of what it wrote on stdout
    std::vector<PinChange> changes;
    std::vector<ExpectedSpan> expected;
    std::string vcdPath;       // written, when asked for
    Recording recording;       // with keepHistory
    unsigned earned = 0;       // points of the steps passed before the first failure
    unsigned possible = 0;     // points of every step
    std::string limit;         // the limit it went over ("memory", "processes", "tmp", "cpu")
    int signal = 0;            // the signal it ended by, or 0
    bool interrupted = false;  // the check was stopped before this run ended
};

RunResult RunProgram(const Scenario& scenario, const std::string& program,
                     const RunOptions& options);

// The folder the runs' private folders are made in: $TMPDIR if short enough, else /tmp.
std::string PrivateFolderBase();

// Makes this process the reaper of the orphans of what it starts, so that nothing a program
// started escapes the end of its run. Call once, before any run.
void BecomeReaper();

// Whether the check was told to stop (SIGINT, SIGTERM, SIGHUP): the runs going on end at once,
// and those not begun are not begun. BecomeReaper's handler sets it.
bool Interrupted();
// The signal that stopped the check, once every result is told: it ends with it.
int InterruptSignal();

// The processes of this user still marked as started by a run (by its mark in their
// environment); the tests look at this after a run.
std::vector<pid_t> MarkedProcesses(const std::string& mark);

// "0,41 s", "100 ms", "1,5 s": times and durations as the report writes them.
std::string SecondsText(std::uint64_t us);
std::string DurationText(std::uint64_t us);

}  // namespace check
