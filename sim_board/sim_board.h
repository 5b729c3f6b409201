#pragma once
// The simulated trainer board: three parallel ports at 888, 956 and 632, each with a data, a
// status and a control register, the board's input (the 8-way DIP switch) on the data lines and
// its 5-way DIP switch on the status lines.
//
// With the direction bit (bit 5) of a port's control register clear, the port drives the data
// lines from its data register and a read returns what was last written; with it set, the port
// stops driving them and a read returns the board's input. An address that is not a register of
// the three ports behaves like an absent port: the write goes nowhere and a read returns 255.
//
// The status register (base + 1) reads the five status lines as a PC's port does: bits 3-7 are
// pins 15, 13, 12, 10 and 11, BUSY (bit 7, pin 11) inverted; bits 0-2 drive no pin and read 0,
// as parport_pc's ports do outside EPP mode.
//
// Other programs reach the board from a thread of their own (the board server) while the panel's
// handlers reach it from the user-interface thread. Out, In and the setters take the board's
// lock themselves; a reader on another thread takes Lock() around the accessors it reads, so
// that what it sees is one consistent state.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "port/backend.h"
#include "port/registers.h"

namespace sim {

using port::Byte;

class SimBoard : public port::Backend {
  public:
    struct Registers {
        Byte data = 0;
        // A PC's BIOS leaves a printer port's control register at &H0C (INIT high, SELECT IN
        // on); the panel writes ControlIdle to LPT1 at start-up and nothing to the others.
        Byte control = 0x0C;
    };

    explicit SimBoard(Byte dip = 0);

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

    // Holds the board still for a reader on another thread than the writers.
    [[nodiscard]] std::unique_lock<std::mutex> Lock() const {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            waiting_.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        return lock;
    }
    // Whether another thread waits for the lock: one that carries out many accesses under one
    // hold of it lets it go then, so that no one waits long.
    bool Wanted() const { return waiting_.load(std::memory_order_relaxed) != 0; }
    // Out and In for a caller that holds Lock().
    void OutHeld(std::uint16_t address, std::uint8_t value);
    std::uint8_t InHeld(std::uint16_t address) const;

    // The 8-way DIP switch, bit n on line Dn (switch 1 is D7, switch 8 is D0).
    void SetDip(Byte value) {
        const auto lock = Lock();
        dip_ = value;
        if (changed_) changed_();
    }
    Byte Dip() const { return dip_; }

    // The 5-way DIP switch on the status lines, bit k the level of the line that status bit
    // k + 3 reads (pins 15, 13, 12, 10, 11): switch 1 (leftmost) is bit 4, pin 11 (BUSY), and
    // switch 5 is bit 0, pin 15 (ERROR). A switch ON puts its line high.
    static constexpr int StatusSwitches = 5;
    void SetStatusSwitch(Byte value) {
        const auto lock = Lock();
        status_ = value & 0x1F;
        if (changed_) changed_();
    }
    Byte StatusSwitch() const { return status_; }
    // The status register as a read of base + 1 returns it.
    Byte StatusRegister() const {
        return statusSource_ ? statusSource_() : static_cast<Byte>((status_ << 3) ^ 0x80);
    }
    // What the status register reads in place of the 5-way switch: a real board behind these
    // registers (the USB adapter's). Called with the board's lock held, like the input source.
    void SetStatusSource(std::function<Byte()> source) {
        const auto lock = Lock();
        statusSource_ = std::move(source);
    }

    // What the board drives onto the data lines when they are inputs. By default the DIP switch;
    // the board window can put the ADC0804 converter there instead. The source is called with
    // the board's lock held, from whichever thread reads the lines.
    void SetInputSource(std::function<Byte()> source) {
        const auto lock = Lock();
        input_ = std::move(source);
    }
    Byte BoardInput() const { return input_ ? input_() : dip_; }

    // The registers of port 0 (LPT1), 1 (LPT2) or 2 (LPT3).
    const Registers& RegistersOf(int portIndex) const { return ports_.at(portIndex); }

    // The level of the eight data lines at the connector of a port: the data register while the
    // port drives them, the board's input while they are inputs.
    Byte DataLines(int portIndex) const;

    // The levels of the control lines C0-C3 at the connector of a port, bit k = line Ck: the
    // control register with bits 0, 1 and 3 inverted by the port.
    Byte ControlLines(int portIndex) const;

    // Counts register writes, so a display can tell cheaply whether anything changed. Written
    // under the lock and readable without it, from any thread.
    std::uint64_t WriteCount() const { return writes_.load(std::memory_order_acquire); }

    // Called after every register write and every change of the DIP switch, on the thread that
    // made it: a display that has stopped looking wakes up on it. It must cost next to nothing.
    // Once it has returned, the listener it replaced is not running and is not called again.
    void SetChangeListener(std::function<void()> listener) {
        const auto lock = Lock();
        changed_ = std::move(listener);
    }

    // The last register writes, kept so that a display which looks only at display rate can
    // still follow every change (a stepper motor's coils, for one). Write number n (counting
    // from 0) is kept while n >= OldestLoggedWrite().
    struct LoggedWrite {
        std::uint8_t portIndex;
        std::uint8_t offset;  // DataOffset or ControlOffset
        Byte value;
    };
    static constexpr std::uint64_t WriteLogSize = 4096;  // a power of two
    std::uint64_t OldestLoggedWrite() const {
        const std::uint64_t writes = WriteCount();
        return writes > WriteLogSize ? writes - WriteLogSize : 0;
    }
    const LoggedWrite& WriteAt(std::uint64_t n) const { return log_[n & (WriteLogSize - 1)]; }

  private:
    mutable std::mutex mutex_;
    mutable std::atomic<int> waiting_{0};  // threads blocked in Lock()
    std::array<Registers, port::PortCount> ports_{};
    Byte dip_;
    Byte status_ = 0;
    std::function<Byte()> input_;
    std::function<Byte()> statusSource_;
    std::function<void()> changed_;
    std::atomic<std::uint64_t> writes_{0};
    std::array<LoggedWrite, WriteLogSize> log_{};
};

}  // namespace sim
