#pragma once
// The Linux system calls that the ppdev and direct backends make, behind one small interface so
// that tests can put a fake in place of the kernel. Each call returns a negative errno on
// failure, as the kernel does, instead of setting errno.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/backend.h"
#include "port/registers.h"

namespace port {

class LinuxIo {
  public:
    virtual ~LinuxIo() = default;
    // open(2) for reading and writing: a file descriptor, or -errno.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // ioctl(2) with a pointer argument (or none): 0, or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // The text of a small file such as one under /proc; nullopt if it cannot be read.
    virtual std::optional<std::string> ReadText(const std::string& path) = 0;
    // The names in a directory; nullopt if there is no such directory.
    virtual std::optional<std::vector<std::string>> ListDirectory(const std::string& path) = 0;
    // The target of a symbolic link such as /proc/PID/fd/N; nullopt if it cannot be read.
    virtual std::optional<std::string> ReadLink(const std::string& path) = 0;
    // ioperm(2) on count addresses from the first: 0, or -errno.
    virtual int Ioperm(unsigned long first, unsigned long count, bool on) = 0;
    // outb and inb; only for addresses that ioperm has granted.
    virtual void Outb(std::uint16_t address, std::uint8_t value) = 0;
    virtual std::uint8_t Inb(std::uint16_t address) = 0;
};

// The real system calls.
std::unique_ptr<LinuxIo> MakeLinuxIo();

// Run-time error number of a port operation that fails while the program runs.
inline constexpr int DeviceIoErrorNumber = 57;

// The system's text for an errno value.
std::string ErrnoText(int error);

// The names in a directory, but "." and "..", in the order the kernel gives them; nullopt if
// there is no such directory.
std::optional<std::vector<std::string>> NamesIn(const std::string& path);

}  // namespace port
