#pragma once
// The system calls of the USB adapter's backend, behind one small interface so that tests can
// put a fake serial device in place of the kernel. Each call returns a negative errno on
// failure, as the kernel does, instead of setting errno.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace port {

class SerialIo {
  public:
    virtual ~SerialIo() = default;
    // Opens the device for this program alone (TIOCEXCL and an exclusive flock, as other serial
    // programs take it), raw, 8N1 at the adapter's 1,000,000 baud, what it held before dropped:
    // a file descriptor, or -errno (-EBUSY when another program has it).
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // Writes every byte, waiting at most timeoutMs for the line to take them: 0, or -errno
    // (-ETIMEDOUT when it took none in that time).
    virtual int Write(int fd, const std::uint8_t* bytes, std::size_t size, int timeoutMs) = 0;
    // Reads what has arrived, waiting at most timeoutMs for something: the number of bytes, 0
    // when nothing came, or -errno (-EIO once the device has gone).
    virtual int Read(int fd, std::uint8_t* bytes, std::size_t size, int timeoutMs) = 0;
    // The names in a directory, sorted; nullopt if there is no such directory.
    virtual std::optional<std::vector<std::string>> ListDirectory(const std::string& path) = 0;
};

// The real system calls.
std::unique_ptr<SerialIo> MakeSerialIo();

}  // namespace port
