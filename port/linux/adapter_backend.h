#pragma once
// The USB adapter's backend: LPT1 (888) is the trainer adapter's DB-25 plug, reached over its USB
// serial line (adapter/protocol.h); LPT2 and LPT3 are absent (writes go nowhere, reads give 255).
//
// Each data or control write is sent at once as one command, in the order written, and carried
// out by the adapter as it arrives, so the pins change in the order of a PC port's. The adapter
// streams its inputs at least once a millisecond; a read uses the last sample when it is less
// than a millisecond old and was taken after every write sent, and otherwise asks for an exact
// read and waits for it. A thread of the backend's own reads the line.
//
// Things the adapter reports (a restart, bytes it lost) and garbage on the line are each said
// once; after a restart or a loss the backend writes the data and control registers again, so
// the pins are back as the panel left them. A device that goes (unplugged, or not answering) is
// said once; from then on writes go nowhere and reads give 255, and nothing waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapter/protocol.h"
#include "port/backend.h"
#include "port/linux/ppdev_backend.h"
#include "port/linux/serial_io.h"

namespace port {

// Where the backend looks for the adapter when no device is named.
inline constexpr const char* SerialById = "/dev/serial/by-id";

struct AdapterTiming {
    int handshakeMs = 3000;  // an Arduino's bootloader runs for up to 2 s after the port opens
    int helloEveryMs = 200;
    int answerMs = 200;  // for an exact read; the answer takes about 0.1 ms on a good line
    int writeMs = 1000;  // for the line to take a command
    int freshUs = 1000;  // a streamed sample this young is read without asking
};

struct AdapterVersion {
    int protocol = 0;
    int major = 0;
    int minor = 0;
    int pinMap = 0;
    std::string name;
    std::string pinMapName;
};

class AdapterBackend : public Backend {
  public:
    // Opens the device (or, when empty, each device in /dev/serial/by-id in turn) and shakes
    // hands with it; throws StartError, naming the fix in English and Spanish, when it cannot.
    // Warnings while it runs are in Spanish unless english is set.
    AdapterBackend(std::unique_ptr<SerialIo> io, const std::string& device, bool english,
                   Warning warn = WarnOnStderr, AdapterTiming timing = {});
    ~AdapterBackend() override;
    AdapterBackend(const AdapterBackend&) = delete;
    AdapterBackend& operator=(const AdapterBackend&) = delete;

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

    const std::string& Device() const { return device_; }
    const AdapterVersion& Version() const { return version_; }
    // Whether the device has gone (unplugged or not answering).
    bool Gone() const;
    // Counts, for the diagnosis and the tests.
    std::uint64_t ExactReads() const;
    std::uint64_t GarbageBytes() const;

  private:
    struct Sample {
        bool valid = false;
        std::uint8_t data = 0;
        std::uint8_t status = 0;
        std::uint16_t writes = 0;
        std::uint32_t time = 0;
        std::chrono::steady_clock::time_point received;
    };

    void Start(const std::string& device);
    void ReadLine();
    void TakeBytes(const std::uint8_t* bytes, std::size_t size);
    void TakeFrames(bool idle);
    long RestartInside(std::size_t size, bool idle) const;
    void TakeFrame(const std::uint8_t* frame);
    bool Send(std::uint8_t command, std::uint8_t argument);
    void SetAgain();
    void Lose(const std::string& en, const std::string& es);
    void Say(bool& told, const std::string& en, const std::string& es);
    bool ExactRead(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<SerialIo> io_;
    bool english_;
    Warning warn_;
    AdapterTiming timing_;
    std::string device_;
    int fd_ = -1;
    AdapterVersion version_;

    mutable std::mutex mutex_;  // everything below; Out and In come from more than one thread
    std::condition_variable answered_;
    std::optional<AdapterVersion> hello_;  // the handshake's answer
    bool started_ = false;                 // the handshake is done
    bool gone_ = false;
    bool stop_ = false;
    Sample latest_;
    bool writesKnown_ = false;  // whether expectedWrites_ is the adapter's count
    std::uint16_t expectedWrites_ = 0;
    std::uint8_t tag_ = 0;
    std::optional<std::uint8_t> waitingFor_;  // the exact read's tag
    std::optional<Sample> exact_;
    std::optional<std::uint8_t> data_;     // the registers as written, for setting them again
    std::optional<std::uint8_t> control_;  // (the adapter starts with the panel's own)
    // The bytes of a frame not yet taken, and what follows it while it is held (a frame that
    // the start of a restart's frame may end is held until that frame is whole or is not one):
    // at the most a version frame less one byte, and a restart's frame.
    std::uint8_t frame_[64] = {};
    static_assert(sizeof frame_ >= 2 * ADAPTER_VERSION_SIZE - 1);
    std::size_t framed_ = 0;
    // The frame the adapter sends as it starts again: its answer to the handshake's hello,
    // with the reason a start (set with started_).
    std::uint8_t restartFrame_[ADAPTER_VERSION_SIZE] = {};
    std::uint64_t exactReads_ = 0;
    std::uint64_t garbage_ = 0;
    std::uint64_t skipped_ = 0;  // since the last whole frame
    bool toldGarbage_ = false, toldRestart_ = false, toldLost_ = false, toldGone_ = false;
    std::thread reader_;
};

}  // namespace port
