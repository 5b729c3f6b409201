#include "sim/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "sim/board_protocol.h"

namespace sim {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The folder of the socket, made if missing; it must be a folder of this user that no one else
// can enter. One of ours with wider permissions is made private.
std::string PrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make the folder " + folder + ": " + Reason(errno);
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return "cannot look at " + folder + ": " + Reason(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != ::geteuid()) return folder + " belongs to another user";
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder + " private: " + Reason(errno);
    }
    return {};
}

bool Bind(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Whether a program listens on the socket at path.
bool SomeoneListens(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool listens =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listens;
}

}  // namespace

BoardServer::BoardServer(SimBoard& board, std::string path, WriteObserver observer)
    : board_(board), path_(std::move(path)), observer_(std::move(observer)) {}

BoardServer::~BoardServer() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    for (Client& c : clients_) ::close(c.fd);
    if (listener_ >= 0) {
        // The socket goes with the server, unless another server has put its own in its place.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == socketInode_) ::unlink(path_.c_str());
        ::close(listener_);
    }
    if (wake_ >= 0) ::close(wake_);
    if (sync_ >= 0) ::close(sync_);
}

BoardServer::Start BoardServer::Fail(const std::string& what) {
    error_ = what;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return Start::Failed;
}

BoardServer::Start BoardServer::Listen() {
    if (path_.size() + 1 > sizeof(sockaddr_un{}.sun_path)) {
        return Fail("the socket path " + path_ + " is too long");
    }
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string problem = PrivateFolder(path_.substr(0, slash));
        if (!problem.empty()) return Fail(problem);
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return Fail("cannot make a socket: " + Reason(errno));
    if (!Bind(listener_, path_)) {
        if (errno != EADDRINUSE)
            return Fail("cannot make the socket " + path_ + ": " + Reason(errno));
        struct stat st {};
        if (::lstat(path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return Fail(path_ + " is in the way and is not a socket");
        }
        if (SomeoneListens(path_)) {
            error_ = "another trainer-panel already shares its board at " + path_;
            ::close(listener_);
            listener_ = -1;
            return Start::Taken;
        }
        // A socket that no one listens on is what a panel that ended without tidying up left.
        ::unlink(path_.c_str());
        if (!Bind(listener_, path_)) {
            return Fail("cannot make the socket " + path_ + ": " + Reason(errno));
        }
    }
    struct stat st {};
    if (::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &st) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        return Fail("cannot make the socket " + path_ + " private: " + Reason(error));
    }
    socketInode_ = st.st_ino;
    if (::listen(listener_, MaxClients) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        return Fail("cannot listen on " + path_ + ": " + Reason(error));
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        return Fail("cannot make an eventfd: " + Reason(error));
    }
    sync_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sync_ < 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        return Fail("cannot make an eventfd: " + Reason(error));
    }
    thread_ = std::thread([this] {
        Run();
        const std::lock_guard lock(syncMutex_);
        stopped_ = true;
        synced_.notify_all();
    });
    return Start::Serving;
}

void BoardServer::Sync() {
    std::unique_lock lock(syncMutex_);
    if (!thread_.joinable() || stopped_) return;
    const std::uint64_t asked = ++syncAsked_;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(sync_, &one, sizeof one);
    synced_.wait(lock, [&] { return syncDone_ >= asked || stopped_; });
}

BoardServer::ClientView BoardServer::Clients() const {
    const std::lock_guard lock(viewMutex_);
    return view_;
}

void BoardServer::Run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto SpinTime = std::chrono::microseconds(100);
    auto lastAnswer = Clock::now() - SpinTime;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({wake_, POLLIN, 0});
        polled.push_back({listener_, POLLIN, 0});
        polled.push_back({sync_, POLLIN, 0});
        for (const Client& c : clients_) {
            polled.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        }
        // Shortly after answering a read the thread looks again at once rather than sleeping:
        // a program that reads usually reads again, and a wake-up from poll costs more than a
        // read's whole round trip. Writes alone, which wait for nothing, never keep it awake.
        const bool busy = Clock::now() - lastAnswer < SpinTime;
        const int ready = ::poll(polled.data(), polled.size(), busy ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) continue;
        if (polled[0].revents != 0) return;
        // Clients first, in the order polled; a dropped client shifts the ones after it.
        std::size_t index = 0;
        for (std::size_t p = 3; p < polled.size(); ++p) {
            Client& c = clients_[index];
            bool keep = true;
            if (polled[p].revents & POLLOUT) keep = Flush(c);
            if (keep && (polled[p].revents & (POLLIN | POLLHUP | POLLERR))) keep = Serve(c);
            if (keep) {
                ++index;
            } else {
                Drop(index);
            }
        }
        if (polled[1].revents & POLLIN) Accept();
        if (polled[2].revents & POLLIN) {
            // Everything sent so far is in the clients' sockets: read each dry, then answer.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(sync_, &count, sizeof count);
            std::uint64_t asked = 0;
            {
                const std::lock_guard lock(syncMutex_);
                asked = syncAsked_;
            }
            for (std::size_t at = 0; at < clients_.size();) {
                pollfd one{clients_[at].fd, POLLIN, 0};
                bool keep = true;
                // A program that writes on and on is read a megabyte's worth, not for ever.
                for (int reads = 0; keep && reads < 64 && ::poll(&one, 1, 0) == 1 &&
                                    (one.revents & (POLLIN | POLLHUP | POLLERR));
                     ++reads)
                    keep = Serve(clients_[at]);
                if (keep) {
                    ++at;
                } else {
                    Drop(at);
                }
            }
            const std::lock_guard lock(syncMutex_);
            syncDone_ = asked;
            synced_.notify_all();
        }
        if (answered_) lastAnswer = Clock::now();
        answered_ = false;
    }
}

void BoardServer::Accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool sameUser =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
        if (!sameUser || clients_.size() >= MaxClients) {
            ::close(fd);
            ++cutOff_;
            continue;
        }
        Client c;
        c.fd = fd;
        c.pid = peer.pid;
        c.name = ProcessName(peer.pid);
        c.out.push_back(protocol::Welcome);
        c.serial = ++accepted_;
        clients_.push_back(std::move(c));
        {
            // Shown as connected before it is welcomed: once greeted, a program may write, end
            // and be waited for before this thread runs again, and no one looking then may see
            // it as never connected while its writes are still unread.
            const std::lock_guard lock(viewMutex_);
            clients_.back().shownBefore = view_;
            clients_.back().shownSerialBefore = shownSerial_;
            shownSerial_ = clients_.back().serial;
            view_.connected = static_cast<int>(clients_.size());
            view_.pid = clients_.back().pid;
            view_.name = clients_.back().name;
            view_.wrote = false;
        }
        if (!Flush(clients_.back())) Drop(clients_.size() - 1);
    }
}

void BoardServer::Drop(std::size_t index) {
    Client& c = clients_[index];
    ::close(c.fd);
    const std::lock_guard lock(viewMutex_);
    // A program that leaves without a word (another panel looking whether the socket is
    // taken) leaves the window as it was.
    if (!c.spoke && shownSerial_ == c.serial) {
        const std::uint64_t writes = view_.writes;
        view_ = c.shownBefore;
        view_.writes = writes;
        shownSerial_ = c.shownSerialBefore;
    }
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    view_.connected = static_cast<int>(clients_.size());
    ++gone_;
}

bool BoardServer::Flush(Client& c) {
    std::size_t sent = 0;
    while (sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(sent));
    return true;
}

bool BoardServer::Serve(Client& c) {
    std::uint8_t buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    // The end of the stream: a message cut off by it is dropped whole.
    if (n == 0) return false;
    c.in.insert(c.in.end(), buffer, buffer + n);

    std::size_t at = 0;
    bool good = true;
    bool wrote = false;
    std::uint16_t lastAddress = 0;
    std::uint8_t lastValue = 0;
    std::uint64_t writes = 0;
    while (c.in.size() - at >= protocol::HeaderSize) {
        const std::uint8_t type = c.in[at];
        const std::uint8_t size = c.in[at + 1];
        const bool known = (type == protocol::OutType && size == protocol::OutSize) ||
                           (type == protocol::InType && size == protocol::InSize);
        if (!known) {
            good = false;
            break;
        }
        if (c.in.size() - at < protocol::HeaderSize + size) break;  // the rest comes later
        const std::uint8_t* m = c.in.data() + at + protocol::HeaderSize;
        const auto address = static_cast<std::uint16_t>(m[0] | (m[1] << 8));
        if (type == protocol::OutType) {
            board_.Out(address, m[2]);
            if (observer_) observer_(address, m[2], c.pid);
            wrote = true;
            lastAddress = address;
            lastValue = m[2];
            ++writes;
        } else {
            c.out.push_back(board_.In(address));
            answered_ = true;
        }
        at += protocol::HeaderSize + size;
        c.spoke = true;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    {
        const std::lock_guard lock(viewMutex_);
        if (shownSerial_ != c.serial) view_.wrote = false;  // another program is named now
        shownSerial_ = c.serial;
        view_.pid = c.pid;
        view_.name = c.name;
        view_.writes += writes;
        if (wrote) {
            view_.wrote = true;
            view_.address = lastAddress;
            view_.value = lastValue;
        }
    }
    if (!good) {
        ++cutOff_;
        return false;
    }
    if (!c.out.empty() && !Flush(c)) return false;
    if (c.out.size() > MaxPendingReplies) {
        ++cutOff_;  // asks and asks, and reads no answer
        return false;
    }
    return true;
}

}  // namespace sim
