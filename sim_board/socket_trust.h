#pragma once
// Trust in the board's socket on both ends: it is the user's own, or nothing goes through it.
//
// The socket lies in a folder of its own. Both ends open that folder once, without following a
// symbolic link in its last part, check its owner and mode on the open descriptor, and then
// reach the socket through the descriptor (its /proc/self/fd path), never by walking the path
// again: a folder swapped for a link or for another user's folder between the check and the
// use is never the one used. The server makes the folder private (0700); a client sends
// nothing until the folder is the user's, writable by no one else, and the program listening
// on the socket (SO_PEERCRED) runs as the user.
//
// Header-only and free of the rest of the program, so that trainer-board-run and the fast library
// can use it.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rt/said.h"
#include "sim_board/board_protocol.h"

namespace sim::trust {

// "user nobody (uid 65534)", or "uid 65534" for a uid with no name; in the lines' language,
// as every problem here is.
inline std::string OwnerText(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        text = rt::Said("user ", "usuario ") + found->pw_name + " (" + text + ")";
    return text;
}

inline std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// An open folder, or why it is not to be trusted.
class Folder {
  public:
    Folder() = default;
    ~Folder() { Close(); }
    Folder(Folder&& other) noexcept : fd_(other.fd_), problem_(std::move(other.problem_)) {
        other.fd_ = -1;
    }
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            problem_ = std::move(other.problem_);
            other.fd_ = -1;
        }
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Good() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Problem() const { return problem_; }
    // Refused because there is no such folder (nothing has made it yet).
    bool Missing() const { return missing_; }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The path that reaches `name` inside this folder through its descriptor.
    std::string PathOf(const std::string& name) const {
        return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
    }

    static Folder Open(int fd) {
        Folder f;
        f.fd_ = fd;
        return f;
    }
    static Folder Refused(std::string problem, bool missing = false) {
        Folder f;
        f.problem_ = std::move(problem);
        f.missing_ = missing;
        return f;
    }

  private:
    int fd_ = -1;
    std::string problem_;
    bool missing_ = false;
};

inline std::string NotAFolder() {
    return rt::Said(" is not a folder", " no es una carpeta");
}

// Opens the folder without following a link in its last part; the problem says why not.
inline Folder OpenFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Folder::Open(fd);
    const int error = errno;
    struct stat st {};
    if (error == ELOOP ||
        (error == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        return Folder::Refused(folder + rt::Said(" is a symbolic link, not a folder of this "
                                                 "user's own",
                                                 " es un enlace simbólico, no una carpeta propia "
                                                 "de este usuario"));
    if (error == ENOTDIR) return Folder::Refused(folder + NotAFolder());
    if (error == ENOENT)
        return Folder::Refused(rt::Said("there is no folder ", "no existe la carpeta ") + folder,
                               true);
    return Folder::Refused(rt::Said("cannot open the folder ", "no se puede abrir la carpeta ") +
                           folder + ": " + std::strerror(error));
}

// Whether an entry of a folder of the user's is the user's own: no link, the user's, a
// folder writable by no one else, a file that no other name leads to (another user may have
// linked a file of the user's there while the folder was open to him).
inline bool OwnEntry(const struct stat& st) {
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (S_ISDIR(st.st_mode)) return (st.st_mode & 022) == 0;
    return st.st_nlink == 1;
}

// Removes `name` from the folder `dir` and, when it is a folder, all that it holds, following
// no link on the way. False when something stays.
inline bool RemoveEntry(int dir, const char* name, int depth = 0) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR || depth > 32) return false;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    DIR* d = ::fdopendir(sub);
    if (d == nullptr) {
        ::close(sub);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    bool all = true;
    for (const std::string& n : names) all = RemoveEntry(::dirfd(d), n.c_str(), depth + 1) && all;
    ::closedir(d);
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && all;
}

// Empties a folder of the user's of every entry that is not the user's own (OwnEntry), as
// another user may have left while it was open to others: his sockets, links and files.
// Nothing of it must be kept and then followed or believed. An entry that cannot be removed
// (another user's folder holding folders of his) is renamed to a name that nothing here ever
// uses, beyond his reach now. Empty when done, else why not.
inline std::string EmptyOfOthers(int fd, const std::string& folder) {
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string cannotRead = rt::Said("cannot read ", "no se puede leer ");
    if (copy < 0) return cannotRead + folder + ": " + std::strerror(errno);
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return cannotRead + folder + ": " + std::strerror(errno);
    }
    std::vector<std::string> foreign;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && OwnEntry(st)) continue;
        foreign.emplace_back(e->d_name);
    }
    ::closedir(d);
    int strays = 0;
    for (const std::string& name : foreign) {
        if (RemoveEntry(fd, name.c_str())) continue;
        const std::string aside =
            ".stray-" + std::to_string(::getpid()) + "-" + std::to_string(++strays);
        if (name.rfind(".stray-", 0) != 0 && ::renameat(fd, name.c_str(), fd, aside.c_str()) != 0) {
            return rt::Said("cannot remove ", "no se puede borrar ") + folder + "/" + name +
                   rt::Said(", left there by another user: ", ", dejado allí por otro usuario: ") +
                   std::strerror(errno);
        }
    }
    return {};
}

// Which way a folder fails the trust check, on its descriptor; empty when it passes. With
// mayTighten, a folder of the user's open to others is made private instead, and emptied of
// what is not the user's own.
inline std::string CheckFolder(int fd, const std::string& folder, bool mayTighten) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return rt::Said("cannot look at ", "no se puede examinar ") + folder + ": " +
               std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return folder + NotAFolder();
    if (st.st_uid != ::geteuid()) {
        return folder + rt::Said(" belongs to ", " pertenece a ") + OwnerText(st.st_uid) +
               rt::Said(", not to this user (", ", no a este usuario (") + OwnerText(::geteuid()) +
               ")";
    }
    if (mayTighten) {
        if ((st.st_mode & 077) == 0) return {};
        if (::fchmod(fd, 0700) != 0) {
            return rt::Said("cannot make ", "no se puede hacer privada ") + folder +
                   rt::Said(" private: ", ": ") + std::strerror(errno);
        }
        return EmptyOfOthers(fd, folder);
    }
    if ((st.st_mode & 022) != 0) {
        return folder + " (" + OwnerText(st.st_uid) +
               rt::Said(") may be written by other users (mode ",
                        ") puede ser escrita por otros usuarios (modo ") +
               ModeText(st.st_mode) + ")";
    }
    return {};
}

// The server's folder: made 0700 if missing, opened without following a link, this user's, and
// made private if it was open to others.
inline Folder MakePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Folder::Refused(
            rt::Said("cannot make the folder ", "no se puede crear la carpeta ") + folder + ": " +
            std::strerror(errno));
    Folder f = OpenFolder(folder);
    if (!f.Good()) return f;
    std::string problem = CheckFolder(f.Fd(), folder, true);
    if (!problem.empty()) return Folder::Refused(std::move(problem));
    return f;
}

// Whether the path still names the folder held open (nobody swapped it meanwhile).
inline bool StillNames(const Folder& f, const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now {};
    struct stat held {};
    const bool same = ::fstat(fd, &now) == 0 && ::fstat(f.Fd(), &held) == 0 &&
                      now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    ::close(fd);
    return same;
}

// A Unix socket address; false when the path does not fit.
inline bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The uid of the program at the other end of a connected socket, or -1.
inline long PeerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return -1;
    return static_cast<long>(peer.uid);
}

// The folder part and the name part of a socket path ("/run/user/1000/trainer-panel",
// "board").
inline void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// A client's connection to the board, or the one line that says why there is none.
struct Connection {
    int fd = -1;
    std::string problem;  // a whole sentence, fix included; empty when connected
};

// Connects a program to the board at path (the default one when empty) when every check holds,
// and waits up to timeoutMs for the board's welcome. Nothing is sent to the socket.
inline Connection ConnectToBoard(std::string path = {}, int timeoutMs = 3000) {
    if (path.empty()) path = protocol::DefaultSocketPath();
    const std::string startIt = rt::Said("start trainer-panel or trainer-panel --board-only",
                                         "inicie trainer-panel o trainer-panel --board-only");
    const std::string noBoard = rt::Said("no simulated board at ", "no hay tarjeta simulada en ");
    const std::string nothingSent =
        rt::Said(": nothing is sent to a board there", ": no se envía nada a una tarjeta allí");
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    Connection result;
    Folder f = OpenFolder(folder);
    if (!f.Good()) {
        result.problem = f.Missing() ? noBoard + path + ": " + startIt : f.Problem() + nothingSent;
        return result;
    }
    std::string problem = CheckFolder(f.Fd(), folder, false);
    if (!problem.empty()) {
        result.problem =
            problem + nothingSent +
            rt::Said(
                " (the folder must be yours and closed to others: remove it, or set "
                "XDG_RUNTIME_DIR to a private folder of yours, and start trainer-panel "
                "again)",
                " (la carpeta debe ser suya y cerrada a los demás: bórrela, o fije "
                "XDG_RUNTIME_DIR a una carpeta privada suya, e inicie trainer-panel de "
                "nuevo)");
        return result;
    }
    sockaddr_un address{};
    SocketAddress(f.PathOf(name), address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.problem = rt::Said("cannot make a socket: ", "no se puede crear un socket: ") +
                         std::strerror(errno);
        return result;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        result.problem = noBoard + path + ": " + startIt;
        return result;
    }
    const long uid = PeerUid(fd);
    if (uid != static_cast<long>(::geteuid())) {
        ::close(fd);
        result.problem = rt::Said("the board at ", "la tarjeta en ") + path +
                         rt::Said(" is served by ", " la sirve ") +
                         (uid < 0 ? rt::Said("an unknown user", "un usuario desconocido")
                                  : OwnerText(static_cast<uid_t>(uid))) +
                         rt::Said(", not by this user: nothing is sent to it",
                                  ", no este usuario: no se le envía nada");
        return result;
    }
    // The board greets the programs it takes; one it cannot take hears why (the programs that
    // hold its places), and one it refuses sees the stream end.
    pollfd p{fd, POLLIN, 0};
    std::uint8_t first = 0;
    if (::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, &first, 1, 0) == 1 &&
        first == protocol::Welcome) {
        result.fd = fd;
        return result;
    }
    if (first == protocol::Full) {
        char text[1024];
        std::size_t got = 0;
        while (got + 1 < sizeof text && ::poll(&p, 1, timeoutMs) == 1) {
            const ssize_t n = ::recv(fd, text + got, sizeof text - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        std::string holders(text, got);
        holders = holders.substr(0, holders.find('\n'));
        result.problem = rt::Said("the simulated board at ", "la tarjeta simulada en ") + path +
                         rt::Said(" already serves ", " ya sirve a ") +
                         std::to_string(protocol::MaxPrograms) +
                         rt::Said(" programs, the most it takes at once",
                                  " programas, los más que admite a la vez") +
                         (holders.empty() ? std::string() : ": " + holders) +
                         rt::Said("; end one of them and start this program again",
                                  "; termine uno de ellos e inicie este programa de nuevo");
    } else {
        result.problem = rt::Said("the simulated board at ", "la tarjeta simulada en ") + path +
                         rt::Said(" refused this program: ", " rechazó este programa: ") + startIt;
    }
    ::close(fd);
    return result;
}

}  // namespace sim::trust
