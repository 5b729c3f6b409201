/*
 * Carries out the LinuxIo interface with real system calls and turns their failures into return
 * values, either a negative errno or nullopt. Port I/O is compiled in for x86 alone; elsewhere the
 * same methods exist but refuse or do nothing, so callers need no conditional code. NamesIn stands
 * outside the class so that a directory can be listed without a LinuxIo.
 */
#include "port/linux/linux_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TRAINER_HAVE_PORT_IO 1
#endif

namespace port {
namespace {

class SystemLinuxIo : public LinuxIo {
  public:
    int Open(const std::string& path) override {
        // O_CLOEXEC keeps the descriptor out of programs that this process starts.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    void Close(int fd) override { ::close(fd); }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument) == 0 ? 0 : -errno;
    }

    std::optional<std::string> ReadText(const std::string& path) override {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::ostringstream text;
        // An empty file leaves the string empty, so it gives an empty text and not nullopt.
        text << in.rdbuf();
        return text.str();
    }

    std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
        return NamesIn(path);
    }

    std::optional<std::string> ReadLink(const std::string& path) override {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink cuts a long target without an error and adds no final zero. A result that fills
        // the buffer may be cut, so it counts as unreadable.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
        return std::string(target, static_cast<std::size_t>(n));
    }

#ifdef TRAINER_HAVE_PORT_IO
    int Ioperm(unsigned long first, unsigned long count, bool on) override {
        return ::ioperm(first, count, on ? 1 : 0) == 0 ? 0 : -errno;
    }
    void Outb(std::uint16_t address, std::uint8_t value) override {
        ::outb(value, address);
    }
    std::uint8_t Inb(std::uint16_t address) override {
        return ::inb(address);
    }
#else
    int Ioperm(unsigned long, unsigned long, bool) override {
        // Without port instructions the refusal comes here, before a caller has reason to use Outb
        // or Inb.
        return -ENOSYS;
    }
    void Outb(std::uint16_t, std::uint8_t) override {}
    std::uint8_t Inb(std::uint16_t) override {
        return 255;
    }
#endif
};

}  // namespace

std::unique_ptr<LinuxIo> MakeLinuxIo() {
    return std::make_unique<SystemLinuxIo>();
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

std::optional<std::vector<std::string>> NamesIn(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace port
