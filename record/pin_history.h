#pragma once
// The history of the pins of the three ports: what a logic analyser on the board's connector
// would have seen. Each sample holds the levels of every line of LPT1, LPT2 and LPT3 from its
// time on, in microseconds since the program started; a sample is kept whenever a line of any
// port changes, so the state at any moment is one sample and nothing between changes is lost.
//
// The lines of a port, as bits of a word:
//   0-7   D0-D7, the data lines (the board's input while they are inputs)
//   8-11  C0-C3, the control lines at the connector (the port inverts C0, C1 and C3)
//   12    DIR, the data-line direction: high while the data lines are inputs
//   13-17 S3-S7, the status lines at the connector (the port inverts BUSY, S7), where the
//         board models them
// A group of lines can be unknown: a real port's lines before the panel first writes or reads
// them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "port/registers.h"

namespace port {

// Bit numbers of the lines in PortPins::levels.
inline constexpr int LineD0 = 0;
inline constexpr int LineC0 = 8;
inline constexpr int LineDir = 12;
inline constexpr int LineS3 = 13;
inline constexpr int LineCount = 18;

// The groups of lines that can be unknown, as bits of PortPins::unknown.
inline constexpr std::uint8_t UnknownData = 1;     // D0-D7
inline constexpr std::uint8_t UnknownControl = 2;  // C0-C3 and DIR
inline constexpr std::uint8_t UnknownStatus = 4;   // S3-S7
inline constexpr std::uint8_t UnknownAll = 7;

// The group a line belongs to.
std::uint8_t GroupOfLine(int line);

// "D7", "C0", "DIR", "S3"...
const char* LineName(int line);

// The lines in the order a display shows them: D7-D0, C0-C3, S3-S7 (with status), DIR.
std::vector<int> DisplayedLines(bool withStatus);

struct PortPins {
    std::uint32_t levels = 0;  // bit per line; 0 for the lines of an unknown group
    std::uint8_t unknown = 0;  // UnknownData | UnknownControl | UnknownStatus

    bool Known(int line) const { return (unknown & GroupOfLine(line)) == 0; }
    bool High(int line) const { return (levels >> line & 1u) != 0; }
    Byte Data() const { return static_cast<Byte>(levels & 0xFF); }
    Byte Control() const { return static_cast<Byte>(levels >> LineC0 & 0x0F); }
    bool DataAreInputs() const { return High(LineDir); }

    bool operator==(const PortPins&) const = default;
};

using AllPins = std::array<PortPins, PortCount>;

// All lines unknown: before anything is known of a port.
inline constexpr PortPins UnknownPins{0, UnknownAll};

// One change: the pins of all three ports from `us` on. Packed in 16 bytes (21 bits a port).
class PinSample {
  public:
    PinSample() = default;
    PinSample(std::uint64_t us, const AllPins& pins);
    std::uint64_t Us() const { return us_; }
    PortPins Pins(int port) const;
    AllPins All() const;

  private:
    // No initialisers: the history's array of samples stays untouched until filled.
    std::uint64_t us_;
    std::uint64_t packed_;
};

// One thread at a time appends (the recorder's lock sees to it); a reader on any thread sees
// every sample up to End() whole, without a lock, since End() moves on only once a sample is in.
class PinHistory {
  public:
    // About a million changes: more than a minute of an input that changes at every read of the
    // input monitor; the oldest samples go first.
    static constexpr std::uint64_t Capacity = std::uint64_t{1} << 20;  // a power of two

    PinHistory();

    // Adds a sample; times never decrease (a sample older than the last is given the last time).
    void Append(std::uint64_t us, const AllPins& pins);

    // Samples are numbered from 0 in the order appended; [Begin(), End()) are kept.
    std::uint64_t Begin() const {
        const std::uint64_t end = End();
        return end > Capacity ? end - Capacity : 0;
    }
    std::uint64_t End() const { return end_.load(std::memory_order_acquire); }
    bool Empty() const { return End() == 0; }
    const PinSample& At(std::uint64_t n) const { return samples_[n & (Capacity - 1)]; }

    // The number of the first kept sample whose time is after `us` (End() if none).
    std::uint64_t FirstAfter(std::uint64_t us) const;

    // The pins of all ports in effect at time `us`; nothing if that is before the oldest kept
    // sample.
    std::optional<AllPins> PinsAt(std::uint64_t us) const;

  private:
    std::unique_ptr<PinSample[]> samples_;  // left uninitialised: pages are taken as they fill
    std::atomic<std::uint64_t> end_{0};
};

}  // namespace port
