/*
 * Checks a USB parallel-port adapter on live hardware and reports the result as text lines, each
 * marked ok, note or problem. The one entry point opens the backend, drives and reads back the
 * eight data lines, reads what the board puts on them, then times writes and reads. Messages from
 * the backend collect in a local vector and reach the report at one of the later exits. A failed
 * start or a lost adapter ends the run early, and canStart is assigned only when the run gets to
 * its end.
 */
#include "port/linux/adapter_doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "port/registers.h"

namespace port {
namespace {

using Clock = std::chrono::steady_clock;

// The Arduino pin and DB-25 pin of data line n.
std::string Wiring(int line) {
    return "Arduino pin D" + std::to_string(line + 2) + " to DB-25 pin " + std::to_string(line + 2);
}

std::string Milliseconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms",
                  std::chrono::duration<double, std::milli>(d).count());
    return text;
}

}  // namespace

Diagnosis DiagnoseAdapter(std::unique_ptr<SerialIo> io, const std::string& device,
                          AdapterTiming timing) {
    Diagnosis d;
    // Declared before the adapter so that it is destroyed after it, because warn writes to this
    // vector by reference.
    std::vector<std::string> told;
    const auto warn = [&told](const std::string& text) { told.push_back(text); };
    std::unique_ptr<AdapterBackend> adapter;
    try {
        adapter = std::make_unique<AdapterBackend>(std::move(io), device, true, warn, timing);
    } catch (const StartError& error) {
        d.lines.push_back(std::string("problem: adapter: ") + error.what());
        return d;
    }
    const AdapterVersion& v = adapter->Version();
    d.lines.push_back("ok: adapter: " + adapter->Device() + " runs " + v.name + " " +
                      std::to_string(v.major) + "." + std::to_string(v.minor) + ", protocol " +
                      std::to_string(v.protocol) + ", pin map " + v.pinMapName);

    // The loop-back: each line alone high, then alone low, with the others the other way.
    adapter->Out(ControlRegister(LPT1Base), ControlIdle);
    int stuckHigh = 0;
    int stuckLow = 0;
    for (int line = 0; line < 8; ++line) {
        for (const bool high : {true, false}) {
            const Byte bit = static_cast<Byte>(1u << line);
            const Byte value = high ? bit : static_cast<Byte>(~bit);
            adapter->Out(DataRegister(LPT1Base), value);
            const Byte read = adapter->In(DataRegister(LPT1Base));
            if ((read & bit) != (value & bit)) (high ? stuckLow : stuckHigh) |= bit;
        }
    }
    // Tested before the masks are judged, since values read from a lost adapter would be reported
    // as wiring faults.
    if (adapter->Gone()) {
        for (const std::string& line : told) d.lines.push_back("problem: adapter: " + line);
        return d;
    }
    if (stuckLow == 0 && stuckHigh == 0) {
        d.lines.push_back("ok: adapter: D0-D7 read back as driven, each high and low");
    }
    for (int line = 0; line < 8; ++line) {
        const int bit = 1 << line;
        if (!((stuckLow | stuckHigh) & bit)) continue;
        d.lines.push_back("problem: adapter: D" + std::to_string(line) + " reads back " +
                          ((stuckLow & bit) ? "low when driven high" : "high when driven low") +
                          ": a short to " + ((stuckLow & bit) ? "ground" : "5 V") +
                          " or to another line; fix: check the wiring of " + Wiring(line) +
                          " and the board's load on it");
    }

    // What the board drives.
    adapter->Out(ControlRegister(LPT1Base), ControlReadMode);
    const int inputs = adapter->In(DataRegister(LPT1Base));
    const int status = adapter->In(static_cast<std::uint16_t>(LPT1Base + StatusOffset));
    d.lines.push_back("note: adapter: with the data lines as inputs the board drives " +
                      std::to_string(inputs) +
                      " (the DIP switch or the converter); the status "
                      "register reads " +
                      std::to_string(status));

    // The rates: a stream of writes ended by an exact read, and single round trips.
    adapter->Out(ControlRegister(LPT1Base), ControlIdle);
    constexpr int Writes = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < Writes; ++i) adapter->Out(DataRegister(LPT1Base), static_cast<Byte>(i));
    // The read belongs to the timed span: it makes the clock stop on an answer from the adapter,
    // not on the last write handed over.
    adapter->In(DataRegister(LPT1Base));
    const auto streamed = Clock::now() - start;
    std::vector<Clock::duration> trips;
    for (int i = 0; i < 50; ++i) {
        const auto t = Clock::now();
        adapter->Out(DataRegister(LPT1Base), static_cast<Byte>(i));
        adapter->In(DataRegister(LPT1Base));
        trips.push_back(Clock::now() - t);
    }
    adapter->Out(ControlRegister(LPT1Base), ControlIdle);
    adapter->Out(DataRegister(LPT1Base), 0);
    if (adapter->Gone()) {
        for (const std::string& line : told) d.lines.push_back("problem: adapter: " + line);
        return d;
    }
    std::sort(trips.begin(), trips.end());
    // In floating-point seconds, so that 2000 writes in 0.04 s come out as 50000 writes/s.
    const double seconds = std::chrono::duration<double>(streamed).count();
    d.lines.push_back("ok: adapter: " + std::to_string(Writes) + " writes streamed in " +
                      Milliseconds(streamed) + ": " +
                      std::to_string(static_cast<long>(Writes / seconds)) +
                      " writes/s (the line's limit at 1,000,000 baud: 50000)");
    // Of the 50 sorted trips, index 25 is the upper of the two middle ones and the last is the
    // slowest.
    d.lines.push_back("ok: adapter: a write and an exact read: " + Milliseconds(trips[25]) +
                      " median, " + Milliseconds(trips.back()) + " at most");
    for (const std::string& line : told) d.lines.push_back("note: adapter: " + line);
    d.canStart = stuckLow == 0 && stuckHigh == 0;
    return d;
}

}  // namespace port
