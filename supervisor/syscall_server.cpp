#include "supervisor/syscall_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/ioctl.h>
#include <linux/kcmp.h>
#include <linux/openat2.h>
#include <linux/ppdev.h>
#include <poll.h>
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
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "port/registers.h"
#include "ppdev_model/proc_parport.h"
#include "rt/said.h"
#include "sim_board/board_protocol.h"
#include "supervisor/agent_calls.h"
#include "supervisor/descriptor_rules.h"
#include "supervisor/remote_memory.h"
#include "supervisor/syscall_reply.h"

namespace supervisor {

using namespace reply;

namespace {

// ---- the filter ----

// The freestanding builder's numbers are the kernel's.
static_assert(seccomp_program::Allow == SECCOMP_RET_ALLOW);
static_assert(seccomp_program::Notify == SECCOMP_RET_USER_NOTIF);
static_assert(seccomp_program::Trap == SECCOMP_RET_TRAP);
static_assert(seccomp_program::Error == SECCOMP_RET_ERRNO);
static_assert(seccomp_program::ArchX86_64 == AUDIT_ARCH_X86_64);
static_assert(seccomp_program::NumberAt == offsetof(seccomp_data, nr));
static_assert(seccomp_program::ArchAt == offsetof(seccomp_data, arch));
static_assert(seccomp_program::IpLowAt == offsetof(seccomp_data, instruction_pointer));
static_assert(seccomp_program::ArgLowAt(0) == offsetof(seccomp_data, args));
static_assert(seccomp_program::LoadWord == (BPF_LD | BPF_W | BPF_ABS));
static_assert(seccomp_program::JumpEqual == (BPF_JMP | BPF_JEQ | BPF_K));
static_assert(seccomp_program::JumpAtLeast == (BPF_JMP | BPF_JGE | BPF_K));
static_assert(seccomp_program::JumpAlways == (BPF_JMP | BPF_JA));
static_assert(seccomp_program::ShiftRight == (BPF_ALU | BPF_RSH | BPF_K));
static_assert(seccomp_program::And == (BPF_ALU | BPF_AND | BPF_K));
static_assert(seccomp_program::ReturnValue == (BPF_RET | BPF_K));
static_assert(sizeof(seccomp_program::Instruction) == sizeof(sock_filter));

// Where the program's calls may touch a port file: built from rules with labels
// (agent/seccomp_program.h), each call's number compared in turn.
std::vector<sock_filter> FilterProgram() {
    using seccomp_program::Program;
    seccomp_program::Instruction code[256];
    Program p(code, static_cast<int>(std::size(code)));
    const auto notify = p.NewLabel();
    const auto allow = p.NewLabel();
    const auto x32 = p.NewLabel();
    const auto ioctl = p.NewLabel();
    DescriptorRules descriptors(p);
    // Only x86-64 system calls are served: a 32-bit one (int 0x80) is refused with a line, and
    // an x32 one fails, so that neither reaches the real ports past the filter.
    p.LoadArch();
    p.JumpIfEqual(seccomp_program::ArchX86_64, Program::Next(), notify);
    p.LoadNumber();
    p.JumpIfAtLeast(seccomp_program::X32Bit, x32, Program::Next());
    agent::AddFilterRules(p, notify, allow);  // the calls followed for the agent's sake
    for (const long nr :
         {SYS_open, SYS_openat, SYS_openat2, SYS_ioperm, SYS_iopl, SYS_stat, SYS_lstat,
          SYS_newfstatat, SYS_statx, SYS_getxattr, SYS_lgetxattr, SYS_listxattr, SYS_llistxattr})
        p.JumpIfEqual(static_cast<std::uint32_t>(nr), notify, Program::Next());
    p.JumpIfEqual(SYS_ioctl, ioctl, Program::Next());
    // The calls on a descriptor, which the server answers for the port files (from EmulatedLow
    // up) and leaves to the kernel for every other file.
    descriptors.Dispatch(allow);
    // ioctl: every ppdev request, whatever the descriptor, and anything on an emulated one.
    p.Place(ioctl);
    p.LoadArgLow(1);
    p.ShiftRightBy(8);
    p.AndWith(0xFF);
    p.JumpIfEqual(PP_IOCTL, notify, descriptors.First());
    // A descriptor from EmulatedLow up (an int: a negative one, mmap's -1 above all, is none).
    descriptors.PlaceTests(allow, [&](int argument, Program::Label otherwise) {
        p.LoadArgLow(argument);
        p.JumpIfAtLeast(0x80000000u, otherwise, Program::Next());
        p.JumpIfAtLeast(EmulatedLow, notify, otherwise);
    });
    p.Place(x32);
    p.Return(seccomp_program::Error | ENOSYS);
    p.Place(notify);
    p.Return(SECCOMP_RET_USER_NOTIF);
    p.Place(allow);
    p.Return(SECCOMP_RET_ALLOW);
    return KernelProgram(code, p.Finish());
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

std::vector<sock_filter> SyscallFilter() {
    return FilterProgram();
}

int InstallSyscallFilter() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    std::vector<sock_filter> program = FilterProgram();
    if (program.empty()) {
        errno = EINVAL;
        return -1;
    }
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

void SyscallServer::Run() {
    thread_ = ::pthread_self();
    running_ = true;
    for (;;) {
        if (sweepWanted_.exchange(false)) Sweep();
        AnswerTrapped();
        if (!parked_.empty()) {
            // The driver's waits go on in turns, every few milliseconds, between the other
            // calls; a release lets a waiting claim have the port before anything else.
            if (Releases() != releasesSeen_) RetryParked();
            pollfd p{listener_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 10);
            if (ready == 0) RetryParked();
            if (ready <= 0) continue;
        }
        seccomp_notif n{};
        if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        seccomp_notif_resp r{};
        r.id = n.id;
        parkedNow_ = false;
        if (Handle(n, r)) ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
    }
}

unsigned SyscallServer::Releases() const {
    unsigned sum = 0;
    for (const ppdev_model::PpdevPort& p : ports_) sum += p.releases;
    return sum;
}

void SyscallServer::Park(const seccomp_notif& n, const OpenFile& f) {
    struct stat st {};
    ::fstat(f.own, &st);
    parked_.push_back(Parked{n, {st.st_dev, st.st_ino}, n.data.nr != SYS_ioctl});
    parkedNow_ = true;
}

void SyscallServer::RetryParked() {
    releasesSeen_ = Releases();
    std::vector<Parked> waiting;
    waiting.swap(parked_);
    for (const Parked& p : waiting) {
        if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &p.n.id) != 0) {
            // A signal has ended the wait: a read's driver enables the interrupt on its way out.
            auto it = files_.find(p.key);
            if (p.read && it != files_.end() && it->second.file) it->second.file->Interrupted();
            continue;
        }
        seccomp_notif_resp r{};
        r.id = p.n.id;
        parkedNow_ = false;
        if (Handle(p.n, r)) ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
    }
    parkedNow_ = false;
    releasesSeen_ = Releases();
}

long SyscallServer::ServeTrapped(pid_t tid, long nr, const std::uint64_t (&args)[6]) {
    long result = 0;
    int source = -1;
    int cover = -1;
    Ask(tid, nr, args, false, result, source, cover);
    return result;
}

SyscallServer::LowCall SyscallServer::ServeLowCopy(pid_t tid, long nr,
                                                   const std::uint64_t (&args)[6], long& result,
                                                   int& source, int& cover) {
    return Ask(tid, nr, args, true, result, source, cover);
}

SyscallServer::LowCall SyscallServer::Ask(pid_t tid, long nr, const std::uint64_t (&args)[6],
                                          bool low, long& result, int& source, int& cover) {
    std::unique_lock lock(trappedMutex_);
    trapped_ = seccomp_notif{};
    trapped_.pid = static_cast<std::uint32_t>(tid);
    trapped_.data.nr = static_cast<int>(nr);
    trapped_.data.arch = AUDIT_ARCH_X86_64;
    for (int i = 0; i < 6; ++i) trapped_.data.args[i] = args[i];
    trappedLow_ = low;
    trappedAsked_ = true;
    trappedDone_ = false;
    // The server's thread may be just about to wait for a notification when the signal comes:
    // ask again until it answers.
    while (!trappedDone_) {
        if (running_) ::pthread_kill(thread_, WakeSignal);
        trappedAnswered_.wait_for(lock, std::chrono::milliseconds(10));
    }
    trappedAsked_ = false;
    result = trappedResult_;
    source = trappedSource_;
    cover = trappedCover_;
    if (cover >= 0) return LowCall::Cover;
    return trappedKernel_ ? LowCall::Kernel : LowCall::Answered;
}

void SyscallServer::AnswerTrapped() {
    const std::lock_guard lock(trappedMutex_);
    if (!trappedAsked_ || trappedDone_) return;
    seccomp_notif_resp r{};
    parkedNow_ = false;
    trappedKernel_ = false;
    trappedSource_ = trappedCover_ = -1;
    answeringTrapped_ = true;
    const bool answered = Handle(trapped_, r);
    answeringTrapped_ = false;
    // Nothing else can answer it: no notification stands behind it.
    if (!answered) {
        trappedResult_ = -ENODEV;
        if (parkedNow_) {
            parked_.pop_back();  // no waits here: the trap's requests never wait in the driver
            trappedResult_ = -EINTR;
        }
    } else if ((r.flags & SECCOMP_USER_NOTIF_FLAG_CONTINUE) && trappedLow_) {
        trappedKernel_ = true;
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

// ---- the calls, one handler each ----

bool SyscallServer::Grant(const seccomp_notif& n, seccomp_notif_resp& r) {
    const auto& a = n.data.args;
    const pid_t tid = static_cast<pid_t>(n.pid);
    const std::uint64_t from = a[0];
    const std::uint64_t count = a[1];
    const bool on = static_cast<int>(a[2]) != 0;
    if (from + count <= from || from + count > 65536) {
        Fail(r, EINVAL);
    } else if (on && !link_.Ready()) {
        Fail(r, ENODEV);
    } else {
        tracees_.Grant(tid, static_cast<unsigned>(from), static_cast<unsigned>(count), on);
        if (on) BesideTracer(tid);
        Succeed(r, 0);
    }
    return true;
}

bool SyscallServer::Level(const seccomp_notif& n, seccomp_notif_resp& r) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const unsigned level = static_cast<unsigned>(n.data.args[0]);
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

void SyscallServer::Seek(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f) {
    // ppdev has no position; /dev/port's is the memfd's own, counted from its start or where it
    // is, never from its end.
    if (f.device >= 0) {
        Fail(r, ESPIPE);
    } else if (static_cast<int>(n.data.args[2]) == SEEK_END) {
        Fail(r, EINVAL);
    } else {
        Continue(r);
    }
}

void SyscallServer::StatFile(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f) {
    struct stat st {};
    Describe(f, st);
    if (WriteRemote(static_cast<pid_t>(n.pid), n.data.args[1], &st, sizeof st)) {
        Succeed(r, 0);
    } else {
        Fail(r, EFAULT);
    }
}

// Each call that the filter passes on: either whole (a path, a grant) or on a port file, found
// through the descriptor in `fds` (the first argument that holds one). A call on any other
// file, and any call not here, is the kernel's.
const SyscallServer::Served* SyscallServer::ServedCall(long nr) {
    using S = SyscallServer;
    using N = const seccomp_notif&;
    using R = seccomp_notif_resp&;
    static const Served table[] = {
        {SYS_open,
         [](S& s, N n, R r) { return s.Open(n, r, AT_FDCWD, n.data.args[0], n.data.args[1]); },
         nullptr,
         {-1, -1}},
        {SYS_openat,
         [](S& s, N n, R r) {
             return s.Open(n, r, static_cast<int>(n.data.args[0]), n.data.args[1], n.data.args[2]);
         },
         nullptr,
         {-1, -1}},
        {SYS_openat2, [](S& s, N n, R r) { return s.OpenHow(n, r); }, nullptr, {-1, -1}},
        {SYS_ioperm, [](S& s, N n, R r) { return s.Grant(n, r); }, nullptr, {-1, -1}},
        {SYS_iopl, [](S& s, N n, R r) { return s.Level(n, r); }, nullptr, {-1, -1}},
        {SYS_stat,
         [](S& s, N n, R r) {
             return s.Stat(n, r, AT_FDCWD, n.data.args[0], n.data.args[1], 0, false);
         },
         nullptr,
         {-1, -1}},
        {SYS_lstat,
         [](S& s, N n, R r) {
             return s.Stat(n, r, AT_FDCWD, n.data.args[0], n.data.args[1], AT_SYMLINK_NOFOLLOW,
                           false);
         },
         nullptr,
         {-1, -1}},
        {SYS_newfstatat,
         [](S& s, N n, R r) {
             return s.Stat(n, r, static_cast<int>(n.data.args[0]), n.data.args[1], n.data.args[2],
                           static_cast<int>(n.data.args[3]), false);
         },
         nullptr,
         {-1, -1}},
        {SYS_statx,
         [](S& s, N n, R r) {
             return s.Stat(n, r, static_cast<int>(n.data.args[0]), n.data.args[1], n.data.args[4],
                           static_cast<int>(n.data.args[2]), true);
         },
         nullptr,
         {-1, -1}},
        {SYS_getxattr,
         [](S& s, N n, R r) { return s.Attributes(n, r, n.data.args[0]); },
         nullptr,
         {-1, -1}},
        {SYS_lgetxattr,
         [](S& s, N n, R r) { return s.Attributes(n, r, n.data.args[0]); },
         nullptr,
         {-1, -1}},
        {SYS_listxattr,
         [](S& s, N n, R r) { return s.Attributes(n, r, n.data.args[0]); },
         nullptr,
         {-1, -1}},
        {SYS_llistxattr,
         [](S& s, N n, R r) { return s.Attributes(n, r, n.data.args[0]); },
         nullptr,
         {-1, -1}},
        {SYS_ioctl, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Ioctl(n, r, f); }, {0, -1}},
        {SYS_read,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.Transfer(n, r, f, false, false); },
         {0, -1}},
        {SYS_write,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.Transfer(n, r, f, true, false); },
         {0, -1}},
        {SYS_pread64,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.Transfer(n, r, f, false, true); },
         {0, -1}},
        {SYS_pwrite64,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.Transfer(n, r, f, true, true); },
         {0, -1}},
        {SYS_readv,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, false, false, false); },
         {0, -1}},
        {SYS_writev,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, true, false, false); },
         {0, -1}},
        {SYS_preadv,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, false, true, false); },
         {0, -1}},
        {SYS_pwritev,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, true, true, false); },
         {0, -1}},
        {SYS_preadv2,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, false, true, true); },
         {0, -1}},
        {SYS_pwritev2,
         nullptr,
         [](S& s, N n, R r, OpenFile& f) { s.TransferVector(n, r, f, true, true, true); },
         {0, -1}},
        {SYS_lseek, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Seek(n, r, f); }, {0, -1}},
        {SYS_fstat, nullptr, [](S& s, N n, R r, OpenFile& f) { s.StatFile(n, r, f); }, {0, -1}},
        // Neither driver maps its device.
        {SYS_mmap, nullptr, [](S&, N, R r, OpenFile&) { Fail(r, ENODEV); }, {4, -1}},
        {SYS_dup, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Duplicated(n, r, f); }, {0, -1}},
        {SYS_dup2, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Duplicated(n, r, f); }, {0, -1}},
        {SYS_dup3, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Duplicated(n, r, f); }, {0, -1}},
        {SYS_fcntl, nullptr, [](S& s, N n, R r, OpenFile& f) { s.Duplicated(n, r, f); }, {0, -1}},
        {SYS_sendfile, nullptr, [](S& s, N n, R r, OpenFile&) { s.PassOrRefuse(n, r); }, {0, 1}},
        {SYS_tee, nullptr, [](S& s, N n, R r, OpenFile&) { s.PassOrRefuse(n, r); }, {0, 1}},
        {SYS_splice, nullptr, [](S& s, N n, R r, OpenFile&) { s.PassOrRefuse(n, r); }, {0, 2}},
        {SYS_copy_file_range,
         nullptr,
         [](S& s, N n, R r, OpenFile&) { s.PassOrRefuse(n, r); },
         {0, 2}},
        {SYS_vmsplice, nullptr, [](S& s, N n, R r, OpenFile&) { s.PassOrRefuse(n, r); }, {0, -1}},
    };
    for (const Served& served : table)
        if (served.nr == nr) return &served;
    return nullptr;
}

bool SyscallServer::Handle(const seccomp_notif& n, seccomp_notif_resp& r) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    handedOver_ = false;
    if (first_ && n.data.arch == AUDIT_ARCH_X86_64) {
        const First look = first_(n, r);
        if (look != First::Pass) return look == First::Send;
    }
    if (n.data.arch != AUDIT_ARCH_X86_64) {
        if (!toldOf32BitCalls_) {
            toldOf32BitCalls_ = true;
            std::fprintf(stderr,
                         rt::SpanishLines()
                             ? "trainer-board-run: el proceso %d hizo una llamada al sistema de "
                               "32 bits (int 0x80); solo se sirven las de 64 bits, las otras "
                               "fallan con ENOSYS\n"
                             : "trainer-board-run: process %d made a 32-bit system call (int "
                               "0x80); only 64-bit ones are served, the others fail with ENOSYS\n",
                         static_cast<int>(tid));
        }
        Fail(r, ENOSYS);
        return true;
    }
    if (n.data.nr == SYS_ioctl && static_cast<unsigned int>(n.data.args[1]) == fast::HelloRequest)
        return Hello(n, r);
    const Served* served = ServedCall(n.data.nr);
    if (served != nullptr && served->whole != nullptr) return served->whole(*this, n, r);
    OpenFile* f = nullptr;
    if (served != nullptr) {
        for (const int argument : served->fds)
            if (f == nullptr && argument >= 0)
                f = Find(tid, static_cast<int>(n.data.args[argument]));
    }
    if (f == nullptr) {
        Continue(r);
        return true;
    }
    served->onFile(*this, n, r, *f);
    return !parkedNow_ && !handedOver_;
}

bool SyscallServer::OpenHow(const seccomp_notif& n, seccomp_notif_resp& r) {
    open_how how{};
    if (n.data.args[2] < sizeof how.flags ||
        !ReadRemote(static_cast<pid_t>(n.pid), n.data.args[1], &how.flags, sizeof how.flags)) {
        Continue(r);  // the kernel gives the error
        return true;
    }
    return Open(n, r, static_cast<int>(n.data.args[0]), n.data.args[1], how.flags);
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
    if (AddDescriptor(listener_, add) < 0) {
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
    if (rc == ppdev_model::Waits) {
        Park(n, f);
        return;
    }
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

// A copy of a port file below EmulatedLow (dup2 onto standard output, as dd and the shell's
// redirections make): the first such copy to each descriptor in a process has the call handed
// to the tracer's thread, which adds a filter that sends that descriptor's calls here too
// (LowCopyFilter) and lets the call be made again, which then finds it covered. Filters are
// inherited and kept across execve, as the copy is. Where no filter can be added, the copy is
// the server's file itself: a /dev/port memfd reads the I/O space as it was at the open and its
// writes reach nothing, which is said once for each process (ppdev's requests reach the file
// through any descriptor).
void SyscallServer::Duplicated(const seccomp_notif& n, seccomp_notif_resp& r, const OpenFile& f) {
    Continue(r);  // the kernel makes the copy
    const pid_t tid = static_cast<pid_t>(n.pid);
    const auto& a = n.data.args;
    int target = -1;
    if (n.data.nr == SYS_dup2 || n.data.nr == SYS_dup3) {
        target = static_cast<int>(a[1]);
    } else {
        // dup and F_DUPFD: the lowest free descriptor from the one asked for.
        const int from = n.data.nr == SYS_dup ? 0 : static_cast<int>(a[2]);
        const std::string folder = "/proc/" + std::to_string(tid) + "/fd/";
        for (int fd = from < 0 ? 0 : from; fd < EmulatedLow && target < 0; ++fd) {
            struct stat st {};
            if (::lstat((folder + std::to_string(fd)).c_str(), &st) != 0 && errno == ENOENT)
                target = fd;
        }
    }
    if (target < 0 || target >= EmulatedLow || target == static_cast<int>(a[0])) return;
    const ProcessId process = ProcessOf(tid);
    {
        const std::lock_guard lock(coverMutex_);
        if (covered_[process].count(target) != 0) return;
        handedOver_ = cover_ && uncovered_.count(process) == 0;
    }
    if (handedOver_) {
        // A call that the tracer holds stopped already is covered there.
        if (answeringTrapped_) {
            trappedSource_ = static_cast<int>(a[0]);
            trappedCover_ = target;
        } else {
            cover_(n.id, tid, static_cast<int>(a[0]), target);
        }
        return;
    }
    // A file opened only for reading is what dump tools reopen onto their input (hexdump's
    // freopen): they read the ports as they were at the open, which is what they want.
    if (f.device >= 0 || f.access == O_RDONLY) return;
    if (!toldOfLowCopies_.insert(process.first).second) return;
    std::fprintf(stderr,
                 rt::SpanishLines()
                     ? "trainer-board-run: el proceso %d puso /dev/port en el descriptor %d, donde "
                       "no se puede seguir: sus escrituras allí no llegan a la tarjeta, y sus "
                       "lecturas dan los puertos como estaban al abrirlo (los descriptores desde "
                       "%d llegan a la tarjeta)\n"
                     : "trainer-board-run: process %d put /dev/port on descriptor %d, where it "
                       "could not be followed: its writes there do not reach the board, and its "
                       "reads give the ports as they were at the open (descriptors from %d up "
                       "reach the board)\n",
                 static_cast<int>(process.first), target, EmulatedLow);
}

void SyscallServer::Covered(pid_t tid, int fd, bool added) {
    const std::lock_guard lock(coverMutex_);
    const ProcessId process = ProcessOf(tid);
    if (added) {
        covered_[process].insert(fd);
    } else {
        uncovered_.insert(process);
    }
}

SyscallServer::ProcessId SyscallServer::ProcessOf(pid_t tid) {
    ProcessId id{tid, 0};
    if (std::FILE* status =
            std::fopen(("/proc/" + std::to_string(tid) + "/status").c_str(), "re")) {
        char line[128];
        long group = 0;
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Tgid: %ld", &group) == 1) {
                id.first = static_cast<pid_t>(group);
                break;
            }
        std::fclose(status);
    }
    // The start time, the 22nd field of stat: after the name in parentheses, the 20th.
    if (std::FILE* stat =
            std::fopen(("/proc/" + std::to_string(id.first) + "/stat").c_str(), "re")) {
        char text[1024];
        const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        text[length] = '\0';
        const char* at = std::strrchr(text, ')');
        for (int field = 2; at != nullptr && field < 22; ++field) at = std::strchr(at + 1, ' ');
        if (at != nullptr) id.second = std::strtoull(at + 1, nullptr, 10);
    }
    return id;
}

// sendfile, splice, tee, copy_file_range and vmsplice with a port file on either side: neither
// driver has the splice operations (nor is /dev/port a regular file, nor ppdev a pipe), so the
// kernel refuses them with EINVAL, after EBADF for a side not open for its direction.
void SyscallServer::PassOrRefuse(const seccomp_notif& n, seccomp_notif_resp& r) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const auto& a = n.data.args;
    // vmsplice wants a pipe; copy_file_range regular files, which it checks first.
    if (n.data.nr == SYS_vmsplice || n.data.nr == SYS_copy_file_range) {
        Fail(r, n.data.nr == SYS_vmsplice ? EBADF : EINVAL);
        return;
    }
    int in = static_cast<int>(a[0]);
    int out = static_cast<int>(a[2]);
    if (n.data.nr == SYS_sendfile) {
        in = static_cast<int>(a[1]);
        out = static_cast<int>(a[0]);
    } else if (n.data.nr == SYS_tee) {
        out = static_cast<int>(a[1]);
    }
    const auto mode = [tid](int fd) {
        std::FILE* info = std::fopen(
            ("/proc/" + std::to_string(tid) + "/fdinfo/" + std::to_string(fd)).c_str(), "re");
        if (info == nullptr) return -1;
        char line[128];
        unsigned flags = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, info) != nullptr)
            found = std::sscanf(line, "flags: %o", &flags) == 1;
        std::fclose(info);
        return found ? static_cast<int>(flags & O_ACCMODE) : -1;
    };
    const int inMode = mode(in);
    const int outMode = mode(out);
    if (inMode < 0 || outMode < 0 || inMode == O_WRONLY || outMode == O_RDONLY) {
        Fail(r, EBADF);
        return;
    }
    Fail(r, EINVAL);
}

void SyscallServer::Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                             bool positioned) {
    const Segment one{n.data.args[1], n.data.args[2]};
    Transfer(n, r, f, write, positioned, static_cast<std::int64_t>(n.data.args[3]), &one, 1);
}

// readv, writev, preadv, pwritev, preadv2 and pwritev2: the driver has no vector operations,
// so the kernel makes one read or write per segment, stopping at the first short one.
void SyscallServer::TransferVector(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f,
                                   bool write, bool positioned, bool flagged) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    const auto count = static_cast<int>(n.data.args[2]);
    const auto offset = static_cast<std::int64_t>(n.data.args[3]);
    if (positioned && !flagged && offset < 0) {
        Fail(r, EINVAL);
        return;
    }
    if (f.access != O_RDWR && f.access != (write ? O_WRONLY : O_RDONLY)) {
        Fail(r, EBADF);
        return;
    }
    // preadv2 and pwritev2: -1 is the file's own position; of the flags, only RWF_HIPRI
    // passes a driver without vector operations.
    if (flagged) {
        if (offset == -1) positioned = false;
        if ((n.data.args[5] & ~static_cast<std::uint64_t>(RWF_HIPRI)) != 0) {
            Fail(r, EOPNOTSUPP);
            return;
        }
    }
    if (count < 0 || count > IOV_MAX) {
        Fail(r, EINVAL);
        return;
    }
    std::vector<Segment> segments(static_cast<std::size_t>(count));
    if (count > 0 &&
        !ReadRemote(tid, n.data.args[1], segments.data(), segments.size() * sizeof(Segment))) {
        Fail(r, EFAULT);
        return;
    }
    std::uint64_t total = 0;
    for (const Segment& s : segments) {
        if (s.length > static_cast<std::uint64_t>(SSIZE_MAX) - total) {
            Fail(r, EINVAL);
            return;
        }
        total += s.length;
    }
    if (total == 0) {
        Succeed(r, 0);
        return;
    }
    Transfer(n, r, f, write, positioned, offset, segments.data(), segments.size());
}

void SyscallServer::Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                             bool positioned, std::int64_t position, const Segment* segments,
                             std::size_t count) {
    const pid_t tid = static_cast<pid_t>(n.pid);
    // A negative position is refused before the file is looked at.
    if (positioned && position < 0) {
        Fail(r, EINVAL);
        return;
    }
    if (f.access != O_RDWR && f.access != (write ? O_WRONLY : O_RDONLY)) {
        Fail(r, EBADF);
        return;
    }
    // /dev/port: from the offset given, or from the file's own, which moves.
    off_t offset = 0;
    if (f.device < 0) {
        offset = positioned ? static_cast<off_t>(position) : ::lseek(f.own, 0, SEEK_CUR);
        if (offset < 0) {
            Fail(r, EINVAL);
            return;
        }
    }
    long total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t want =
            segments[i].length < LongestTransfer ? segments[i].length : LongestTransfer;
        std::vector<std::uint8_t> bytes(want);
        // What the program writes is read whole first: a buffer it cannot read reaches nothing.
        if (write && !ReadRemote(tid, segments[i].address, bytes.data(), want)) {
            if (total == 0) Fail(r, EFAULT);
            break;
        }
        long done = 0;
        if (f.device >= 0) {
            // The driver takes pread and pwrite as read and write. O_NONBLOCK as the file has
            // it now (fcntl's F_SETFL and FIONBIO change it).
            const bool nonBlocking = (::fcntl(f.own, F_GETFL) & O_NONBLOCK) != 0;
            done = write ? f.file->Write(bytes.data(), want, nonBlocking)
                         : f.file->Read(bytes.data(), want, nonBlocking);
            if (done == ppdev_model::Waits) {
                // A wait in a later segment ends the call with what the earlier ones did, as a
                // signal would; a wait in the first is the whole call's.
                if (total == 0) {
                    Park(n, f);
                    return;
                }
                f.file->Interrupted();
                break;
            }
        } else {
            // /dev/port: one in or out per byte from the offset, up to the end of the I/O space.
            for (; static_cast<std::size_t>(done) < want && offset + done < 65536; ++done) {
                const auto at = static_cast<std::uint16_t>(offset + done);
                if (write) {
                    link_.Out(at, bytes[static_cast<std::size_t>(done)]);
                } else {
                    bytes[static_cast<std::size_t>(done)] = link_.In(at);
                }
            }
            offset += done;
        }
        if (done < 0) {
            if (total == 0) Fail(r, static_cast<int>(-done));
            break;
        }
        if (!write &&
            !WriteRemote(tid, segments[i].address, bytes.data(), static_cast<std::size_t>(done))) {
            if (total == 0) Fail(r, EFAULT);
            break;
        }
        total += done;
        if (static_cast<std::size_t>(done) != segments[i].length) break;
    }
    if (f.device < 0 && !positioned) ::lseek(f.own, offset, SEEK_SET);
    if (total > 0 || r.error == 0) Succeed(r, total);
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
        placed[i] = AddDescriptor(listener_, add);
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
