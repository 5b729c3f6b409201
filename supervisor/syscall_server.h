#pragma once
// The system calls of the programs that trainer-board-run runs, answered where they touch the
// PC's ports: a seccomp filter, set up in the program before it starts, passes the calls that
// may touch them to this server, which answers them on the simulated board or lets the kernel
// carry them out as they were.
//
// - open, openat and openat2 of /dev/parport0-2 give a descriptor of an emulated port file,
//   behaving as Linux's ppdev over parport_pc does (ppdev_model/ppdev_model.h), exclusive claims of
//   other processes included; of /dev/port one whose reads and writes are in and out
//   instructions at their offset. /dev/parport3 and up do not exist. The descriptor is a real
//   file of the server's (a pipe's read end for a parport, a memfd for /dev/port) that it
//   places from EmulatedLow up (so that the filter can tell its calls by number), recognised
//   again by its inode: it is inherited, duplicated and kept across execve as any descriptor
//   is, and every copy shares the open file. ioctl with a ppdev request reaches the file
//   through any descriptor of it. stat and fstat see the character devices; paths below
//   /proc/sys/dev/parport lead to the tree of ppdev_model/proc_parport.h.
// - ioperm and iopl are granted on the board (supervisor/tracees.h); the faulting in and out
//   instructions are carried out by supervisor/port_faults.h.
// With no board, these opens and grants fail with ENODEV after one line on stderr.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fast_library/fast_ports.h"
#include "ppdev_model/port_registry.h"
#include "ppdev_model/ppdev_model.h"
#include "sim_board/board_protocol.h"
#include "supervisor/board_link.h"
#include "supervisor/socket_folder.h"
#include "supervisor/tracees.h"

namespace supervisor {

// The lowest descriptor that an emulated port file gets (where the program's limit allows).
inline constexpr int EmulatedLow = 800;

// In the program to be run, before execve: sets no-new-privileges and the filter. The
// listener's descriptor, or -1 with errno.
int InstallSyscallFilter();
// The filter's program, for the tests; empty where it cannot be made.
std::vector<sock_filter> SyscallFilter();
// The filter added to a process that has moved a port file to descriptor `fd`, below
// EmulatedLow (dd's and the shell's dup2 onto a standard descriptor): the calls that the filter
// above passes on from EmulatedLow up stop for the tracer (SECCOMP_RET_TRACE with LowCopyTrace)
// when made on `fd`, and are answered by SyscallServer::ServeLowCopy. That finds whether `fd`
// holds a port file still, as for any descriptor, so that an ordinary file put there later is
// the kernel's again. (A process has one listener at most, the first filter's: an added filter
// cannot notify.)
inline constexpr std::uint16_t LowCopyTrace = 0x4c43;
std::vector<sock_filter> LowCopyFilter(int fd);
// At a stop of a traced thread before a system call (a seccomp stop, or the stop of
// PTRACE_INTERRUPT, which ends a notified call's wait with ERESTARTSYS): adds LowCopyFilter(fd)
// to its process, on every thread of it. The thread, once it goes on, makes its call (the copy
// to `fd`) again. False where it cannot; `other` as for
// agent::AgentHost::Inject: -1, or a stop or end of the thread's own that came meanwhile. Every
// thread of the process must be traced from then on, with PTRACE_O_TRACESECCOMP, or its calls
// on `fd` fail with ENOSYS.
bool AddLowCopyFilter(pid_t tid, int fd, int& other);

class SyscallServer {
  public:
    // `tracer` is the thread that carries out the port instructions (supervisor/port_faults.h).
    SyscallServer(int listener, BoardLink& link, Tracees& tracees, pid_t tracer);
    // Answers notifications until the listener fails (every filtered process has gone).
    void Run();
    // From another thread: a traced process has ended, and the files it held may be free now
    // (another trainer-board-run may wait for its exclusive claim). Wakes Run with WakeSignal,
    // whose handler (the caller's) must not restart system calls.
    void ProcessEnded();
    static constexpr int WakeSignal = SIGUSR1;
    // From the tracer's thread: a system call of a traced thread that a seccomp trap turned into
    // SIGSYS (the agent's trap, inherited by a process that the agent could not be put in),
    // answered on the server's thread as its notification would have been; the call's result
    // (its value, or -errno).
    long ServeTrapped(pid_t tid, long nr, const std::uint64_t (&args)[6]);

    // ---- the agent's calls (supervisor/agent_calls.h) ----
    // Called first with every notification: Pass leaves it to the server, Send sends the
    // response it filled, Taken means that it is answered elsewhere.
    enum class First { Pass, Send, Taken };
    using FirstLook = std::function<First(const seccomp_notif&, seccomp_notif_resp&)>;
    void LookFirst(FirstLook look) { first_ = std::move(look); }

    // ---- port files moved below EmulatedLow ----
    // A dup, dup2, dup3 or F_DUPFD that puts a port file on descriptor `fd` below EmulatedLow,
    // in a process that has no filter for `fd` yet: the call, left unanswered, is handed to
    // the tracer's thread, which adds LowCopyFilter(fd) to the process and tells Covered.
    using CoverLow = std::function<void(std::uint64_t id, pid_t tid, int source, int fd)>;
    void OnLowCopy(CoverLow cover) { cover_ = std::move(cover); }
    // From the tracer's thread, before the thread makes its call again: the filter for `fd` is
    // in the process of `tid`; or none could be added, and that process's low copies are then
    // the server's files as the kernel has them.
    void Covered(pid_t tid, int fd, bool added);
    // From the tracer's thread: a call that LowCopyFilter stopped, answered on the server's
    // thread as its notification would be. Kernel: the kernel's to carry out; Cover: a copy of
    // the port file on `source` to `cover`, which the tracer covers first (the call, made again,
    // then finds it covered); Answered: `result` (the call's value, or -errno).
    enum class LowCall { Answered, Kernel, Cover };
    LowCall ServeLowCopy(pid_t tid, long nr, const std::uint64_t (&args)[6], long& result,
                         int& source, int& cover);

    // The view of the port files shared with the programs (fast_library/fast_ports.h): `state` is
    // mapped here read-write, `stateFd` is its memfd; `channel` gives the board channel's memfd
    // (-1: none). The Hello ioctl hands both to a program; without both it fails with ENODEV.
    void Share(fast::State* state, int stateFd, std::function<int()> channel);

  private:
    FirstLook first_;
    // A trapped call handed over by ServeTrapped: asked while `trappedAsked`, answered in
    // `trappedResult` once `trappedDone`.
    std::mutex trappedMutex_;
    std::condition_variable trappedAnswered_;
    bool trappedAsked_ = false;
    bool trappedDone_ = false;
    seccomp_notif trapped_{};
    long trappedResult_ = 0;
    bool trappedLow_ = false;     // asked by ServeLowCopy
    bool trappedKernel_ = false;  // its answer: the kernel's
    int trappedSource_ = -1;      // its answer: cover a copy from trappedSource_ to trappedCover_
    int trappedCover_ = -1;
    bool answeringTrapped_ = false;
    void AnswerTrapped();
    LowCall Ask(pid_t tid, long nr, const std::uint64_t (&args)[6], bool low, long& result,
                int& source, int& cover);

    struct OpenFile {
        int device;  // 0-2 a parport, -2 /dev/port
        int own;     // the server's descriptor of the file: its open file is the program's
        int writer;  // a parport pipe's write end, kept so that the pipe never ends; or -1
        int access;  // O_RDONLY, O_WRONLY or O_RDWR
        std::unique_ptr<ppdev_model::PpdevFile> file;
        int shared = -1;  // its entry in the shared view's files, or -1
    };
    using Key = std::pair<dev_t, ino_t>;

    // Fills the response; false when the notification has been answered already (or has gone),
    // or has been parked (Park).
    bool Handle(const seccomp_notif& n, seccomp_notif_resp& r);
    // A call that the driver would make wait (a read in nibble or byte mode that got nothing, a
    // PPCLAIM of a port another file holds) stays unanswered, and is made again now and then
    // and whenever a port is released, until it is done or its thread has had a signal (its
    // notification is gone; the kernel then restarts the call or fails it with EINTR, as it
    // does the driver's ERESTARTSYS).
    struct Parked {
        seccomp_notif n;
        Key key;  // the file
        bool read;
    };
    void Park(const seccomp_notif& n, const OpenFile& f);
    void RetryParked();
    unsigned Releases() const;
    std::vector<Parked> parked_;
    bool parkedNow_ = false;  // set by Park for the call being handled
    unsigned releasesSeen_ = 0;
    bool Open(const seccomp_notif& n, seccomp_notif_resp& r, int dir, std::uint64_t path,
              std::uint64_t flags);
    // A path below /proc/sys/dev/parport opens the same file of the tree beside the board's
    // socket (ppdev_model/proc_parport.h); every other path is the kernel's.
    bool OpenProc(const seccomp_notif& n, seccomp_notif_resp& r, const std::string& absolute,
                  std::uint64_t flags);
    // stat, lstat, newfstatat and statx of the port files (the character devices) and of the
    // tree's files; `out` is the program's buffer.
    bool Attributes(const seccomp_notif& n, seccomp_notif_resp& r, std::uint64_t path);
    bool Stat(const seccomp_notif& n, seccomp_notif_resp& r, int dir, std::uint64_t path,
              std::uint64_t out, int flags, bool extended);
    void Describe(const OpenFile& f, struct stat& st) const;
    void Ioctl(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f);
    void Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                  bool positioned);
    struct Segment {  // struct iovec as the program has it
        std::uint64_t address;
        std::uint64_t length;
    };
    // Unless `positioned`, from the file's own position (ppdev has none and ignores any).
    void Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                  bool positioned, std::int64_t position, const Segment* segments,
                  std::size_t count);
    void TransferVector(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                        bool positioned, bool flagged);
    void PassOrRefuse(const seccomp_notif& n, seccomp_notif_resp& r);
    void Duplicated(const seccomp_notif& n, seccomp_notif_resp& r, const OpenFile& f);
    // The calls answered by the table of ServedCall.
    struct Served {
        long nr;
        bool (*whole)(SyscallServer&, const seccomp_notif&, seccomp_notif_resp&);
        void (*onFile)(SyscallServer&, const seccomp_notif&, seccomp_notif_resp&, OpenFile&);
        int fds[2];  // the arguments that may hold a port file's descriptor (-1: none)
    };
    static const Served* ServedCall(long nr);
    bool OpenHow(const seccomp_notif& n, seccomp_notif_resp& r);
    bool Grant(const seccomp_notif& n, seccomp_notif_resp& r);
    bool Level(const seccomp_notif& n, seccomp_notif_resp& r);
    void Seek(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f);
    void StatFile(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f);
    // A process as told from another that has its number later: its number and start time.
    using ProcessId = std::pair<pid_t, unsigned long long>;
    static ProcessId ProcessOf(pid_t tid);
    CoverLow cover_;
    std::mutex coverMutex_;  // the two below, which Covered changes from the tracer's thread
    std::map<ProcessId, std::set<int>> covered_;  // the low descriptors each process's filters see
    std::set<ProcessId> uncovered_;               // the processes where no filter could be added
    bool handedOver_ = false;  // set by Duplicated for a call handed to the tracer's thread
    std::set<pid_t> toldOfLowCopies_;
    OpenFile* Find(pid_t tid, int fd);
    // Puts a thread that has been granted ports on one processor with the tracer, which then
    // hands each of its stops over on that processor: several times faster than a wake-up on
    // another one. A thread that is not traced (the agent serves it in its own process) is left
    // on every processor.
    void BesideTracer(pid_t tid);
    // Closes the files that no process holds any more, as the kernel releases a file at the
    // close of its last descriptor.
    void Sweep();
    // The shared view: the Hello, and a file's entry kept as the file is opened, claimed,
    // released and closed.
    bool Hello(const seccomp_notif& n, seccomp_notif_resp& r);
    void Publish(OpenFile& f);
    void PublishClaim(const OpenFile& f);
    void Unpublish(OpenFile& f);
    static void LockForTheView(int own);

    int listener_;
    BoardLink& link_;
    Tracees& tracees_;
    pid_t tracer_;
    int tracerCpu_ = -1;
    bool toldOf32BitCalls_ = false;
    pthread_t thread_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> sweepWanted_{false};
    std::atomic<std::size_t> fileCount_{0};  // files_.size(), for the other thread
    // The file found last for a thread's descriptor, checked again with kcmp at each use.
    std::map<std::pair<pid_t, int>, Key> found_;
    // Other trainer-board-run's openers too: one list of a port's devices, as the kernel's.
    SocketFolder folder_{sim::protocol::SocketFolder()};
    ppdev_model::LockFileRegistry registry_{
        [this](const std::string& name) { return folder_.OpenLock(name); }};
    ppdev_model::PpdevPort ports_[3];
    std::map<Key, OpenFile> files_;
    fast::State* shared_ = nullptr;
    int sharedFd_ = -1;
    std::function<int()> channel_;
};

}  // namespace supervisor
