// The system-call server's paths: the port nodes' and /proc/sys/dev/parport's stat and
// extended attributes, the opening of the tree's files, and a path as the process means it
// (supervisor/syscall_server.h).

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "port/registers.h"
#include "ppdev_model/proc_parport.h"
#include "sim_board/board_protocol.h"
#include "supervisor/remote_memory.h"
#include "supervisor/syscall_reply.h"
#include "supervisor/syscall_server.h"

namespace supervisor {
namespace reply {

// Compares text only, so the path must have been through Absolute() first: "/dev//parport0" would
// give -1 here.
int Device(const std::string& path) {
    if (path == "/dev/port") return -2;
    constexpr const char prefix[] = "/dev/parport";
    if (path.compare(0, sizeof prefix - 1, prefix) != 0) return -1;
    std::size_t i = sizeof prefix - 1;
    if (i >= path.size()) return -1;
    int number = 0;
    for (; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return -1;
        number = number * 10 + (path[i] - '0');
        // Keeps a long row of digits from overflowing the int. 1000 is still past the end of
        // port::Bases, so such a number ends as -3: "99999" goes 9, 99, 999, 1000, 1000.
        if (number > 1000) number = 1000;
    }
    return number < static_cast<int>(std::size(port::Bases)) ? number : -3;
}

std::string Link(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The base comes from the caller's own /proc links, not from the server's folder. With /dev as
// that folder, "../dev/./parport0" becomes "/dev/../dev/./parport0" and then "/dev/parport0".
std::string Absolute(pid_t tid, int dir, const std::string& path) {
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        const std::string base = Link("/proc/" + std::to_string(tid) +
                                      (dir == AT_FDCWD ? "/cwd" : "/fd/" + std::to_string(dir)));
        // The link could not be read. Device() takes the empty result as -1, none of ours.
        if (base.empty()) return {};
        whole = base + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // After a trailing slash start equals the size, and substr gives one last empty part, which is
    // dropped.
    while (start <= whole.size()) {
        std::size_t slash = whole.find('/', start);
        if (slash == std::string::npos) slash = whole.size();
        const std::string part = whole.substr(start, slash - start);
        if (part == "..") {
            // At the root ".." stays at the root, as in the kernel.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

}  // namespace reply

using namespace reply;

void SyscallServer::Describe(const OpenFile& f, struct stat& st) const {
    ::fstat(f.own, &st);
    // The memfd behind /dev/port holds 65536 bytes, which must not show as the size of a device
    // node.
    st.st_size = 0;
    st.st_blocks = 0;
    if (f.device >= 0) {
        ppdev_model::ParportStat(f.device, st);
    } else {
        ppdev_model::DevPortStat(st);
    }
}

// Returns true when r is still to be sent, and false when the placed descriptor has answered the
// call or the call has gone. Open() sends every path here that Device() calls -1, so paths outside
// the tree are handed to the kernel at the first test.
bool SyscallServer::OpenProc(const seccomp_notif& n, seccomp_notif_resp& r,
                             const std::string& absolute, std::uint64_t flags) {
    const char* below = ppdev_model::BelowProcParport(absolute.c_str());
    if (below == nullptr || !link_.Ready()) {
        Continue(r);
        return true;
    }
    const int own = folder_.OpenMirrored(below, static_cast<int>(flags));
    if (own == SocketFolder::NoMirror) {
        Continue(r);
        return true;
    }
    if (own < 0) {
        Fail(r, -own);
        return true;
    }
    seccomp_notif_addfd add{};
    add.id = n.id;
    add.srcfd = static_cast<std::uint32_t>(own);
    // own is close-on-exec in the server whatever was asked, so the program's wish is passed on
    // separately.
    add.newfd_flags = (flags & O_CLOEXEC) ? O_CLOEXEC : 0;
    // Places the descriptor and answers the call in one step; a second answer for the same id must
    // not follow.
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    const int rc = AddDescriptor(listener_, add);
    // Saved before close can change it. ENOENT below means that the notification has gone, so
    // nobody is left to answer.
    const int error = errno;
    ::close(own);
    if (rc >= 0 || error == ENOENT) return false;
    Fail(r, EMFILE);
    return true;
}

// The port nodes carry no extended attributes (ls -l asks for them): none to list, and every
// name has no value.
bool SyscallServer::Attributes(const seccomp_notif& n, seccomp_notif_resp& r,
                               std::uint64_t pathAddress) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    char path[4096];
    if (pathAddress == 0 || !ReadRemoteString(tid, pathAddress, path, sizeof path)) {
        Continue(r);
        return true;
    }
    // These calls take no directory descriptor, so a relative path starts from the caller's
    // current folder.
    const int device = Device(Absolute(tid, AT_FDCWD, path));
    if (device == -1 || device == -3 || !link_.Ready()) {
        Continue(r);
        return true;
    }
    // A list of length 0 is a success, while asking for one name's value fails with ENODATA.
    const bool list = n.data.nr == SYS_listxattr || n.data.nr == SYS_llistxattr;
    if (list) {
        Succeed(r, 0);
    } else {
        Fail(r, ENODATA);
    }
    return true;
}

// Fills one struct stat from an open port file, the mirror or a made-up node, and turns it into a
// statx only at the end. Returns false only when the call has gone; otherwise r holds the answer
// or leaves the call to the kernel.
bool SyscallServer::Stat(const seccomp_notif& n, seccomp_notif_resp& r, int dir,
                         std::uint64_t pathAddress, std::uint64_t out, int flags, bool extended) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    char path[4096];
    if (pathAddress == 0 || !ReadRemoteString(tid, pathAddress, path, sizeof path)) {
        Continue(r);
        return true;
    }
    // A thread's number can be used again after it ends. An id still valid after the read shows
    // that the path came from the waiting caller's memory.
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &n.id) != 0) return false;
    struct stat st {};
    if (path[0] == '\0') {
        // With AT_EMPTY_PATH an empty path means the descriptor dir itself. Without the flag, or
        // when dir is no port file, the kernel answers.
        OpenFile* f = (flags & AT_EMPTY_PATH) ? Find(tid, dir) : nullptr;
        if (f == nullptr) {
            Continue(r);
            return true;
        }
        Describe(*f, st);
    } else {
        const std::string absolute = Absolute(tid, dir, path);
        const int device = Device(absolute);
        const char* below = ppdev_model::BelowProcParport(absolute.c_str());
        // Comes before the -3 test, so while the board is not ready even a parport number that
        // does not exist is left to the kernel.
        if ((device == -1 && below == nullptr) || !link_.Ready()) {
            Continue(r);
            return true;
        }
        if (device == -3) {
            Fail(r, ENOENT);
            return true;
        }
        // below is not null here: the test above has already sent off a path that is neither a
        // node nor in the tree.
        if (device == -1) {
            // The tree holds no links: stat and lstat see the same.
            const int rc = folder_.StatMirrored(below, st);
            if (rc == SocketFolder::NoMirror) {
                Continue(r);
                return true;
            }
            if (rc != 0) {
                Fail(r, -rc);
                return true;
            }
        } else {
            // The node's other facts (the device folder's file system, its times) as /dev/null
            // has them, with an inode of its own for each node.
            ::stat("/dev/null", &st);
            // The 3 keeps the sum above the base for /dev/port's -2: it gets 0x7270001, and
            // parports 0 to 2 get 0x7270003 to 0x7270005.
            st.st_ino = static_cast<ino_t>(0x7270000 + device + 3);
            st.st_nlink = 1;
            st.st_blksize = 4096;
            if (device >= 0) {
                ppdev_model::ParportStat(device, st);
            } else {
                ppdev_model::DevPortStat(st);
            }
        }
    }
    bool written = false;
    if (extended) {
        struct statx x {};
        // Tells the program which fields hold facts, whatever mask it asked for. The creation time
        // is not among them and stays zero.
        x.stx_mask = STATX_BASIC_STATS;
        x.stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
        x.stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
        x.stx_uid = st.st_uid;
        x.stx_gid = st.st_gid;
        x.stx_mode = static_cast<std::uint16_t>(st.st_mode);
        x.stx_ino = st.st_ino;
        x.stx_size = static_cast<std::uint64_t>(st.st_size);
        x.stx_blocks = static_cast<std::uint64_t>(st.st_blocks);
        x.stx_atime = {st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0};
        x.stx_mtime = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
        x.stx_ctime = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec), 0};
        // statx carries major and minor numbers apart, where struct stat packs them into one
        // value.
        x.stx_rdev_major = major(st.st_rdev);
        x.stx_rdev_minor = minor(st.st_rdev);
        x.stx_dev_major = major(st.st_dev);
        x.stx_dev_minor = minor(st.st_dev);
        written = WriteRemote(tid, out, &x, sizeof x);
    } else {
        // Can go out as it stands: on x86-64, the only calls served, the C library's struct stat
        // has the kernel's layout.
        written = WriteRemote(tid, out, &st, sizeof st);
    }
    if (written) {
        Succeed(r, 0);
    } else {
        Fail(r, EFAULT);
    }
    return true;
}

}  // namespace supervisor
