#include "supervisor/board_link.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/registers.h"
#include "rt/said.h"
#include "sim_board/board_protocol.h"
#include "sim_board/descriptor_passing.h"
#include "sim_board/socket_trust.h"

namespace supervisor {
namespace {

// Said once the board has gone, in the lines' language; a literal, so that saying it allocates
// nothing.
const char* GoneLine() {
    return rt::SpanishLines() ? "la tarjeta simulada se ha ido; sus puertos ya no están"
                              : "the simulated board has gone; its ports are absent now";
}

// Holds the link's mutex (a recursive one: the ppdev model may read the board while it writes).
class Hold {
  public:
    explicit Hold(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Hold() { pthread_mutex_unlock(&m_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    pthread_mutex_t& m_;
};

constexpr int SpinTries = 200;  // non-blocking looks for an answer, a few tens of microseconds
constexpr int ChannelAnswerMs = 5000;  // the board answers at once; a board that says nothing
                                       // in this time is taken as gone

}  // namespace

BoardLink::BoardLink() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

BoardLink::~BoardLink() {
    if (watching_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        pthread_join(watcher_, nullptr);
    }
    if (stop_ >= 0) ::close(stop_);
    if (sim::channel::Channel* ring = ring_.load()) ::munmap(ring, sim::channel::ChannelBytes);
    if (channelFd_ >= 0) ::close(channelFd_);
    if (fd_ >= 0) ::close(fd_);
    pthread_mutex_destroy(&mutex_);
}

bool BoardLink::Connect() {
    // Nothing is sent until the socket is known to be this user's own board.
    sim::trust::Connection connection = sim::trust::ConnectToBoard();
    if (connection.fd >= 0) {
        fd_ = connection.fd;
        return true;
    }
    if (!told_) {
        told_ = true;
        std::fprintf(stderr, "trainer-board-run: %s\n", connection.problem.c_str());
    }
    return false;
}

bool BoardLink::Ready() {
    if (sim::channel::Channel* ring = Ring(); ring != nullptr && ring->closed.load() != 0) {
        RingClosed();
        return false;  // the board has gone
    }
    const int saved = errno;
    Hold hold(mutex_);
    const bool ready = fd_ >= 0 || (!lost_ && Connect());
    errno = saved;
    return ready;
}

int BoardLink::Release() {
    Hold hold(mutex_);
    const int fd = fd_;
    fd_ = -1;
    asked_ = false;
    return fd;
}

void BoardLink::Adopt(int fd) {
    const int saved = errno;
    Hold hold(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    told_ = told_ || fd < 0;
    asked_ = false;
    if (fd_ >= 0) AskChannel();
    errno = saved;
}

void BoardLink::AskChannel() {
    asked_ = true;
    if (ring_.load() != nullptr) return;  // one channel a link
    const std::uint8_t request[sim::protocol::HeaderSize] = {sim::protocol::ChannelType,
                                                             sim::protocol::ChannelSize};
    if (!SendAll(request, sizeof request)) {
        Lost();
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&p, 1, ChannelAnswerMs);
    } while (polled < 0 && errno == EINTR);
    std::uint8_t answer = 0;
    int memfd = -1;
    const ssize_t n = polled == 1 ? sim::ReceiveWithDescriptor(fd_, answer, memfd) : -1;
    if (n == 0) {
        // A board older than the channel ends the connection at the request: a new one, on the
        // socket alone.
        ::close(fd_);
        fd_ = -1;
        Connect();
        return;
    }
    if (n != 1) {
        if (memfd >= 0) ::close(memfd);
        Lost();
        return;
    }
    if (answer != sim::channel::ChannelType || memfd < 0) {
        if (memfd >= 0) ::close(memfd);
        return;  // NoChannel: the socket it is
    }
    struct stat st {};
    void* memory = MAP_FAILED;
    if (::fstat(memfd, &st) == 0 && st.st_size >= static_cast<off_t>(sim::channel::ChannelBytes))
        memory = ::mmap(nullptr, sim::channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                        memfd, 0);
    if (memory == MAP_FAILED ||
        !sim::channel::Valid(*static_cast<sim::channel::Channel*>(memory))) {
        if (memory != MAP_FAILED) ::munmap(memory, sim::channel::ChannelBytes);
        ::close(memfd);
        return;  // not a channel this link knows: the socket still serves
    }
    // The watcher, with every signal blocked: the program's signals are not its to take.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    ring_.store(static_cast<sim::channel::Channel*>(memory), std::memory_order_release);
    watched_ = fd_;
    watching_ = stop_ >= 0 && pthread_create(
                                  &watcher_, nullptr,
                                  [](void* self) -> void* {
                                      static_cast<BoardLink*>(self)->Watch();
                                      return nullptr;
                                  },
                                  this) == 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    channelFd_.store(memfd, std::memory_order_release);
}

void BoardLink::Watch() {
    // After the channel's answer the board sends nothing more: anything on the socket is its
    // end, or a board gone mad; either way the ring is closed.
    pollfd p[2] = {{watched_, POLLIN | POLLRDHUP, 0}, {stop_, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[1].revents != 0) return;
    sim::channel::Close(*ring_.load(std::memory_order_acquire));
}

sim::channel::Channel* BoardLink::Ring() {
    return ring_.load(std::memory_order_acquire);
}

void BoardLink::RingClosed() {
    const int saved = errno;
    Hold hold(mutex_);
    if (!lost_) {
        lost_ = true;
        std::fprintf(stderr, "trainer-board-run: %s\n", GoneLine());
    }
    errno = saved;
}

void BoardLink::Lost() {
    ::close(fd_);
    fd_ = -1;
    lost_ = true;
    std::fprintf(stderr, "trainer-board-run: %s\n", GoneLine());
}

bool BoardLink::SendAll(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void BoardLink::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset)) return;  // no board register there
    // The ring: no lock of ours and no system call. It makes none, so errno stays as it was.
    if (sim::channel::Channel* ring = Ring()) {
        sim::channel::PutOut(*ring, address, value);
        if (ring->closed.load(std::memory_order_relaxed) != 0) RingClosed();
        return;
    }
    const int saved = errno;
    Hold hold(mutex_);
    if (fd_ < 0 && !lost_) Connect();
    if (fd_ >= 0 && !asked_) AskChannel();
    if (sim::channel::Channel* ring = Ring()) {
        sim::channel::PutOut(*ring, address, value);
    } else if (fd_ >= 0) {
        std::uint8_t message[sim::protocol::HeaderSize + sim::protocol::OutSize];
        sim::protocol::EncodeOut(message, address, value);
        if (!SendAll(message, sizeof message)) Lost();
    }
    errno = saved;
}

std::uint8_t BoardLink::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset)) return 255;
    if (sim::channel::Channel* ring = Ring()) {
        const std::uint8_t value = sim::channel::PutIn(*ring, address);
        if (ring->closed.load(std::memory_order_relaxed) != 0) RingClosed();
        return value;
    }
    const int saved = errno;
    Hold hold(mutex_);
    std::uint8_t value = 255;
    if (fd_ < 0 && !lost_) Connect();
    if (fd_ >= 0 && !asked_) AskChannel();
    if (sim::channel::Channel* ring = Ring()) {
        value = sim::channel::PutIn(*ring, address);
    } else if (fd_ >= 0) {
        std::uint8_t message[sim::protocol::HeaderSize + sim::protocol::InSize];
        sim::protocol::EncodeIn(message, address);
        bool answered = SendAll(message, sizeof message);
        // The answer usually comes within microseconds: look for it a while before sleeping.
        for (int tries = 0; answered; ++tries) {
            const bool wait = tries >= SpinTries;
            const ssize_t n = ::recv(fd_, &value, 1, wait ? 0 : MSG_DONTWAIT);
            if (n == 1) break;
            if (n < 0 && (errno == EINTR || (!wait && (errno == EAGAIN || errno == EWOULDBLOCK))))
                continue;
            answered = false;
        }
        if (!answered) {
            value = 255;
            Lost();
        }
    }
    errno = saved;
    return value;
}

}  // namespace supervisor
