/*
 * Packs the pins of the three ports into one 64-bit word per sample and keeps the samples in a
 * ring that overwrites its oldest entries. Append fills a slot before it publishes the new end,
 * and lookups by time are a binary search that relies on the times being in order.
 */
#include "record/pin_history.h"

namespace port {
namespace {

constexpr int BitsPerPort = 21;  // 18 lines and 3 unknown groups
// Three ports of 21 bits take 63 bits, so all of them fit in one 64-bit word.
constexpr std::uint64_t PortMask = (std::uint64_t{1} << BitsPerPort) - 1;
constexpr std::uint32_t LevelMask = (1u << LineCount) - 1;

constexpr const char* Names[LineCount] = {"D0", "D1", "D2", "D3",  "D4", "D5", "D6", "D7", "C0",
                                          "C1", "C2", "C3", "DIR", "S3", "S4", "S5", "S6", "S7"};

}  // namespace

std::uint8_t GroupOfLine(int line) {
    if (line < LineC0) return UnknownData;
    if (line <= LineDir) return UnknownControl;
    return UnknownStatus;
}

const char* LineName(int line) {
    return line >= 0 && line < LineCount ? Names[line] : "?";
}

std::vector<int> DisplayedLines(bool withStatus) {
    std::vector<int> lines;
    for (int d = 7; d >= 0; --d) lines.push_back(LineD0 + d);
    for (int c = 0; c < 4; ++c) lines.push_back(LineC0 + c);
    if (withStatus) {
        for (int s = 0; s < 5; ++s) lines.push_back(LineS3 + s);
    }
    lines.push_back(LineDir);
    return lines;
}

PinSample::PinSample(std::uint64_t us, const AllPins& pins) : us_(us), packed_(0) {
    for (int p = 0; p < PortCount; ++p) {
        const PortPins& pp = pins[static_cast<std::size_t>(p)];
        const std::uint64_t word =
            (pp.levels & LevelMask) |
            (static_cast<std::uint64_t>(pp.unknown & UnknownAll) << LineCount);
        // Port 0 starts at bit 0, port 1 at bit 21 and port 2 at bit 42; the masks above keep a
        // word from spilling into the next port.
        packed_ |= word << (BitsPerPort * p);
    }
}

PortPins PinSample::Pins(int port) const {
    const std::uint64_t word = packed_ >> (BitsPerPort * port) & PortMask;
    return {static_cast<std::uint32_t>(word & LevelMask),
            static_cast<std::uint8_t>(word >> LineCount)};
}

AllPins PinSample::All() const {
    return {Pins(0), Pins(1), Pins(2)};
}

PinHistory::PinHistory() : samples_(std::make_unique_for_overwrite<PinSample[]>(Capacity)) {}

void PinHistory::Append(std::uint64_t us, const AllPins& pins) {
    // A relaxed load is enough, as only the appending thread changes end_.
    const std::uint64_t end = end_.load(std::memory_order_relaxed);
    if (end > 0 && us < At(end - 1).Us()) us = At(end - 1).Us();
    // The mask wraps the number: sample 1048576 lands in slot 0, over sample 0.
    samples_[end & (Capacity - 1)] = PinSample(us, pins);
    end_.store(end + 1, std::memory_order_release);
}

// With times 10, 20, 20, 30, a search for 20 returns number 3, so PinsAt takes the later of two
// samples with the same time.
std::uint64_t PinHistory::FirstAfter(std::uint64_t us) const {
    const std::uint64_t end = End();
    std::uint64_t lo = end > Capacity ? end - Capacity : 0;
    std::uint64_t hi = end;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (At(mid).Us() <= us) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::optional<AllPins> PinHistory::PinsAt(std::uint64_t us) const {
    const std::uint64_t n = FirstAfter(us);
    if (n == Begin()) return std::nullopt;
    return At(n - 1).All();
}

}  // namespace port
