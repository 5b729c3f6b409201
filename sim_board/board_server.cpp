#include "sim_board/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

#include "rt/said.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_protocol.h"
#include "sim_board/descriptor_passing.h"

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

// Whether a program listens on the socket name in the folder, and as which user.
bool SomeoneListens(const trust::Folder& folder, const std::string& name, long& uid) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    trust::SocketAddress(folder.PathOf(name), address);
    const bool listens =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    uid = listens ? trust::PeerUid(fd) : -1;
    ::close(fd);
    return listens;
}

static_assert(protocol::ChannelType == channel::ChannelType &&
              protocol::NoChannel == channel::NoChannel);

}  // namespace

BoardServer::BoardServer(SimBoard& board, std::string path, WriteObserver observer)
    : board_(board),
      path_(std::move(path)),
      observer_(std::move(observer)),
      carrier_(board_, observer_, [this](const LaneCarrier::Carried& carried) {
          const Lane& last = *carried.last;
          Heard(last.serial, last.pid, last.name, carried.writes, carried.wrote, carried.address,
                carried.value);
      }) {}

BoardServer::~BoardServer() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // What the programs put in their rings before the end still reaches the board.
    for (Client& c : clients_) {
        if (c.lane) EndLane(*c.lane);
        ::close(c.fd);
    }
    carrier_.Stop();
    if (listener_ >= 0) {
        // The socket goes with the server, unless another server has put its own in its place.
        struct stat st {};
        if (::fstatat(folder_.Fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_ino == socketInode_)
            ::unlinkat(folder_.Fd(), name_.c_str(), 0);
        ::close(listener_);
    }
    if (wake_ >= 0) ::close(wake_);
    if (sync_ >= 0) ::close(sync_);
}

BoardServer::Start BoardServer::Fail(const std::string& what) {
    error_ = what;
    if (listener_ >= 0) {
        ::close(listener_);
        if (socketInode_ != 0) ::unlinkat(folder_.Fd(), name_.c_str(), 0);
    }
    listener_ = -1;
    socketInode_ = 0;
    return Start::Failed;
}

BoardServer::Start BoardServer::Listen() {
    std::string folder;
    trust::SplitPath(path_, folder, name_);
    folder_ = trust::MakePrivateFolder(folder);
    if (!folder_.Good()) {
        return Fail(folder_.Problem() +
                    rt::Said(" (the board's folder must be yours and closed to others: remove it, "
                             "or set XDG_RUNTIME_DIR to a private folder of yours)",
                             " (la carpeta de la tarjeta debe ser suya y cerrada a los demás: "
                             "bórrela, o ponga en XDG_RUNTIME_DIR una carpeta privada suya)"));
    }
    if (beforeBind_) beforeBind_();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        return Fail(rt::Said("cannot make a socket: ", "no se puede crear un socket: ") +
                    Reason(errno));
    sockaddr_un address{};
    trust::SocketAddress(folder_.PathOf(name_), address);
    const auto bind = [&] {
        return ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    if (!bind()) {
        if (errno != EADDRINUSE)
            return Fail(rt::Said("cannot make the socket ", "no se puede crear el socket ") +
                        path_ + ": " + Reason(errno));
        struct stat st {};
        if (::fstatat(folder_.Fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(st.st_mode)) {
            return Fail(path_ + rt::Said(" is in the way and is not a socket",
                                         " estorba y no es un socket"));
        }
        long uid = -1;
        if (SomeoneListens(folder_, name_, uid) && uid == static_cast<long>(::geteuid())) {
            error_ = rt::Said("another trainer-panel already shares its board at ",
                              "otro trainer-panel ya comparte su tarjeta en ") +
                     path_;
            ::close(listener_);
            listener_ = -1;
            return Start::Taken;
        }
        // A socket that no one listens on is what a panel that ended without tidying up left;
        // one of another user's (left while the folder was open to others) is not ours to keep.
        ::unlinkat(folder_.Fd(), name_.c_str(), 0);
        if (!bind())
            return Fail(rt::Said("cannot make the socket ", "no se puede crear el socket ") +
                        path_ + ": " + Reason(errno));
    }
    struct stat st {};
    if (::fchmodat(folder_.Fd(), name_.c_str(), 0600, 0) != 0 ||
        ::fstatat(folder_.Fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::unlinkat(folder_.Fd(), name_.c_str(), 0);
        return Fail(rt::Said("cannot make the socket ", "no se puede hacer privado el socket ") +
                    path_ + rt::Said(" private: ", ": ") + Reason(error));
    }
    socketInode_ = st.st_ino;
    // The path must still lead to the folder the socket is in, or the user's programs would
    // look for the board elsewhere.
    if (!trust::StillNames(folder_, folder)) {
        return Fail(rt::Said("the folder ", "la carpeta ") + folder +
                    rt::Said(" was replaced while the board started (by another user?); the "
                             "socket is not offered there",
                             " fue cambiada mientras la tarjeta arrancaba (¿por otro usuario?); "
                             "el socket no se ofrece allí"));
    }
    if (::listen(listener_, MaxClients) != 0)
        return Fail(rt::Said("cannot listen on ", "no se puede escuchar en ") + path_ + ": " +
                    Reason(errno));
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        return Fail(rt::Said("cannot make an eventfd: ", "no se puede crear un eventfd: ") +
                    Reason(errno));
    sync_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sync_ < 0)
        return Fail(rt::Said("cannot make an eventfd: ", "no se puede crear un eventfd: ") +
                    Reason(errno));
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

void BoardServer::SetViewListener(std::function<void()> listener) {
    const std::lock_guard lock(viewMutex_);
    viewListener_ = std::move(listener);
}

void BoardServer::ViewChanged() {
    viewGeneration_.fetch_add(1, std::memory_order_release);
    if (viewListener_) viewListener_();
}

int BoardServer::CutOffStalled() {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (std::size_t i = 0; i < clients_.size();) {
        Client& c = clients_[i];
        if (c.in.empty()) {
            ++i;
            continue;
        }
        const auto deadline = c.partialSince + HalfMessageLimit;
        if (deadline <= now) {
            ++cutOff_;  // began a message and stopped
            Drop(i);
            continue;
        }
        next = std::min(next, deadline);
        ++i;
    }
    if (next == Clock::time_point::max()) return -1;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

// Sends a program that finds every place taken the names of those that hold them, and says the
// same on the panel's stderr once while the board stays full.
void BoardServer::Refuse(int fd) {
    // Each program once, in the order they came, with its number of connections past one.
    std::vector<std::pair<const Client*, int>> programs;
    for (const Client& c : clients_) {
        auto same = std::find_if(programs.begin(), programs.end(),
                                 [&](const auto& p) { return p.first->pid == c.pid; });
        if (same == programs.end()) {
            programs.emplace_back(&c, 1);
        } else {
            ++same->second;
        }
    }
    std::string holders;
    for (const auto& [c, connections] : programs) {
        if (!holders.empty()) holders += ", ";
        holders += "PID " + std::to_string(c->pid) + " (" + c->name;
        if (connections > 1) holders += ", " + std::to_string(connections) + " connections";
        holders += ")";
    }
    // Said before the program hears it, so the panel's line is out when the program tells.
    if (!toldFull_) {
        toldFull_ = true;
        std::fprintf(stderr,
                     "trainer-panel: the simulated board serves %d programs, the most it takes at "
                     "once, and turns others away; they are: %s\n",
                     MaxClients, holders.c_str());
        std::fflush(stderr);
    }
    std::string reply(1, static_cast<char>(protocol::Full));
    reply += holders + "\n";
    [[maybe_unused]] const ssize_t n =
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    ++cutOff_;
}

void BoardServer::Run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto SpinTime = std::chrono::microseconds(100);
    auto lastAnswer = Clock::now() - SpinTime;
    std::vector<pollfd> polled;
    for (;;) {
        const int stalled = CutOffStalled();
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
        const int ready = ::poll(polled.data(), polled.size(), busy ? 0 : stalled);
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
                if (clients_[at].lane) Drain(*clients_[at].lane);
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
        if (!sameUser) {
            ::close(fd);
            ++cutOff_;
            continue;
        }
        if (clients_.size() >= MaxClients) {
            Refuse(fd);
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
            ViewChanged();
        }
        if (!Flush(clients_.back())) Drop(clients_.size() - 1);
    }
}

void BoardServer::Drop(std::size_t index) {
    Client& c = clients_[index];
    // The program's last messages in its ring reach the board before it is let go.
    if (c.lane) EndLane(*c.lane);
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
    if (clients_.size() < MaxClients) toldFull_ = false;
    ViewChanged();
}

bool BoardServer::Flush(Client& c) {
    std::size_t sent = 0;
    while (sent < c.out.size()) {
        // The channel's memfd goes with its reply byte, in its place among the replies.
        const bool attaching = c.attach >= 0 && sent == c.attachAt;
        const std::size_t end = c.attach >= 0 && c.attachAt > sent ? c.attachAt : c.out.size();
        const ssize_t n = attaching ? sim::SendWithDescriptor(c.fd, c.out[sent], c.attach)
                                    : ::send(c.fd, c.out.data() + sent, end - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        if (attaching) c.attach = -1;  // the lane keeps its own
        sent += static_cast<std::size_t>(n);
    }
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(sent));
    if (c.attach >= 0) c.attachAt -= sent;
    return true;
}

void BoardServer::Heard(std::uint64_t serial, pid_t pid, const std::string& name,
                        std::uint64_t writes, bool wrote, std::uint16_t address,
                        std::uint8_t value) {
    const std::lock_guard lock(viewMutex_);
    const bool named = shownSerial_ == serial;
    if (!named) view_.wrote = false;  // another program is named now
    shownSerial_ = serial;
    view_.pid = pid;
    view_.name = name;
    view_.writes += writes;
    if (wrote) {
        view_.wrote = true;
        view_.address = address;
        view_.value = value;
    }
    if (!named) {
        ViewChanged();
    } else if (writes != 0 || wrote) {
        viewGeneration_.fetch_add(1, std::memory_order_release);  // the counts, no listener
    }
}

void BoardServer::OpenChannel(Client& c) {
    // One channel a connection.
    if (c.lane) {
        c.out.push_back(channel::NoChannel);
        return;
    }
    const int fd = ::memfd_create("trainer-board-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* memory = MAP_FAILED;
    if (fd >= 0 && ::ftruncate(fd, channel::ChannelBytes) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0)
        memory = ::mmap(nullptr, channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        if (fd >= 0) ::close(fd);
        c.out.push_back(channel::NoChannel);
        return;
    }
    auto lane = std::make_unique<Lane>();
    lane->fd = fd;
    lane->ring = new (memory) channel::Channel;
    channel::Initialise(*lane->ring);
    lane->pid = c.pid;
    lane->serial = c.serial;
    lane->name = c.name;
    if (!carrier_.Start()) {
        ::munmap(memory, channel::ChannelBytes);
        ::close(fd);
        c.out.push_back(channel::NoChannel);
        return;
    }
    carrier_.Add(*lane);
    c.attach = fd;
    c.attachAt = c.out.size();
    c.out.push_back(channel::ChannelType);
    c.lane = std::move(lane);
    ++channels_;
}

void BoardServer::Drain(Lane& lane) {
    carrier_.Drain(lane);
}

void BoardServer::EndLane(Lane& lane) {
    carrier_.Remove(lane);
    Drain(lane);
    channel::Close(*lane.ring);
    ::munmap(lane.ring, channel::ChannelBytes);
    ::close(lane.fd);
    lane.ring = nullptr;
    lane.fd = -1;
}

bool BoardServer::Serve(Client& c) {
    std::uint8_t buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    // The end of the stream: a message cut off by it is dropped whole.
    if (n == 0) return false;
    if (c.in.empty()) c.partialSince = std::chrono::steady_clock::now();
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
                           (type == protocol::InType && size == protocol::InSize) ||
                           (type == protocol::ChannelType && size == protocol::ChannelSize);
        if (!known) {
            good = false;
            break;
        }
        if (c.in.size() - at < protocol::HeaderSize + size) break;  // the rest comes later
        // What the program put in its ring before this message comes first. (Looked at only
        // with the ring's consumer stopped: its thread may be in the middle of a batch.)
        if (c.lane) Drain(*c.lane);
        const std::uint8_t* m = c.in.data() + at + protocol::HeaderSize;
        if (type == protocol::OutType) {
            const auto address = static_cast<std::uint16_t>(m[0] | (m[1] << 8));
            {
                const auto lock = board_.Lock();
                board_.OutHeld(address, m[2]);
                if (observer_) observer_(address, m[2], c.pid);
            }
            wrote = true;
            lastAddress = address;
            lastValue = m[2];
            ++writes;
        } else if (type == protocol::InType) {
            const auto address = static_cast<std::uint16_t>(m[0] | (m[1] << 8));
            c.out.push_back(board_.In(address));
            answered_ = true;
        } else {
            OpenChannel(c);
        }
        at += protocol::HeaderSize + size;
        c.spoke = true;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    // What is left is the start of the next message: its time runs from now.
    if (at > 0 && !c.in.empty()) c.partialSince = std::chrono::steady_clock::now();
    Heard(c.serial, c.pid, c.name, writes, wrote, lastAddress, lastValue);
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
