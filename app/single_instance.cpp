#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/end_files.h"
#include "sim_board/board_protocol.h"
#include "sim_board/socket_trust.h"

namespace app {
namespace {

constexpr char FrontRequest = 'F';
constexpr char FrontDone = 'K';

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A display's name as part of a file name: what is not a letter, digit, '.', ':' or '-' is '_'.
std::string FileNamePart(const std::string& display) {
    std::string part;
    for (const char c : display.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
        part += plain ? c : '_';
    }
    return part;
}

// Waits up to ms for the descriptor to be ready for events; false on time-out or error.
bool Ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 && (p.revents & events) != 0;
    }
}

}  // namespace

std::string InstanceSocketPath() {
    const std::string platform = Env("QT_QPA_PLATFORM");
    std::string key;
    if (platform.rfind("wayland", 0) == 0) {
        key = "wayland-" +
              (Env("WAYLAND_DISPLAY").empty() ? std::string("wayland-0") : Env("WAYLAND_DISPLAY"));
    } else if (!platform.empty() && platform.rfind("xcb", 0) != 0) {
        return {};  // offscreen, minimal, vnc...: no display of the user's
    } else if (!Env("DISPLAY").empty()) {
        key = "x11-" + Env("DISPLAY");
    } else if (!Env("WAYLAND_DISPLAY").empty()) {
        key = "wayland-" + Env("WAYLAND_DISPLAY");
    } else {
        return {};
    }
    return sim::protocol::SocketFolder() + "/panel-" + FileNamePart(key);
}

bool AskToComeToFront(const std::string& path, int timeoutMs) {
    std::string folder;
    std::string name;
    sim::trust::SplitPath(path, folder, name);
    // Only a folder of the user's own, closed to others, and a panel of the same user.
    sim::trust::Folder f = sim::trust::OpenFolder(folder);
    if (!f.Good() || !sim::trust::CheckFolder(f.Fd(), folder, false).empty()) return false;
    sockaddr_un address{};
    if (!sim::trust::SocketAddress(f.PathOf(name), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        sim::trust::PeerUid(fd) == static_cast<long>(::geteuid()) &&
        ::send(fd, &FrontRequest, 1, MSG_NOSIGNAL) == 1 && Ready(fd, POLLIN, timeoutMs)) {
        char reply = 0;
        answered = ::recv(fd, &reply, 1, 0) == 1 && reply == FrontDone;
    }
    ::close(fd);
    return answered;
}

std::string BroughtToFrontLine(ui::Language language) {
    if (language == ui::Language::English)
        return "trainer-panel: a panel is already open on this display; it has been brought to "
               "the front (--new-instance opens another)";
    return "trainer-panel: ya hay un panel abierto en esta pantalla; se lo ha traído al frente "
           "(--new-instance abre otro)";
}

SingleInstance::SingleInstance(std::string path)
    : path_(std::move(path)), lockPath_(path_ + ".lock") {}

SingleInstance::~SingleInstance() {
    notifier_.reset();
    if (listener_ >= 0) {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
        ::close(listener_);
    }
    if (lock_ >= 0) ::close(lock_);
}

SingleInstance::Claim SingleInstance::Take() {
    std::string folder;
    std::string name;
    sim::trust::SplitPath(path_, folder, name);
    const sim::trust::Folder f = sim::trust::MakePrivateFolder(folder);
    if (!f.Good()) return Claim::Failed;
    // The lock is held for the panel's whole life and goes with the process however it ends;
    // whoever holds it is the display's panel.
    lock_ =
        ::openat(f.Fd(), (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) return Claim::Failed;
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_);
        lock_ = -1;
        return errno == EWOULDBLOCK ? Claim::Running : Claim::Failed;
    }
    // A socket left by a panel that ended without tidying up goes: nobody holds the lock.
    ::unlinkat(f.Fd(), name.c_str(), 0);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    struct stat st {};
    if (listener_ < 0 || !sim::trust::SocketAddress(f.PathOf(name), address) ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(f.Fd(), name.c_str(), 0600, 0) != 0 ||
        ::fstatat(f.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(listener_, 4) != 0) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return Claim::Failed;
    }
    inode_ = st.st_ino;
    RemoveAtEnd(path_);
    return Claim::First;
}

void SingleInstance::Serve(std::function<void()> front) {
    if (listener_ < 0) return;
    front_ = std::move(front);
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

// Each connection of the user's carries one request byte, which comes with the connection or
// at once after it: it is waited for a moment only, so that a peer that sends nothing cannot
// hold the windows up.
void SingleInstance::Accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        char request = 0;
        if (sim::trust::PeerUid(fd) == static_cast<long>(::geteuid()) && Ready(fd, POLLIN, 200) &&
            ::recv(fd, &request, 1, 0) == 1 && request == FrontRequest) {
            [[maybe_unused]] const ssize_t n = ::send(fd, &FrontDone, 1, MSG_NOSIGNAL);
            if (front_) front_();
        }
        ::close(fd);
    }
}

}  // namespace app
