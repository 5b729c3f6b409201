#pragma once
// A thread that trainer-board-run traces, at one of its stops, made to run system calls and
// functions of the supervisor's choosing (agent/agent_image.h's injection, the filter added for
// a port file's low copy) and then put back as it was.

#include <errno.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>

#include "supervisor/remote_memory.h"

namespace supervisor {

// A traced thread made to run code of ours, one stop at a time: each call runs to an int3 and
// its SIGTRAP stop.
class RemoteThread {
  public:
    explicit RemoteThread(pid_t tid) : tid_(tid) {}
    ~RemoteThread() { Restore(); }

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
        if (!WriteRemote(tid_, top, &back, sizeof back)) return false;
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
        if (restart_) {
            // Back on its syscall instruction, its number in rax: the call is made again.
            r = saved_;
            if (saved_.orig_rax != ~0ull) {
                r.rip -= 2;
                r.rax = saved_.orig_rax;
                r.orig_rax = ~0ull;
            }
        }
        ::ptrace(PTRACE_SETREGS, tid_, nullptr, &r);
    }

    // Restore puts the thread back on the system call it stopped in or before (a seccomp stop,
    // or PTRACE_INTERRUPT's stop, which ends a notified call's wait with ERESTARTSYS), so that
    // it makes the call again, instead of past an execve.
    void RestartOnRestore() { restart_ = true; }
    const user_regs_struct& Saved() const { return saved_; }

    // Gives `other` the stop or the end of the thread's own that came during the injection,
    // whatever way the caller returns.
    struct TellOther {
        RemoteThread& remote;
        int& other;
        ~TellOther() { other = remote.Other(); }
    };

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
    bool restart_ = false;
};

}  // namespace supervisor
