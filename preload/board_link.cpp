/*
 * Turns port accesses into messages on one socket to the board. Out and In drop addresses that
 * decode to no register, then take the mutex, connect if needed and send; In also waits for a
 * one-byte answer. A failed send or receive ends in Lost, after which no new connection is
 * attempted. Ready, Out and In restore errno, so an access leaves no trace in the calling
 * program's error state.
 */
#include "preload/board_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/registers.h"
#include "sim/board_protocol.h"
#include "sim/socket_trust.h"

namespace preload {
namespace {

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

}  // namespace

BoardLink::BoardLink() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Call with the mutex held. A failure leaves lost_ unset, so the next access tries again, but
// told_ keeps the message to one.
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
    const int saved = errno;
    Hold hold(mutex_);
    const bool ready = fd_ >= 0 || (!lost_ && Connect());
    errno = saved;
    return ready;
}

// The caller now owns the descriptor and must close it. lost_ stays as it was, so a later access
// here may connect anew.
int BoardLink::Release() {
    Hold hold(mutex_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Takes ownership of fd and closes the one held before. Adopting -1 silences the message of a
// later failed Connect, not the attempt itself.
void BoardLink::Adopt(int fd) {
    Hold hold(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    told_ = told_ || fd < 0;
}

// Needs the mutex held and fd_ open.
void BoardLink::Lost() {
    ::close(fd_);
    fd_ = -1;
    lost_ = true;
    std::fprintf(stderr,
                 "trainer-board-run: the simulated board has gone; its ports are absent now\n");
}

bool BoardLink::SendAll(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // send may take only part of a message, so the loop goes on from the first unsent byte.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void BoardLink::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset)) return;  // no board register there
    const int saved = errno;
    Hold hold(mutex_);
    if (fd_ < 0 && !lost_) Connect();
    if (fd_ >= 0) {
        std::uint8_t message[sim::protocol::HeaderSize + sim::protocol::OutSize];
        sim::protocol::EncodeOut(message, address, value);
        // A message cut off midway would leave the stream out of step, so the connection is
        // dropped rather than reused.
        if (!SendAll(message, sizeof message)) Lost();
    }
    errno = saved;
}

std::uint8_t BoardLink::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset)) return 255;
    const int saved = errno;
    // Held from the request until its answer: the answer is a bare byte, so another thread's
    // request in between could get the wrong one.
    Hold hold(mutex_);
    std::uint8_t value = 255;
    if (fd_ < 0 && !lost_) Connect();
    if (fd_ >= 0) {
        std::uint8_t message[sim::protocol::HeaderSize + sim::protocol::InSize];
        sim::protocol::EncodeIn(message, address);
        bool answered = SendAll(message, sizeof message);
        // The answer usually comes within microseconds: look for it a while before sleeping.
        for (int tries = 0; answered; ++tries) {
            // Tries 0 to 199 return at once when no byte is there; from try 200 on, recv blocks.
            const bool wait = tries >= SpinTries;
            const ssize_t n = ::recv(fd_, &value, 1, wait ? 0 : MSG_DONTWAIT);
            if (n == 1) break;
            // An empty socket is retried only while polling. A return of 0, the peer having
            // closed, falls through and counts as a lost board.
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

}  // namespace preload
