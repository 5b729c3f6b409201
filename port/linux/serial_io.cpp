/*
 * Drives a serial device through a non-blocking descriptor, with poll supplying the time limits.
 * Open configures the line before handing out the descriptor, and Write and Read rely on that
 * set-up. Errors come back as negative errno values, so each is taken from errno before another
 * call can change it.
 */
#include "port/linux/serial_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "port/linux/linux_io.h"

namespace port {
namespace {

class SystemSerialIo : public SerialIo {
  public:
    int Open(const std::string& path) override {
        // O_NONBLOCK keeps open from waiting for a carrier and lets write return EAGAIN; O_NOCTTY
        // keeps the device from becoming the controlling terminal; O_CLOEXEC keeps child programs
        // from inheriting the descriptor and its lock.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -errno;
        const int rc = Configure(fd);
        if (rc < 0) ::close(fd);
        return rc < 0 ? rc : fd;
    }

    void Close(int fd) override { ::close(fd); }

    int Write(int fd, const std::uint8_t* bytes, std::size_t size, int timeoutMs) override {
        while (size > 0) {
            const ssize_t n = ::write(fd, bytes, size);
            if (n > 0) {
                // A partial write moves on: if 6 of 10 bytes are taken, the loop goes round with
                // the last 4.
                bytes += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return -errno;
            pollfd p{fd, POLLOUT, 0};
            // The limit applies to each wait, so it starts afresh after progress or a signal.
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0) return -ETIMEDOUT;
            if (ready < 0 && errno != EINTR) return -errno;
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -EIO;
        }
        return 0;
    }

    int Read(int fd, std::uint8_t* bytes, std::size_t size, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0) return 0;
        // A signal counts as nothing received, so the caller may simply read again.
        if (ready < 0) return errno == EINTR ? 0 : -errno;
        if ((p.revents & POLLIN) == 0) return -EIO;  // hung up: the device has gone
        const ssize_t n = ::read(fd, bytes, size);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -EIO;
        return errno == EAGAIN || errno == EINTR ? 0 : -errno;
    }

    std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
        std::optional<std::vector<std::string>> names = NamesIn(path);
        if (names) std::sort(names->begin(), names->end());
        return names;
    }

  private:
    static int Configure(int fd) {
        // Exclusive use is secured before any setting is touched, so a device locked by another
        // program keeps its line settings.
        if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return -errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? -EBUSY : -errno;
        termios t{};
        if (::tcgetattr(fd, &t) != 0) return -errno;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
        // With both at 0 a read returns at once with what is there, leaving the waiting to poll.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::cfsetspeed(&t, B1000000) != 0) return -errno;
        // Set before the flush, so bytes received under the old settings are discarded too.
        if (::tcsetattr(fd, TCSANOW, &t) != 0) return -errno;
        ::tcflush(fd, TCIOFLUSH);
        return 0;
    }
};

}  // namespace

std::unique_ptr<SerialIo> MakeSerialIo() {
    return std::make_unique<SystemSerialIo>();
}

}  // namespace port
