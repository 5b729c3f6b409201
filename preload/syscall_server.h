#pragma once
// The system calls of the programs that trainer-board-run runs, answered where they touch the
// PC's ports: a seccomp filter, set up in the program before it starts, passes the calls that
// may touch them to this server, which answers them on the simulated board or lets the kernel
// carry them out as they were.
//
// - open, openat and openat2 of /dev/parport0-2 give a descriptor of an emulated port file,
//   behaving as Linux's ppdev over parport_pc does (preload/ppdev_model.h); of /dev/port one
//   whose reads and writes are in and out instructions at their offset. /dev/parport3 and up
//   do not exist. The descriptor is a memfd that the server places from EmulatedLow up (so that
//   the filter can tell its calls by number), recognised again by its inode: it is inherited,
//   duplicated and kept across execve as any descriptor is, and every copy shares the open
//   file. ioctl with a ppdev request reaches the file through any descriptor of it.
// - ioperm and iopl are granted on the board (preload/tracees.h); the faulting in and out
//   instructions are carried out by preload/port_faults.h.
// With no board, these opens and grants fail with ENODEV after one line on stderr.

#include <linux/seccomp.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "preload/board_link.h"
#include "preload/ppdev_model.h"
#include "preload/tracees.h"

namespace preload {

// The lowest descriptor that an emulated port file gets (where the program's limit allows).
inline constexpr int EmulatedLow = 800;

// In the program to be run, before execve: sets no-new-privileges and the filter. The
// listener's descriptor, or -1 with errno.
int InstallSyscallFilter();

class SyscallServer {
  public:
    // `tracer` is the thread that carries out the port instructions (preload/port_faults.h).
    SyscallServer(int listener, BoardLink& link, Tracees& tracees, pid_t tracer);
    // Answers notifications until the listener fails (every filtered process has gone).
    void Run();

  private:
    struct OpenFile {
        int device;  // 0-2 a parport, -2 /dev/port
        int own;     // the server's descriptor of the memfd: its open file is the program's
        int access;  // O_RDONLY, O_WRONLY or O_RDWR
        bool nonBlocking;
        std::unique_ptr<PpdevFile> file;
    };
    using Key = std::pair<dev_t, ino_t>;

    // Fills the response; false when the notification has been answered already (or has gone).
    bool Handle(const seccomp_notif& n, seccomp_notif_resp& r);
    bool Open(const seccomp_notif& n, seccomp_notif_resp& r, int dir, std::uint64_t path,
              std::uint64_t flags);
    void Ioctl(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f);
    void Transfer(const seccomp_notif& n, seccomp_notif_resp& r, OpenFile& f, bool write,
                  bool positioned);
    OpenFile* Find(pid_t tid, int fd);
    // Puts a thread that has been granted ports on one processor with the tracer, which then
    // hands each of its stops over on that processor: several times faster than a wake-up on
    // another one.
    void BesideTracer(pid_t tid);
    // Closes the files that no process holds any more, as the kernel releases a file at the
    // close of its last descriptor.
    void Sweep();

    int listener_;
    BoardLink& link_;
    Tracees& tracees_;
    pid_t tracer_;
    int tracerCpu_ = -1;
    bool toldOf32BitCalls_ = false;
    // The file found last for a thread's descriptor, checked again with kcmp at each use.
    std::map<std::pair<pid_t, int>, Key> found_;
    PpdevPort ports_[3];
    std::map<Key, OpenFile> files_;
};

}  // namespace preload
