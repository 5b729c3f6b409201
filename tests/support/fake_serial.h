#pragma once
// A fake serial device for the USB adapter's backend: what the backend writes is taken as the
// adapter's commands and answered by a responder of the test's own (a good adapter by default),
// and the test can put any bytes on the line towards the host, make an open fail, or unplug it.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/protocol.h"
#include "port/linux/serial_io.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Framed(Bytes frame) {
    frame.push_back(adapter_check(frame.data(), static_cast<std::uint8_t>(frame.size())));
    return frame;
}

inline Bytes VersionFrame(const std::string& name = ADAPTER_FIRMWARE_NAME,
                          int protocol = ADAPTER_PROTOCOL_VERSION, int why = ADAPTER_WHY_HELLO) {
    Bytes f(ADAPTER_VERSION_SIZE - 1, 0);
    f[0] = ADAPTER_FRAME_VERSION;
    f[ADAPTER_VERSION_PROTOCOL] = static_cast<std::uint8_t>(protocol);
    f[ADAPTER_VERSION_MAJOR] = ADAPTER_FIRMWARE_MAJOR;
    f[ADAPTER_VERSION_PIN_MAP] = ADAPTER_PIN_MAP_NUMBER;
    std::memcpy(&f[ADAPTER_VERSION_NAME], name.data(),
                std::min<std::size_t>(name.size(), ADAPTER_FIRMWARE_NAME_SIZE));
    std::memcpy(&f[ADAPTER_VERSION_PIN_MAP_NAME], ADAPTER_PIN_MAP_NAME,
                sizeof ADAPTER_PIN_MAP_NAME - 1);
    f[ADAPTER_VERSION_WHY] = static_cast<std::uint8_t>(why);
    return Framed(f);
}

inline Bytes SampleFrame(int flags, int tag, int data, int status, int writes) {
    Bytes f(ADAPTER_SAMPLE_SIZE - 1, 0);
    f[0] = ADAPTER_FRAME_SAMPLE;
    f[ADAPTER_SAMPLE_FLAGS] = static_cast<std::uint8_t>(flags);
    f[ADAPTER_SAMPLE_TAG] = static_cast<std::uint8_t>(tag);
    f[ADAPTER_SAMPLE_DATA] = static_cast<std::uint8_t>(data);
    f[ADAPTER_SAMPLE_STATUS] = static_cast<std::uint8_t>(status);
    f[ADAPTER_SAMPLE_WRITES] = static_cast<std::uint8_t>(writes);
    f[ADAPTER_SAMPLE_WRITES + 1] = static_cast<std::uint8_t>(writes >> 8);
    return Framed(f);
}

inline Bytes ErrorFrame(int flags, int count) {
    return Framed(
        {ADAPTER_FRAME_ERROR, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(count)});
}

// The line's state, shared by the test and the backend's fake.
struct FakeLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> openErrors;  // device -> errno of its open
    std::vector<std::string> byId;          // what /dev/serial/by-id lists
    bool byIdExists = true;
    std::vector<std::string> opened;
    Bytes toHost;
    Bytes fromHost;  // every byte the backend wrote, in order
    bool unplugged = false;
    // The adapter: answers each command (called with the mutex held). By default a good one.
    std::function<void(FakeLine&, std::uint8_t, std::uint8_t)> respond;
    // What the default adapter reads and counts.
    int data = 0;
    int status = 0x80;
    int writes = 0;
    int hellos = 0;

    void Put(const Bytes& bytes) {
        const std::lock_guard lock(mutex);
        toHost.insert(toHost.end(), bytes.begin(), bytes.end());
        changed.notify_all();
    }
    void Unplug() {
        const std::lock_guard lock(mutex);
        unplugged = true;
        changed.notify_all();
    }
    // Waits until the backend has written at least n bytes in all.
    bool WaitForWritten(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return fromHost.size() >= n; });
    }
    Bytes Written() {
        const std::lock_guard lock(mutex);
        return fromHost;
    }

    void Answer(std::uint8_t command, std::uint8_t argument) {
        if (respond) {
            respond(*this, command, argument);
            return;
        }
        GoodAdapter(command, argument);
    }
    void GoodAdapter(std::uint8_t command, std::uint8_t argument) {
        Bytes reply;
        if (command == ADAPTER_CMD_HELLO) {
            ++hellos;
            reply = VersionFrame();
        } else if (command == ADAPTER_CMD_READ) {
            reply = SampleFrame(ADAPTER_SAMPLE_EXACT, argument, data, status, writes);
        } else {
            ++writes;
            if (command == ADAPTER_CMD_DATA) data = argument;
        }
        toHost.insert(toHost.end(), reply.begin(), reply.end());
    }
};

class FakeSerialIo : public port::SerialIo {
  public:
    explicit FakeSerialIo(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

    int Open(const std::string& path) override {
        const std::lock_guard lock(line_->mutex);
        const auto error = line_->openErrors.find(path);
        if (error != line_->openErrors.end()) return -error->second;
        line_->opened.push_back(path);
        return 7;
    }
    void Close(int) override {}
    int Write(int, const std::uint8_t* bytes, std::size_t size, int) override {
        const std::lock_guard lock(line_->mutex);
        if (line_->unplugged) return -EIO;
        for (std::size_t i = 0; i < size; ++i) {
            line_->fromHost.push_back(bytes[i]);
            pending_.push_back(bytes[i]);
            if (pending_.size() == ADAPTER_COMMAND_SIZE) {
                line_->Answer(pending_[0], pending_[1]);
                pending_.clear();
            }
        }
        line_->changed.notify_all();
        return 0;
    }
    int Read(int, std::uint8_t* bytes, std::size_t size, int timeoutMs) override {
        std::unique_lock lock(line_->mutex);
        line_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return !line_->toHost.empty() || line_->unplugged; });
        if (line_->toHost.empty()) return line_->unplugged ? -EIO : 0;
        const std::size_t n = std::min(size, line_->toHost.size());
        std::copy_n(line_->toHost.begin(), n, bytes);
        line_->toHost.erase(line_->toHost.begin(), line_->toHost.begin() + static_cast<long>(n));
        return static_cast<int>(n);
    }
    std::optional<std::vector<std::string>> ListDirectory(const std::string&) override {
        const std::lock_guard lock(line_->mutex);
        if (!line_->byIdExists) return std::nullopt;
        return line_->byId;
    }

  private:
    std::shared_ptr<FakeLine> line_;
    Bytes pending_;
};

}  // namespace testing_support
