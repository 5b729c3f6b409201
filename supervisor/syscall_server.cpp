#include "supervisor/syscall_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/ioctl.h>
#include <linux/kcmp.h>
#include <linux/openat2.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "port/registers.h"
#include "ppdev_model/proc_parport.h"
#include "sim_board/board_protocol.h"
#include "supervisor/agent_calls.h"
#include "supervisor/remote_memory.h"

namespace supervisor {
namespace {

// ---- the filter ----

constexpr std::uint32_t Notify = SECCOMP_RET_USER_NOTIF;
constexpr std::uint32_t Allow = SECCOMP_RET_ALLOW;

constexpr std::uint32_t ArgLow(int n) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n);
}

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
    return BPF_STMT(code, k);
}
sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(code, k, yes, no);
}

std::vector<sock_filter> FilterProgram() {
    std::vector<sock_filter> p;
    // Only x86-64 system calls are served: a 32-bit one (int 0x80) is refused with a line, and
    // an x32 one fails, so that neither reaches the real ports past the filter.
    p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    p.push_back(Statement(BPF_RET | BPF_K, Notify));
    p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    p.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    agent::AddFilterRules(p);  // the calls followed for the agent's sake
    for (const long nr :
         {SYS_open, SYS_openat, SYS_openat2, SYS_ioperm, SYS_iopl, SYS_stat, SYS_lstat,
          SYS_newfstatat, SYS_statx, SYS_getxattr, SYS_lgetxattr, SYS_listxattr, SYS_llistxattr}) {
        p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        p.push_back(Statement(BPF_RET | BPF_K, Notify));
    }
    // ioctl: every ppdev request, whatever the descriptor, and anything on an emulated one.
    p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 9));
    p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgLow(1)));
    p.push_back(Statement(BPF_ALU | BPF_RSH | BPF_K, 8));
    p.push_back(Statement(BPF_ALU | BPF_AND | BPF_K, 0xFF));
    p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, PP_IOCTL, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, Notify));
    p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgLow(0)));
    p.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, EmulatedLow, 0, 1));
    p.push_back(Statement(BPF_RET | BPF_K, Notify));
    p.push_back(Statement(BPF_RET | BPF_K, Allow));
    // Calls on a descriptor: from EmulatedLow up only.
    for (const long nr : {SYS_read, SYS_write, SYS_pread64, SYS_pwrite64, SYS_lseek, SYS_fstat}) {
        p.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4));
        p.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgLow(0)));
        p.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, EmulatedLow, 0, 1));
        p.push_back(Statement(BPF_RET | BPF_K, Notify));
        p.push_back(Statement(BPF_RET | BPF_K, Allow));
    }
    p.push_back(Statement(BPF_RET | BPF_K, Allow));
    return p;
}

// ---- paths ----

// Which emulated device a path names: 0-2 a parport, -1 none of ours, -2 /dev/port, -3 a
// parport that does not exist.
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
        if (number > 1000) number = 1000;
    }
    return number < static_cast<int>(std::size(port::Bases)) ? number : -3;
}

std::string Link(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The path as the process means it: relative ones from its folder or the directory descriptor,
// with "." and ".." and doubled slashes taken out (without following links).
std::string Absolute(pid_t tid, int dir, const std::string& path) {
    std::string whole = path;
    if (path.empty() || path[0] != '/') {
        const std::string base = Link("/proc/" + std::to_string(tid) +
                                      (dir == AT_FDCWD ? "/cwd" : "/fd/" + std::to_string(dir)));
        if (base.empty()) return {};
        whole = base + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t slash = whole.find('/', start);
        if (slash == std::string::npos) slash = whole.size();
        const std::string part = whole.substr(start, slash - start);
        if (part == "..") {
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

void Fail(seccomp_notif_resp& r, int error) {
    r.val = 0;
    r.error = -error;
}
void Succeed(seccomp_notif_resp& r, long value) {
    r.val = value;
    r.error = 0;
}
void Continue(seccomp_notif_resp& r) {
    r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
}

// A free descriptor from EmulatedLow up within the process's limit; -1 where the limit is lower.
int FreeHighDescriptor(pid_t tid) {
    rlimit limit{};
    if (::prlimit(tid, RLIMIT_NOFILE, nullptr, &limit) != 0) return -1;
    const std::string folder = "/proc/" + std::to_string(tid) + "/fd/";
    for (rlim_t fd = EmulatedLow; fd < limit.rlim_cur && fd < 65536; ++fd) {
        struct stat st {};
        if (::lstat((folder + std::to_string(fd)).c_str(), &st) != 0 && errno == ENOENT)
            return static_cast<int>(fd);
    }
    return -1;
}

constexpr const char MemfdPrefix[] = "/memfd:trainer-port";

// The longest read or write carried out at once; the program sees a short count beyond it.
constexpr std::size_t LongestTransfer = 65536;

}  // namespace

int InstallSyscallFilter() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    std::vector<sock_filter> program = FilterProgram();
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
}

SyscallServer::SyscallServer(int listener, BoardLink& link, Tracees& tracees, pid_t tracer)
    : listener_(listener), link_(link), tracees_(tracees), tracer_(tracer) {
    for (std::size_t i = 0; i < std::size(ports_); ++i) {
        ports_[i].base = static_cast<std::uint16_t>(port::Bases[i]);
        ports_[i].registry = &registry_;
    }
}

void SyscallServer::Describe(const OpenFile& f, struct stat& st) const {
    ::fstat(f.own, &st);
    st.st_size = 0;
    st.st_blocks = 0;
    if (f.device >= 0) {
        ppdev_model::ParportStat(f.device, st);
    } else {
        ppdev_model::DevPortStat(st);
    }
}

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
    add.newfd_flags = (flags & O_CLOEXEC) ? O_CLOEXEC : 0;
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    const int rc = ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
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
    const int device = Device(Absolute(tid, AT_FDCWD, path));
    if (device == -1 || device == -3 || !link_.Ready()) {
        Continue(r);
        return true;
    }
    const bool list = n.data.nr == SYS_listxattr || n.data.nr == SYS_llistxattr;
    if (list) {
        Succeed(r, 0);
    } else {
        Fail(r, ENODATA);
    }
    return true;
}

bool SyscallServer::Stat(const seccomp_notif& n, seccomp_notif_resp& r, int dir,
                         std::uint64_t pathAddress, std::uint64_t out, int flags, bool extended) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    char path[4096];
    if (pathAddress == 0 || !ReadRemoteString(tid, pathAddress, path, sizeof path)) {
        Continue(r);
        return true;
    }
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &n.id) != 0) return false;
    struct stat st {};
    if (path[0] == '\0') {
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
        if ((device == -1 && below == nullptr) || !link_.Ready()) {
            Continue(r);
            return true;
        }
        if (device == -3) {
            Fail(r, ENOENT);
            return true;
        }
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
        x.stx_rdev_major = major(st.st_rdev);
        x.stx_rdev_minor = minor(st.st_rdev);
        x.stx_dev_major = major(st.st_dev);
        x.stx_dev_minor = minor(st.st_dev);
        written = WriteRemote(tid, out, &x, sizeof x);
    } else {
        written = WriteRemote(tid, out, &st, sizeof st);
    }
    if (written) {
        Succeed(r, 0);
    } else {
        Fail(r, EFAULT);
    }
    return true;
}

void SyscallServer::Run() {
    thread_ = ::pthread_self();
    running_ = true;
    for (;;) {
        if (sweepWanted_.exchange(false)) Sweep();
        AnswerTrapped();
        seccomp_notif n{};
        if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        seccomp_notif_resp r{};
        r.id = n.id;
        if (Handle(n, r)) ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
    }
}

long SyscallServer::ServeTrapped(pid_t tid, long nr, const std::uint64_t (&args)[6]) {
    std::unique_lock lock(trappedMutex_);
    trapped_ = seccomp_notif{};
    trapped_.pid = static_cast<std::uint32_t>(tid);
    trapped_.data.nr = static_cast<int>(nr);
    trapped_.data.arch = AUDIT_ARCH_X86_64;
    for (int i = 0; i < 6; ++i) trapped_.data.args[i] = args[i];
    trappedAsked_ = true;
    trappedDone_ = false;
    // The server's thread may be just about to wait for a notification when the signal comes:
    // ask again until it answers.
    while (!trappedDone_) {
        if (running_) ::pthread_kill(thread_, WakeSignal);
        trappedAnswered_.wait_for(lock, std::chrono::milliseconds(10));
    }
    trappedAsked_ = false;
    return trappedResult_;
}

void SyscallServer::AnswerTrapped() {
    const std::lock_guard lock(trappedMutex_);
    if (!trappedAsked_ || trappedDone_) return;
    seccomp_notif_resp r{};
    // Nothing else can answer it: no notification stands behind it.
    if (!Handle(trapped_, r)) {
        trappedResult_ = -ENODEV;
    } else if (r.flags & SECCOMP_USER_NOTIF_FLAG_CONTINUE) {
        // Not a port file: the kernel's answer to a ppdev request on another descriptor.
        const std::string path = "/proc/" + std::to_string(trapped_.pid) + "/fd/" +
                                 std::to_string(static_cast<int>(trapped_.data.args[0]));
        struct stat st {};
        trappedResult_ = ::lstat(path.c_str(), &st) == 0 ? -ENOTTY : -EBADF;
    } else {
        trappedResult_ = r.error != 0 ? r.error : r.val;
    }
    trappedDone_ = true;
    trappedAnswered_.notify_all();
}

void SyscallServer::ProcessEnded() {
    if (!running_ || fileCount_ == 0) return;
    sweepWanted_ = true;
    ::pthread_kill(thread_, WakeSignal);
}

SyscallServer::OpenFile* SyscallServer::Find(pid_t tid, int fd) {
    if (files_.empty() || fd < 0) return nullptr;
    // The same open file as the server's own descriptor of it: the one found last, mostly.
    auto last = found_.find({tid, fd});
    if (last != found_.end()) {
        auto it = files_.find(last->second);
        if (it != files_.end() &&
            ::syscall(SYS_kcmp, tid, ::getpid(), KCMP_FILE, fd, it->second.own) == 0)
            return &it->second;
        found_.erase(last);
    }
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    auto it = files_.find({st.st_dev, st.st_ino});
    if (it == files_.end()) return nullptr;
    if (found_.size() > 4096) found_.clear();
    found_[{tid, fd}] = it->first;
    return &it->second;
}

namespace {

// Whether a thread is traced now (by the supervisor: it is the only tracer a program here has).
bool Traced(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    }
    std::fclose(f);
    return tracer != 0;
}

}  // namespace

void SyscallServer::BesideTracer(pid_t tid) {
    // A thread that the agent serves in its own process is not traced: it keeps every processor.
    if (!Traced(tid)) return;
    if (tracerCpu_ < 0) {
        // This thread has just been woken on the processor of the thread it serves.
        tracerCpu_ = ::sched_getcpu();
        if (tracerCpu_ < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(tracerCpu_, &one);
        ::sched_setaffinity(tracer_, sizeof one, &one);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(tracerCpu_, &one);
    ::sched_setaffinity(tid, sizeof one, &one);
}

void SyscallServer::Sweep() {
    if (files_.empty()) return;
    std::set<Key> held;
    for (const pid_t tid : tracees_.Threads()) {
        const std::string folder = "/proc/" + std::to_string(tid) + "/fd/";
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string path = folder + e->d_name;
            const std::string link = Link(path);
            if (link.rfind(MemfdPrefix, 0) != 0 && link.rfind("pipe:[", 0) != 0) continue;
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) held.insert({st.st_dev, st.st_ino});
        }
        ::closedir(d);
    }
    for (auto it = files_.begin(); it != files_.end();) {
        if (held.count(it->first) != 0) {
            ++it;
            continue;
        }
        if (it->second.file) it->second.file->Close();
        Unpublish(it->second);
        ::close(it->second.own);
        if (it->second.writer >= 0) ::close(it->second.writer);
        it = files_.erase(it);
    }
    fileCount_ = files_.size();
}

bool SyscallServer::Handle(const seccomp_notif& n, seccomp_notif_resp& r) {
    const auto& a = n.data.args;
    const pid_t tid = static_cast<pid_t>(n.pid);
    if (first_ && n.data.arch == AUDIT_ARCH_X86_64) {
        const First look = first_(n, r);
        if (look != First::Pass) return look == First::Send;
    }
    if (n.data.arch != AUDIT_ARCH_X86_64) {
        if (!toldOf32BitCalls_) {
            toldOf32BitCalls_ = true;
            std::fprintf(stderr,
                         "trainer-board-run: process %d made a 32-bit system call (int 0x80); "
                         "only 64-bit ones are served, the others fail with ENOSYS\n",
                         static_cast<int>(tid));
        }
        Fail(r, ENOSYS);
        return true;
    }
    switch (n.data.nr) {
        case SYS_open:
            return Open(n, r, AT_FDCWD, a[0], a[1]);
        case SYS_openat:
            return Open(n, r, static_cast<int>(a[0]), a[1], a[2]);
        case SYS_openat2: {
            open_how how{};
            if (a[2] < sizeof how.flags || !ReadRemote(tid, a[1], &how.flags, sizeof how.flags)) {
                Continue(r);  // the kernel gives the error
                return true;
            }
            return Open(n, r, static_cast<int>(a[0]), a[1], how.flags);
        }
        case SYS_ioperm: {
            const std::uint64_t from = a[0];
            const std::uint64_t count = a[1];
            if (from + count <= from || from + count > 65536) {
                Fail(r, EINVAL);
            } else if (static_cast<int>(a[2]) != 0 && !link_.Ready()) {
                Fail(r, ENODEV);
            } else {
                tracees_.Grant(tid, static_cast<unsigned>(from), static_cast<unsigned>(count),
                               static_cast<int>(a[2]) != 0);
                if (static_cast<int>(a[2]) != 0) BesideTracer(tid);
                Succeed(r, 0);
            }
            return true;
        }
        case SYS_stat:
            return Stat(n, r, AT_FDCWD, a[0], a[1], 0, false);
        case SYS_lstat:
            return Stat(n, r, AT_FDCWD, a[0], a[1], AT_SYMLINK_NOFOLLOW, false);
        case SYS_newfstatat:
            return Stat(n, r, static_cast<int>(a[0]), a[1], a[2], static_cast<int>(a[3]), false);
        case SYS_statx:
            return Stat(n, r, static_cast<int>(a[0]), a[1], a[4], static_cast<int>(a[2]), true);
        case SYS_getxattr:
        case SYS_lgetxattr:
        case SYS_listxattr:
        case SYS_llistxattr:
            return Attributes(n, r, a[0]);
        case SYS_iopl: {
            const unsigned level = static_cast<unsigned>(a[0]);
            if (level > 3) {
                Fail(r, EINVAL);
            } else if (level > 0 && !link_.Ready()) {
                Fail(r, ENODEV);
            } else {
                tracees_.SetLevel(tid, static_cast<int>(level));
                if (level == 3) BesideTracer(tid);
                Succeed(r, 0);
            }
            return true;
        }
        default:
            break;
    }
    if (n.data.nr == SYS_ioctl && static_cast<unsigned int>(a[1]) == fast::HelloRequest)
        return Hello(n, r);
    OpenFile* f = Find(tid, static_cast<int>(a[0]));
    if (f == nullptr) {
        Continue(r);
        return true;
    }
    switch (n.data.nr) {
        case SYS_ioctl:
            Ioctl(n, r, *f);
            break;
        case SYS_read:
            Transfer(n, r, *f, false, false);
            break;
        case SYS_write:
            Transfer(n, r, *f, true, false);
            break;
        case SYS_pread64:
            Transfer(n, r, *f, false, true);
            break;
        case SYS_pwrite64:
            Transfer(n, r, *f, true, true);
            break;
        case SYS_lseek:
            // ppdev has no position; /dev/port's is the memfd's own, counted from its start or
            // where it is, never from its end.
            if (f->device >= 0) {
                Fail(r, ESPIPE);
            } else if (static_cast<int>(a[2]) == SEEK_END) {
                Fail(r, EINVAL);
            } else {
                Continue(r);
            }
            break;
        case SYS_fstat: {
            struct stat st {};
            Describe(*f, st);
            if (WriteRemote(tid, a[1], &st, sizeof st)) {
                Succeed(r, 0);
            } else {
                Fail(r, EFAULT);
            }
            break;
        }
        default:
            Continue(r);
    }
    return true;
}

bool SyscallServer::Open(const seccomp_notif& n, seccomp_notif_resp& r, int dir,
                         std::uint64_t pathAddress, std::uint64_t flags) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    char path[4096];
    if (!ReadRemoteString(tid, pathAddress, path, sizeof path)) {
        Continue(r);  // the kernel gives EFAULT or ENAMETOOLONG
        return true;
    }
    // The path was read from memory that the program may change: it must still be waiting.
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &n.id) != 0) return false;
    const std::string absolute = Absolute(tid, dir, path);
    const int device = Device(absolute);
    if (device == -1) return OpenProc(n, r, absolute, flags);
    if (device == -3) {
        Fail(r, ENOENT);
        return true;
    }
    if (!link_.Ready()) {
        Fail(r, ENODEV);
        return true;
    }
    Sweep();
    // A parport is the read end of a pipe whose write end the server keeps: never ready for
    // poll and select, as the driver without an interrupt, and not seekable. /dev/port is a
    // memfd, whose position is the file's offset.
    int own = -1;
    int writer = -1;
    if (device >= 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            Fail(r, ENFILE);
            return true;
        }
        own = ends[0];
        writer = ends[1];
        if (flags & O_NONBLOCK) ::fcntl(own, F_SETFL, O_NONBLOCK);
        LockForTheView(own);
    } else {
        own = ::memfd_create("trainer-port", MFD_CLOEXEC);
        if (own < 0) {
            Fail(r, ENOMEM);
            return true;
        }
        // The file holds the I/O space as it is at the open (absent ports read 255), for a
        // reader that reaches it past the supervisor: a copy of the descriptor below the range
        // the filter serves (freopen onto standard input, as hexdump does).
        std::vector<std::uint8_t> space(65536, 0xFF);
        for (const int base : port::Bases)
            for (int k = 0; k < 3; ++k)
                space[static_cast<std::size_t>(base + k)] =
                    link_.In(static_cast<std::uint16_t>(base + k));
        if (::pwrite(own, space.data(), space.size(), 0) != static_cast<ssize_t>(space.size())) {
            ::close(own);
            Fail(r, ENOMEM);
            return true;
        }
    }
    struct stat st {};
    ::fstat(own, &st);
    seccomp_notif_addfd add{};
    add.id = n.id;
    add.srcfd = static_cast<std::uint32_t>(own);
    add.newfd_flags = (flags & O_CLOEXEC) ? O_CLOEXEC : 0;
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    const int high = FreeHighDescriptor(tid);
    if (high >= 0) {
        add.flags |= SECCOMP_ADDFD_FLAG_SETFD;
        add.newfd = static_cast<std::uint32_t>(high);
    }
    OpenFile file{device, own, writer, static_cast<int>(flags & O_ACCMODE), nullptr};
    if (device >= 0) file.file = std::make_unique<ppdev_model::PpdevFile>(link_, ports_[device]);
    // Recorded first: the program may use the descriptor the moment it has it.
    const Key key{st.st_dev, st.st_ino};
    OpenFile& recorded = files_.emplace(key, std::move(file)).first->second;
    Publish(recorded);
    fileCount_ = files_.size();
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add) < 0) {
        // The call has gone (a signal interrupted it) or the process is out of descriptors.
        const bool gone = errno == ENOENT;
        Unpublish(recorded);
        files_.erase(key);
        fileCount_ = files_.size();
        ::close(own);
        if (writer >= 0) ::close(writer);
        if (gone) return false;
        Fail(r, EMFILE);
        return true;
    }
    return false;  // answered with the descriptor
}

void SyscallServer::Ioctl(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const auto request = static_cast<unsigned int>(n.data.args[1]);
    const std::uint64_t argument = n.data.args[2];
    // The requests that the kernel serves for every file.
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC) {
        Continue(r);
        return;
    }
    if (f.device < 0) {
        Fail(r, ENOTTY);
        return;
    }
    // Another process's claim may be one that has closed its file since.
    if (request == PPCLAIM || request == PPEXCL) Sweep();
    std::uint8_t buffer[256] = {};
    const std::size_t size = _IOC_SIZE(request) < sizeof buffer ? _IOC_SIZE(request) : 0;
    if (size != 0) {
        if (argument == 0) {
            Fail(r, EFAULT);
            return;
        }
        if (!ReadRemote(tid, argument, buffer, size) && (_IOC_DIR(request) & _IOC_WRITE)) {
            Fail(r, EFAULT);
            return;
        }
    }
    const int rc = f.file->Ioctl(request, buffer);
    PublishClaim(f);
    if (rc < 0) {
        Fail(r, -rc);
        return;
    }
    if (size != 0 && (_IOC_DIR(request) & _IOC_READ) && !WriteRemote(tid, argument, buffer, size)) {
        Fail(r, EFAULT);
        return;
    }
    Succeed(r, rc);
}

void SyscallServer::Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                             bool positioned) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const std::uint64_t address = n.data.args[1];
    std::size_t count = n.data.args[2] < LongestTransfer ? n.data.args[2] : LongestTransfer;
    if (f.access != O_RDWR && f.access != (write ? O_WRONLY : O_RDONLY)) {
        Fail(r, EBADF);
        return;
    }
    if (f.device >= 0) positioned = false;  // the driver takes pread and pwrite as read and write
    std::vector<std::uint8_t> bytes(count);
    // What the program writes is read whole first: a buffer it cannot read reaches nothing.
    if (write && !ReadRemote(tid, address, bytes.data(), count)) {
        Fail(r, EFAULT);
        return;
    }
    long done = 0;
    if (f.device >= 0) {
        // O_NONBLOCK as the file has it now (fcntl's F_SETFL and FIONBIO change it).
        const bool nonBlocking = (::fcntl(f.own, F_GETFL) & O_NONBLOCK) != 0;
        done = write ? f.file->Write(bytes.data(), count, nonBlocking)
                     : f.file->Read(bytes.data(), count);
        if (done < 0) {
            Fail(r, static_cast<int>(-done));
            return;
        }
    } else {
        // /dev/port: one in or out per byte from the offset, up to the end of the I/O space.
        const off_t offset =
            positioned ? static_cast<off_t>(n.data.args[3]) : ::lseek(f.own, 0, SEEK_CUR);
        if (offset < 0) {
            Fail(r, EINVAL);
            return;
        }
        for (; static_cast<std::size_t>(done) < count && offset + done < 65536; ++done) {
            const auto at = static_cast<std::uint16_t>(offset + done);
            if (write) {
                link_.Out(at, bytes[static_cast<std::size_t>(done)]);
            } else {
                bytes[static_cast<std::size_t>(done)] = link_.In(at);
            }
        }
        if (!positioned) ::lseek(f.own, offset + done, SEEK_SET);
    }
    if (!write && !WriteRemote(tid, address, bytes.data(), static_cast<std::size_t>(done))) {
        Fail(r, EFAULT);
        return;
    }
    Succeed(r, done);
}

// ---- the view shared with the programs (fast_library/fast_ports.h) ----

void SyscallServer::Share(fast::State* state, int stateFd, std::function<int()> channel) {
    shared_ = state;
    sharedFd_ = stateFd;
    channel_ = std::move(channel);
}

bool SyscallServer::Hello(const seccomp_notif& n, seccomp_notif_resp& r) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const std::uint64_t argument = n.data.args[2];
    const int channel = channel_ && link_.Ready() ? channel_() : -1;
    if (shared_ == nullptr || channel < 0) {
        Fail(r, ENODEV);
        return true;
    }
    // The answer's place first: a program whose pointer leads nowhere gets no descriptor.
    fast::Hello hello{-1, -1};
    if (!WriteRemote(tid, argument, &hello, sizeof hello)) {
        Fail(r, EFAULT);
        return true;
    }
    int placed[2] = {-1, -1};
    const int sources[2] = {sharedFd_, channel};
    for (int i = 0; i < 2; ++i) {
        seccomp_notif_addfd add{};
        add.id = n.id;
        add.srcfd = static_cast<std::uint32_t>(sources[i]);
        add.newfd_flags = O_CLOEXEC;
        placed[i] = ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
        if (placed[i] < 0) {
            if (errno == ENOENT) return false;  // the call has gone
            // Out of descriptors: a state descriptor placed already stays, close-on-exec.
            Fail(r, EMFILE);
            return true;
        }
    }
    hello.state = placed[0];
    hello.channel = placed[1];
    if (!WriteRemote(tid, argument, &hello, sizeof hello)) {
        Fail(r, EFAULT);
        return true;
    }
    Succeed(r, 0);
    return true;
}

void SyscallServer::LockForTheView(int own) {
    // Found by the programs' F_GETLK (fast_library/fast_ports.h's LockedFile); a program's own read
    // locks never conflict with it, and its write locks fail on a pipe's read end as before.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = own;
    lock.l_len = 1;
    ::fcntl(own, F_SETLK, &lock);
}

void SyscallServer::Publish(OpenFile& f) {
    if (shared_ == nullptr) return;
    for (int i = 0; i < fast::Files; ++i) {
        fast::File& e = shared_->files[i];
        if (e.own.load(std::memory_order_relaxed) >= 0) continue;
        e.device.store(f.device, std::memory_order_relaxed);
        e.base.store(f.device >= 0 ? ports_[f.device].base : 0, std::memory_order_relaxed);
        e.claimed.store(0, std::memory_order_relaxed);
        e.own.store(f.own, std::memory_order_release);  // whole before it is found
        f.shared = i;
        return;
    }
    // More files than entries: this one is served by the supervisor alone.
}

void SyscallServer::PublishClaim(const OpenFile& f) {
    if (shared_ == nullptr || f.shared < 0 || !f.file) return;
    // Before the answer: the program's next request sees the claim as the model has it.
    shared_->files[f.shared].claimed.store(f.file->Claimed() ? 1 : 0, std::memory_order_release);
}

void SyscallServer::Unpublish(OpenFile& f) {
    if (shared_ == nullptr || f.shared < 0) return;
    fast::File& e = shared_->files[f.shared];
    e.own.store(-1, std::memory_order_release);
    e.claimed.store(0, std::memory_order_release);
    f.shared = -1;
}

}  // namespace supervisor
