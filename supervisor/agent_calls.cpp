#include "supervisor/agent_calls.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "fast_library/fast_ports.h"
#include "rt/said.h"
#include "supervisor/agent_host.h"
#include "supervisor/agent_loader.h"

namespace agent {
namespace {

constexpr long Followed[] = {SYS_clone, SYS_clone3, SYS_fork, SYS_vfork, SYS_execve, SYS_execveat};
constexpr long MemoryCalls[] = {SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect};

bool Read(pid_t pid, std::uint64_t address, void* to, std::size_t size) {
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}
bool Write(pid_t pid, std::uint64_t address, const void* from, std::size_t size) {
    iovec local{const_cast<void*>(from), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// SIGSEGV and SIGSYS are never blocked in a program under the supervisor: on a PC an in or out
// with a grant raises no signal, so a program may block every signal and go on with its port
// I/O, in its signal handlers too; here each is a SIGSEGV (or, ppdev's requests in a static
// program, a SIGSYS), which the kernel would deliver by force, resetting the handler, and the
// program would die. So the signal set of a call that may block them (rt_sigprocmask's, a
// handler's sa_mask) loses those two bits in the program's memory before the kernel reads it.
// A set the program cannot write (read-only memory) is left as it is.
void Unserved(pid_t pid, std::uint64_t set) {
    constexpr std::uint64_t Served =
        (std::uint64_t{1} << (SIGSEGV - 1)) | (std::uint64_t{1} << (SIGSYS - 1));
    std::uint64_t bits = 0;
    if (set == 0 || !Read(pid, set, &bits, sizeof bits) || (bits & Served) == 0) return;
    bits &= ~Served;
    (void)Write(pid, set, &bits, sizeof bits);
}

// The thread group of a thread, as the kernel has it.
pid_t GroupOf(pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
    return tid;
}

}  // namespace

void AddFilterRules(seccomp_program::Program& p, seccomp_program::Program::Label notify,
                    seccomp_program::Program::Label allow) {
    using seccomp_program::Program;
    for (const long nr : Followed)
        p.JumpIfEqual(static_cast<std::uint32_t>(nr), notify, Program::Next());
    const std::uint64_t gate = ImageHeader().gate;
    // Allowed where the call is made at the agent's gate, at either of its addresses; else on
    // to what follows.
    const auto allowAtTheGate = [&p, allow, gate] {
        const auto low = p.NewLabel();
        const auto elsewhere = p.NewLabel();
        p.Load(seccomp_program::IpHighAt);
        p.JumpIfEqual(static_cast<std::uint32_t>(At(gate, Bases[0]) >> 32), low, Program::Next());
        p.JumpIfEqual(static_cast<std::uint32_t>(At(gate, Bases[1]) >> 32), low, elsewhere);
        p.Place(low);
        p.Load(seccomp_program::IpLowAt);
        p.JumpIfEqual(static_cast<std::uint32_t>(gate), allow, elsewhere);
        p.Place(elsewhere);
    };
    // rt_sigaction from anywhere but the gate: of SIGSEGV and SIGSYS always, of any other
    // signal where it sets a handler (its sa_mask may block those two).
    const auto afterSigaction = p.NewLabel();
    const auto actHigh = p.NewLabel();
    p.JumpIfEqual(SYS_rt_sigaction, Program::Next(), afterSigaction);
    allowAtTheGate();
    p.LoadArgLow(0);
    p.JumpIfEqual(SIGSEGV, notify, Program::Next());
    p.JumpIfEqual(SIGSYS, notify, Program::Next());
    p.Load(seccomp_program::ArgLowAt(1));  // act
    p.JumpIfEqual(0, actHigh, notify);
    p.Place(actHigh);
    p.Load(seccomp_program::ArgHighAt(1));
    p.JumpIfEqual(0, allow, notify);
    p.Place(afterSigaction);
    // rt_sigprocmask that may block (SIG_BLOCK or SIG_SETMASK with a set), from anywhere but the
    // gate.
    const auto afterMask = p.NewLabel();
    const auto setHigh = p.NewLabel();
    p.JumpIfEqual(SYS_rt_sigprocmask, Program::Next(), afterMask);
    allowAtTheGate();
    p.LoadArgLow(0);  // how
    p.JumpIfEqual(SIG_UNBLOCK, allow, Program::Next());
    p.Load(seccomp_program::ArgLowAt(1));  // set
    p.JumpIfEqual(0, setHigh, notify);
    p.Place(setHigh);
    p.Load(seccomp_program::ArgHighAt(1));
    p.JumpIfEqual(0, allow, notify);
    p.Place(afterMask);
    // mmap, munmap, mremap and mprotect at an address in the 4 GiB of either of the agent's
    // addresses; the others go on, the call's number loaded again.
    for (const long nr : MemoryCalls) {
        const auto other = p.NewLabel();
        const auto reload = p.NewLabel();
        p.JumpIfEqual(static_cast<std::uint32_t>(nr), Program::Next(), other);
        p.Load(seccomp_program::ArgHighAt(0));
        p.JumpIfEqual(static_cast<std::uint32_t>(Bases[0] >> 32), notify, Program::Next());
        p.JumpIfEqual(static_cast<std::uint32_t>(Bases[1] >> 32), notify, reload);
        p.Place(reload);
        p.LoadNumber();
        p.Place(other);
    }
}

bool IsFollowed(int nr) {
    for (const long followed : Followed)
        if (nr == followed) return true;
    return false;
}

bool AsksNotToBeFollowed(const seccomp_notif& n) {
    std::uint64_t flags = 0;
    if (n.data.nr == SYS_clone) {
        flags = n.data.args[0];
    } else if (n.data.nr == SYS_clone3) {
        // clone_args begins with its flags.
        if (n.data.args[1] < sizeof flags ||
            !Read(static_cast<pid_t>(n.pid), n.data.args[0], &flags, sizeof flags))
            return false;
    }
    return (flags & CLONE_UNTRACED) != 0;
}

bool AnswerSigaction(const seccomp_notif& n, seccomp_notif_resp& r) {
    if (n.data.nr == SYS_rt_sigprocmask) {
        // The set loses SIGSEGV and SIGSYS before the kernel reads it.
        Unserved(static_cast<pid_t>(n.pid), n.data.args[1]);
        r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        return true;
    }
    if (n.data.nr != SYS_rt_sigaction) return false;
    const auto pid = static_cast<pid_t>(n.pid);
    const auto signal = static_cast<int>(n.data.args[0]);
    const std::uint64_t act = n.data.args[1];
    const std::uint64_t old = n.data.args[2];
    Data data{};
    std::uint64_t base = Base;
    if (signal != SIGSEGV && signal != SIGSYS) {
        // Another signal's handler: its sa_mask loses SIGSEGV and SIGSYS.
        if (act != 0) Unserved(pid, act + offsetof(KernelSigaction, mask));
        r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        return true;
    }
    if (n.data.args[3] != 8 || !ReadData(pid, data, &base) || data.ready != 1) {
        if (act != 0) Unserved(pid, act + offsetof(KernelSigaction, mask));
        r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;  // the kernel's, as without the agent
        return true;
    }
    const int index = signal == SIGSEGV ? SegvIndex : SysIndex;
    KernelSigaction wanted{};
    if (act != 0 && !Read(pid, act, &wanted, sizeof wanted)) {
        r.error = -EFAULT;
        return true;
    }
    if (old != 0 && !Write(pid, old, &data.program[index], sizeof data.program[index])) {
        r.error = -EFAULT;
        return true;
    }
    if (act != 0) {
        wanted.mask &= ~((std::uint64_t{1} << (SIGKILL - 1)) | (std::uint64_t{1} << (SIGSTOP - 1)));
        if (!SetProgramDisposition(pid, base, index, wanted)) {
            r.error = -EFAULT;
            return true;
        }
    }
    r.val = 0;
    r.error = 0;
    return true;
}

bool ToldOfTheAgentsMemory(const seccomp_notif& n, seccomp_notif_resp& r) {
    const long nr = n.data.nr;
    if (nr != SYS_mmap && nr != SYS_munmap && nr != SYS_mremap && nr != SYS_mprotect) return false;
    // The filter notifies these calls in the 4 GiB of either of the agent's addresses, and a
    // mmap of a port file anywhere: that one is the server's.
    const std::uint64_t from = n.data.args[0];
    if ((from >> 32) != (Bases[0] >> 32) && (from >> 32) != (Bases[1] >> 32)) return false;
    if (nr == SYS_mmap && static_cast<int>(n.data.args[4]) >= 800) return false;
    r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;  // the kernel's answer, whatever is said here
    const auto pid = static_cast<pid_t>(n.pid);
    const std::uint64_t length = n.data.args[1];
    // A map without MAP_FIXED or MAP_FIXED_NOREPLACE takes the address only as a hint.
    constexpr std::uint64_t NoReplace = 0x100000;  // MAP_FIXED_NOREPLACE
    if (nr == SYS_mmap && (n.data.args[3] & (MAP_FIXED | NoReplace)) == 0) return true;
    Data data{};
    std::uint64_t base = 0;
    if (!ReadData(pid, data, &base)) return true;
    const std::uint64_t end = base + ImageHeader().totalBytes;
    if (from >= end || from + length <= base || from + length < from) return true;
    char line[512];
    const bool spanish = rt::SpanishLines();
    std::snprintf(
        line, sizeof line,
        spanish ? "trainer-board-run: el proceso %d pide la memoria en 0x%llx-0x%llx, "
                  "donde trainer-board-run guarda su agente para las instrucciones in y "
                  "out del programa (%s): ejecute el programa con "
                  "TRAINER_BOARD_RUN_TRACED=1, que no guarda nada allí\n"
                : "trainer-board-run: process %d asks for the memory at 0x%llx-0x%llx, "
                  "where trainer-board-run keeps its agent for the program's in and out "
                  "instructions (%s): run the program with TRAINER_BOARD_RUN_TRACED=1, "
                  "which keeps nothing there\n",
        static_cast<int>(pid), static_cast<unsigned long long>(base),
        static_cast<unsigned long long>(end),
        nr == SYS_mmap && (n.data.args[3] & MAP_FIXED) == 0
            ? (spanish ? "un mapeo allí falla con EEXIST" : "a map there fails with EEXIST")
            : (spanish ? "quitar el mapeo o cambiarlo allí lo termina"
                       : "an unmap or a change there ends them"));
    // Once a process.
    static std::mutex mutex;
    static std::set<pid_t> told;
    const pid_t group = GroupOf(pid);
    const std::lock_guard lock(mutex);
    if (told.insert(group).second) (void)!::write(2, line, std::strlen(line));
    return true;
}

bool AnswerFailed(const seccomp_notif& n, seccomp_notif_resp& r) {
    if (n.data.nr != SYS_ioctl || static_cast<std::uint32_t>(n.data.args[1]) != FailedRequest)
        return false;
    r.val = 0;
    r.error = 0;
    Data data{};
    if (!ReadData(static_cast<pid_t>(n.pid), data)) return true;
    const bool spanish = rt::SpanishLines();
    const char* why =
        data.failure == NoView ? (spanish ? "no tiene vista de los archivos y permisos"
                                          : "it has no view of the files and grants")
        : data.failure == NoBoard
            ? (spanish ? "no tiene canal a la tarjeta" : "it has no channel to the board")
        : data.failure == ForeignView
            ? (spanish ? "su vista de los archivos y permisos no es la de trainer-board-run "
                         "(¿sobrescrita?)"
                       : "its view of the files and grants is not trainer-board-run's "
                         "(overwritten?)")
            : (spanish ? "está en un estado que no conoce" : "it is in a state it does not know");
    char line[512];
    std::snprintf(line, sizeof line,
                  spanish ? "trainer-board-run: el agente del proceso %d no pudo servir la E/S "
                            "de puertos del programa: %s (falla %d en agent.cpp:%d); ejecute el "
                            "programa con TRAINER_BOARD_RUN_TRACED=1, que no necesita agente\n"
                          : "trainer-board-run: the agent in process %d could not serve the "
                            "program's port I/O: %s (failure %d at agent.cpp:%d); run the program "
                            "with TRAINER_BOARD_RUN_TRACED=1, which needs no agent\n",
                  static_cast<int>(n.pid), why, static_cast<int>(data.failure),
                  static_cast<int>(data.failureLine));
    (void)!::write(2, line, std::strlen(line));
    return true;
}

bool AnswerAsk(const seccomp_notif& n, seccomp_notif_resp& r, const supervisor::Tracees& tracees) {
    if (n.data.nr != SYS_ioctl ||
        static_cast<std::uint32_t>(n.data.args[1]) != static_cast<std::uint32_t>(AskRequest))
        return false;
    AskQuery query{};
    if (!Read(static_cast<pid_t>(n.pid), n.data.args[2], &query, sizeof query) ||
        query.count == 0 || query.count > 4) {
        r.error = -EINVAL;
        return true;
    }
    r.val = tracees.Permitted(static_cast<pid_t>(n.pid), query.from, query.count) ? 1 : 0;
    r.error = 0;
    return true;
}

bool AnswerGone(const seccomp_notif& n, seccomp_notif_resp& r, const std::function<void()>& gone) {
    if (n.data.nr != SYS_ioctl || static_cast<std::uint32_t>(n.data.args[1]) != fast::GoneRequest)
        return false;
    gone();
    r.val = 0;
    r.error = 0;
    return true;
}

}  // namespace agent
