#pragma once
// A test port backend: the simulated board behind it, every write and read recorded, and a hook
// that runs after the Nth write so a test can click inside a running loop deterministically.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "port/backend.h"
#include "sim_board/sim_board.h"

namespace testing_support {

struct PortWrite {
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

// How a failing test prints a write: as a line of the port trace.
inline void PrintTo(const PortWrite& w, std::ostream* os) {
    *os << "OUT " << w.address << ' ' << int(w.value);
}

class RecordingBackend : public port::Backend {
  public:
    explicit RecordingBackend(port::Byte dip = 0) : sim(dip) {}

    void Out(std::uint16_t address, std::uint8_t value) override {
        sim.Out(address, value);
        writes.push_back({address, value});
        if (afterWrite) afterWrite(writes.size());
    }
    std::uint8_t In(std::uint16_t address) override {
        ++reads;
        const std::uint8_t v = sim.In(address);
        if (afterRead) afterRead(reads);
        return v;
    }

    // The values written to one address, in order.
    std::vector<int> ValuesAt(std::uint16_t address) const {
        std::vector<int> values;
        for (const PortWrite& w : writes) {
            if (w.address == address) values.push_back(w.value);
        }
        return values;
    }

    sim::SimBoard sim;
    std::vector<PortWrite> writes;
    std::size_t reads = 0;
    std::function<void(std::size_t writeCount)> afterWrite;
    std::function<void(std::size_t readCount)> afterRead;
};

}  // namespace testing_support
