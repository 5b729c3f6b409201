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

namespace agent {
namespace {

bool Write(pid_t pid, std::uint64_t address, const void* from, std::size_t size) {
    iovec local{const_cast<void*>(from), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// A traced thread made to run code of ours, one stop at a time: each call runs to an int3 and
// its SIGTRAP stop.
class Remote {
  public:
    explicit Remote(pid_t tid) : tid_(tid) {}
    ~Remote() { Restore(); }

    bool Begin() {
        if (::ptrace(PTRACE_GETREGS, tid_, nullptr, &saved_) != 0) return false;
        errno = 0;
        word_ = ::ptrace(PTRACE_PEEKTEXT, tid_, reinterpret_cast<void*>(saved_.rip), nullptr);
        if (errno != 0) return false;
        begun_ = true;
        return true;
    }

    // A system call, by `mov eax, nr; syscall; int3` put where the thread stopped (the kernel
    // sets rax itself on the way out of execve, so the number must be in the code).
    //
    // The call is the program's as far as the kernel knows: it passes through the program's
    // seccomp filters, the supervisor's among them. Of the injector's calls, mmap, munmap and
    // mprotect at the agent's addresses are notified (agent_calls.cpp looks whether they touch
    // an agent already there), and a later filter of the program's own may trap or refuse any.
    // A notified call waits for the server's thread, never for the tracer, which is waiting
    // here for this call's int3: so the server's thread must answer it on its own, as it does.
    bool Call(long nr, long& result, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
              long f = 0) {
        std::uint8_t code[8] = {0xB8, 0, 0, 0, 0, 0x0F, 0x05, 0xCC};
        const auto n = static_cast<std::uint32_t>(nr);
        std::memcpy(code + 1, &n, 4);
        long word = 0;
        std::memcpy(&word, code, sizeof word);
        if (::ptrace(PTRACE_POKETEXT, tid_, reinterpret_cast<void*>(saved_.rip),
                     reinterpret_cast<void*>(word)) != 0)
            return false;
        user_regs_struct r = saved_;
        r.rdi = static_cast<unsigned long long>(a);
        r.rsi = static_cast<unsigned long long>(b);
        r.rdx = static_cast<unsigned long long>(c);
        r.r10 = static_cast<unsigned long long>(d);
        r.r8 = static_cast<unsigned long long>(e);
        r.r9 = static_cast<unsigned long long>(f);
        return Run(r, result);
    }

    // A function of the agent's, called on the agent's own stack, returning to its int3.
    //
    // The stack as a call instruction leaves it: rsp + 8 aligned to 16 at the function's first
    // instruction (the System V ABI's rule, which the compiler's aligned spills rely on), the
    // return address at rsp. So the return address goes at 16-aligned - 8.
    bool Function(std::uint64_t at, std::uint64_t stack, std::uint64_t back, long& result, long a,
                  long b, long c) {
        const std::uint64_t top = (stack & ~std::uint64_t{15}) - 8;
        if (!Write(tid_, top, &back, sizeof back)) return false;
        user_regs_struct r = saved_;
        r.rip = at;
        r.rsp = top;
        r.rdi = static_cast<unsigned long long>(a);
        r.rsi = static_cast<unsigned long long>(b);
        r.rdx = static_cast<unsigned long long>(c);
        r.eflags &= ~0x400ull;  // the direction flag clear, as the ABI has it at a call
        return Run(r, result);
    }

    // The thread as it was, past its execve (which returns 0): its code word and registers put
    // back. Inject calls it once Init has run; the destructor calls it on every other way out
    // (a failed step), so the thread never goes on in the injected code. Not after the thread
    // has ended, or stopped for something of its own, which Other() then gives to the caller.
    void Restore() {
        if (!begun_ || (other_ != -1 && !WIFSTOPPED(other_))) return;
        begun_ = false;
        ::ptrace(PTRACE_POKETEXT, tid_, reinterpret_cast<void*>(saved_.rip),
                 reinterpret_cast<void*>(word_));
        user_regs_struct r = saved_;
        r.rax = 0;
        r.orig_rax = ~0ull;
        ::ptrace(PTRACE_SETREGS, tid_, nullptr, &r);
    }

  private:
    bool Run(user_regs_struct& r, long& result) {
        r.orig_rax = ~0ull;  // no system call to restart
        if (::ptrace(PTRACE_SETREGS, tid_, nullptr, &r) != 0) return false;
        if (::ptrace(PTRACE_CONT, tid_, nullptr, nullptr) != 0) return false;
        int status = 0;
        if (::waitpid(tid_, &status, __WALL) != tid_) return false;
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP || (status >> 16) != 0) {
            // Anything else (a signal sent meanwhile, the thread killed) ends the injection;
            // the caller gets the stop or the end as the thread's own.
            other_ = status;
            return false;
        }
        user_regs_struct after{};
        if (::ptrace(PTRACE_GETREGS, tid_, nullptr, &after) != 0) return false;
        result = static_cast<long>(after.rax);
        return true;
    }

  public:
    int Other() const { return other_; }

  private:
    pid_t tid_;
    user_regs_struct saved_{};
    long word_ = 0;
    bool begun_ = false;
    int other_ = -1;
};

}  // namespace

bool AgentHost::Inject(pid_t tid, bool trapIoctls, bool second, int& other) {
    other = -1;
    if (stateFd_ < 0 || channelFd_ < 0) return false;
    const Header& linked = ImageHeader();
    Remote remote(tid);
    // Whatever way this returns, a stop or an end of the thread's own that came meanwhile.
    struct Tell {
        Remote& remote;
        int& other;
        ~Tell() { other = remote.Other(); }
    } tell{remote, other};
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
    for (int k = 0; k < 2; ++k) {
        const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" +
                                 std::to_string(k == 0 ? stateFd_ : channelFd_);
        std::snprintf(data.path[k], sizeof data.path[k], "%s", path.c_str());
    }
    if (!Write(tid, h.base, ImageBytes, ImageSize) ||
        !Write(tid, h.data + offsetof(Data, path), data.path, sizeof data.path) ||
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
    Remote remote(tid);
    long rc = 0;
    if (remote.Begin()) (void)remote.Call(SYS_prctl, rc, PR_SET_PTRACER, ::getpid());
}

}  // namespace agent
