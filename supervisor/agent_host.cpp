/*
 * Makes a stopped, traced thread run system calls and then one function of the agent's image, so
 * that the agent ends up in the program's own memory. The order is fixed: reserve a range, write
 * the image and the descriptor paths, protect the text, open both descriptors, run Init.
 * RemoteThread carries every call into the thread, and WriteRemote carries the bytes. A failed
 * step ends the injection with false.
 */
#include "supervisor/agent_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "agent/agent_image.h"
#include "supervisor/agent_loader.h"
#include "supervisor/remote_thread.h"

namespace agent {
using supervisor::RemoteThread;
using supervisor::WriteRemote;

bool AgentHost::Inject(pid_t tid, bool trapIoctls, bool second, int& other) {
    other = -1;
    if (stateFd_ < 0 || channelFd_ < 0) return false;
    const Header& linked = ImageHeader();
    RemoteThread remote(tid);
    const RemoteThread::TellOther tell{remote, other};
    if (!remote.Begin()) return false;
    // At the first of Bases that is free (the second alone where asked), the header's
    // addresses moved with it.
    long at = 0;
    constexpr long NoReplace = 0x100000;  // MAP_FIXED_NOREPLACE
    Header h = linked;
    for (std::size_t k = second ? 1 : 0; k < std::size(Bases); ++k) {
        if (!remote.Call(SYS_mmap, at, static_cast<long>(Bases[k]),
                         static_cast<long>(linked.totalBytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | NoReplace, -1, 0))
            return false;
        if (at == static_cast<long>(Bases[k])) break;
        long ignored = 0;  // a kernel that took the flag for a hint put it elsewhere
        // A result from -4095 to -1 is a negated errno, such as -17 for an occupied range, so
        // there is nothing to unmap. Resetting to 0 afterwards lets the check below the loop tell
        // that no base was won.
        if (at > 0 || at < -4095)
            remote.Call(SYS_munmap, ignored, at, static_cast<long>(linked.totalBytes));
        at = 0;
    }
    if (at == 0) return false;
    const auto base = static_cast<std::uint64_t>(at);
    h.base = base;
    for (std::uint64_t* address : {&h.init, &h.gate, &h.data, &h.idle, &h.stack})
        *address = At(*address, base);
    long rc = 0;
    Data data{};
    // The pid is the supervisor's, since this runs here, but the thread opens the paths, so the
    // strings must lie in its memory.
    for (int k = 0; k < 2; ++k) {
        const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" +
                                 std::to_string(k == 0 ? stateFd_ : channelFd_);
        std::snprintf(data.path[k], sizeof data.path[k], "%s", path.c_str());
    }
    // The text is written while its pages are still writable; mprotect then takes that away and
    // makes them executable, so it has to come last.
    if (!WriteRemote(tid, h.base, ImageBytes, ImageSize) ||
        !WriteRemote(tid, h.data + offsetof(Data, path), data.path, sizeof data.path) ||
        !remote.Call(SYS_mprotect, rc, static_cast<long>(h.base), static_cast<long>(h.textBytes),
                     PROT_READ | PROT_EXEC) ||
        rc != 0)
        return false;
    long stateFd = -1;
    long channelFd = -1;
    const auto path = [&h](int k) {
        return static_cast<long>(h.data + offsetof(Data, path) + sizeof data.path[0] * k);
    };
    if (!remote.Call(SYS_open, stateFd, path(0), O_RDONLY | O_CLOEXEC) || stateFd < 0) return false;
    if (!remote.Call(SYS_open, channelFd, path(1), O_RDWR | O_CLOEXEC) || channelFd < 0) {
        // Init has not run yet, so the first descriptor must be closed here or it would stay open
        // in the program.
        remote.Call(SYS_close, rc, stateFd);
        return false;
    }
    // Init closes both descriptors, whatever it finds.
    if (!remote.Function(h.init, h.stack, h.idle, rc, stateFd, channelFd,
                         trapIoctls ? TrapIoctls : 0))
        return false;
    remote.Restore();
    return rc == 0;
}

void AgentHost::PermitTracer(pid_t tid) {
    RemoteThread remote(tid);
    long rc = 0;
    // The prctl has to run in the thread itself, because it names who may trace the calling
    // process. Its result is dropped.
    if (remote.Begin()) (void)remote.Call(SYS_prctl, rc, PR_SET_PTRACER, ::getpid());
}

}  // namespace agent
