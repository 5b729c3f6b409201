// trainer-board-run PROGRAM [ARGS...]: runs PROGRAM, and every process it starts, with the
// simulated board of trainer-panel in place of the PC's parallel ports: /dev/parport0-2,
// /dev/port, and ioperm and iopl with the in and out instructions. It reaches any x86-64 Linux
// program, static or dynamic, with or without the C library.
//
// The program runs in this process (its process id, its parent, its signals and its exit status
// are trainer-board-run's) under a seccomp filter whose port calls a supervisor answers
// (supervisor/syscall_server.h). The supervisor, a process of its own that is no child of the
// program, traces it up to each execve, where it puts the agent into the new image
// (agent/): the in and out instructions that fault are then carried out inside the
// program, through the board's channel, and the program runs untraced. The supervisor seizes a
// thread again only for a moment, at a clone, fork or execve, to follow the new thread, process
// or image (Tracer). Where the agent cannot be put in (a board without the channel, a step that
// fails, TRAINER_BOARD_RUN_TRACED set) the process stays traced and the instructions are carried
// out at their stops (supervisor/port_faults.h). The connection to the board is the supervisor's: a
// program cannot lose it by closing its descriptors. What cannot be served (a 32-bit program, a
// kernel without seccomp's user notification or without ptrace) is said in one line on stderr and
// never left to reach the real ports.

#include <elf.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/agent_image.h"
#include "fast_library/fast_ports.h"
#include "rt/said.h"
#include "sim_board/descriptor_passing.h"
#include "supervisor/agent_calls.h"
#include "supervisor/agent_host.h"
#include "supervisor/board_link.h"
#include "supervisor/port_faults.h"
#include "supervisor/remote_memory.h"
#include "supervisor/syscall_server.h"
#include "supervisor/tracees.h"

namespace {

using supervisor::Tracees;

// Not in every system's headers yet: the listener's flag that wakes the server's thread on the
// processor of the waiting program, which makes a notification's round trip several times
// faster.
constexpr unsigned long NotifSetFlags = SECCOMP_IOW(4, __u64);
constexpr unsigned long SyncWakeUp = 1;  // given by value, not through a pointer

void Say(const std::string& text) {
    std::fprintf(stderr, "trainer-board-run: %s\n", text.c_str());
}

int Usage(int status) {
    std::fputs(rt::Said("Usage: trainer-board-run [--lang=LANG] PROGRAM [ARGS...]\n"
                        "Runs PROGRAM with the simulated trainer board (trainer-panel or\n"
                        "trainer-panel --board-only must be running) in place of the parallel "
                        "ports.\n"
                        "  --lang=LANG  the language of these lines: es (Spanish, the default) or\n"
                        "               en (English); TRAINER_LANG=LANG does the same\n",
                        "Uso: trainer-board-run [--lang=IDIOMA] PROGRAMA [ARGUMENTOS...]\n"
                        "Ejecuta PROGRAMA con la tarjeta entrenadora simulada (trainer-panel o\n"
                        "trainer-panel --board-only debe estar en marcha) en lugar de los puertos\n"
                        "paralelos.\n"
                        "  --lang=IDIOMA  el idioma de estas líneas: es (español, por omisión) o\n"
                        "                 en (inglés); TRAINER_LANG=IDIOMA hace lo mismo\n")
                   .c_str(),
               status == 0 ? stdout : stderr);
    return status;
}

// Sends and receives the listener and the board's connection (-1 when there is none) over a
// Unix socket: a byte with the listener, saying how many follow (1 or 2), and a byte with the
// board's connection where there is one.
bool SendDescriptors(int socket, int listener, int board) {
    return sim::SendWithDescriptor(socket, board >= 0 ? 2 : 1, listener) == 1 &&
           (board < 0 || sim::SendWithDescriptor(socket, 2, board) == 1);
}
bool ReceiveDescriptors(int socket, int& listener, int& board) {
    board = -1;
    std::uint8_t count = 0;
    if (sim::ReceiveWithDescriptor(socket, count, listener) != 1 || listener < 0) return false;
    if (count != 2) return count == 1;
    std::uint8_t second = 0;
    return sim::ReceiveWithDescriptor(socket, second, board) == 1 && board >= 0;
}

// The program's name as the board shows it (the kernel's 15 characters of it).
void TakeTheProgramsName(const std::string& program) {
    const std::size_t slash = program.rfind('/');
    const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

// Whether a file is no ELF program (a script, say: its interpreter is checked when it starts)
// or a 64-bit x86 one.
bool NotAnotherMachinesProgram(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // nothing to tell; execve says what is wrong
    Elf64_Ehdr header{};
    const bool read = ::pread(fd, &header, sizeof header, 0) == sizeof header;
    ::close(fd);
    if (!read || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return true;
    return header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_machine == EM_X86_64;
}

// Whether the program that a thread now runs is a 64-bit x86 one.
bool RunsX8664(pid_t tid, std::string& what) {
    const std::string exe = "/proc/" + std::to_string(tid) + "/exe";
    char target[4096] = {};
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
    what = n > 0 ? target : exe;
    return NotAnotherMachinesProgram(exe);
}

// Whether the program that a thread now runs has no program interpreter (a static one, which
// gets no fast library).
bool RunsStatic(pid_t tid) {
    const int fd = ::open(("/proc/" + std::to_string(tid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr header{};
    bool interpreter = true;
    if (::pread(fd, &header, sizeof header, 0) == sizeof header &&
        header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum < 256) {
        interpreter = false;
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr p{};
            if (::pread(fd, &p, sizeof p, static_cast<off_t>(header.e_phoff + i * sizeof p)) !=
                    sizeof p ||
                p.p_type == PT_INTERP)
                interpreter = true;
        }
    }
    ::close(fd);
    return !interpreter;
}

// The file that execvp would run for the name, as it searches PATH.
std::string Resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t colon = folders.find(':', start);
        if (colon == std::string::npos) colon = folders.size();
        const std::string folder = folders.substr(start, colon - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return name;
}

constexpr char Attached = 'A';
constexpr char Serving = 'S';

void Refuse32Bit(const std::string& what) {
    Say(what + rt::Said(" is not a 64-bit x86 program: only those reach the simulated board; it "
                        "was stopped before it started",
                        " no es un programa x86 de 64 bits: solo esos llegan a la tarjeta "
                        "simulada; se lo detuvo antes de que empezara"));
}

// The processes: each traced thread's stops, and the ends of the processes that run untraced
// with the agent, until none is left.
//
// A process whose image has the agent (agent/) is traced only for a moment: at its
// execve, where the agent is put in; at a clone, fork or execve, for which the server's thread
// hands its thread over to be seized (Follow) before the call goes on; and at the stops that
// follow (the new thread's first stop, the event of the call). At each of those stops the
// thread is let go again, with the signal it stopped for, which the agent then takes. Where the
// agent cannot be put in, the process stays traced and its in and out instructions are carried
// out at their stops as before.
bool KeepsTheAgentsAddressEmpty(const std::string& path);
// What an ELF program's dynamic section names: the libraries it needs, and its whole string
// table (the names of the symbols it takes from them and gives). Empty for a static program.
struct DynamicNames {
    std::vector<std::string> needed;
    std::string strings;
};
DynamicNames ReadDynamicNames(const std::string& path);

// The program an execve or execveat is about to run, as a path from the root or from the
// process's folder (empty for another call, or where it cannot be told).
std::string ImageOf(const seccomp_notif& n) {
    const bool at = n.data.nr == SYS_execveat;
    if (n.data.nr != SYS_execve && !at) return {};
    char path[4096];
    if (!supervisor::ReadRemoteString(static_cast<pid_t>(n.pid), n.data.args[at ? 1 : 0], path,
                                      sizeof path) ||
        path[0] == '\0')
        return {};
    if (path[0] == '/') return path;
    if (at && static_cast<int>(n.data.args[0]) != AT_FDCWD) return {};
    return "/proc/" + std::to_string(n.pid) + "/cwd/" + path;
}

// Whether this process (the supervisor) traces the thread now.
bool TracedBySupervisor(pid_t tid) {
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) == ::getpid();
    return false;
}

class Tracer {
  public:
    // Every thread is traced with these (PTRACE_O_TRACESECCOMP for a low copy's filter).
    static constexpr long Options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                                    PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACESECCOMP;

  private:
    static constexpr std::uint64_t ServedSignals =
        (std::uint64_t{1} << (SIGSEGV - 1)) | (std::uint64_t{1} << (SIGSYS - 1));

  public:
    Tracer(Tracees& tracees, port::Backend& bus, supervisor::SyscallServer& server,
           agent::AgentHost* host, int listener)
        : tracees_(tracees), bus_(bus), server_(server), host_(host), listener_(listener) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    // From the server's thread: a thread about to clone, fork or execve, which may run
    // untraced. It is seized before its call goes on (notification `id`).
    // `image`: for an execve, the program it runs where known (a path), else empty.
    void Follow(std::uint64_t id, pid_t tid, std::string image) {
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({id, tid, std::move(image)});
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // From the server's thread: a thread whose dup, dup2, dup3 or F_DUPFD (notification `id`)
    // copies the port file on `source` to `fd`, below the server's range. It is stopped, its
    // process given the filter for `fd`, and its call made again (SyscallServer::OnLowCopy).
    void CoverLowCopy(std::uint64_t id, pid_t tid, int source, int fd) {
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({id, tid, {}, source, fd});
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    // Follows every thread from the first one, attached, until none is left. SIGCHLD must be
    // blocked in every thread of the process.
    void Run(pid_t first) {
        tracees_.Started(first, 0);
        live_.insert(first);
        groupOf_[first] = first;
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        const int stops = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
        for (;;) {
            Reap();
            Seize();
            if (live_.empty() && watched_.empty()) break;
            std::vector<pollfd> fds{{stops, POLLIN, 0}, {wake_, POLLIN, 0}};
            std::vector<pid_t> groups;
            for (const auto& [group, fd] : watched_) {
                fds.push_back({fd, POLLIN, 0});
                groups.push_back(group);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            signalfd_siginfo info{};
            while (::read(stops, &info, sizeof info) == sizeof info) {
            }
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0) Gone(groups[i - 2]);
        }
    }

  private:
    struct Request {
        std::uint64_t id;
        pid_t tid;
        std::string image;
        int source = -1;  // a low copy's (CoverLowCopy), or -1
        int fd = -1;
    };

    // Every stop and end waiting, without blocking.
    void Reap() {
        for (;;) {
            int status = 0;
            const pid_t tid = ::waitpid(-1, &status, __WALL | WNOHANG);
            if (tid <= 0) {
                if (tid < 0 && errno == EINTR) continue;
                return;
            }
            Waited(tid, status);
        }
    }

    void Waited(pid_t tid, int status) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (GroupOf(tid) == tid) lowCopies_.erase(tid);
            live_.erase(tid);
            tracees_.Ended(tid);
            groupOf_.erase(tid);
            server_.ProcessEnded();
        } else if (WIFSTOPPED(status)) {
            Stopped(tid, status);
        }
    }

    // The threads handed over by the server's thread: seized (those not traced already), and
    // their calls let go on.
    void Seize() {
        std::vector<Request> requests;
        {
            const std::lock_guard lock(mutex_);
            requests.swap(requests_);
        }
        for (const Request& request : requests) {
            if (request.fd >= 0) {
                Cover(request);
                continue;
            }
            if (live_.count(request.tid) == 0) {
                if (::ptrace(PTRACE_SEIZE, request.tid, nullptr,
                             reinterpret_cast<void*>(Options)) == 0) {
                    live_.insert(request.tid);
                } else if (errno == EPERM && !request.image.empty() &&
                           ReadDynamicNames(request.image).needed.empty()) {
                    TracedByAnother(request.tid);
                }
            }
            seccomp_notif_resp r{};
            r.id = request.id;
            r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
        }
    }

    // A low copy's filter (supervisor::LowCopyFilter) from the server's thread: the thread,
    // waiting for its call's answer, is seized where it is not traced and stopped
    // (PTRACE_INTERRUPT ends the wait with ERESTARTSYS), the filter added, and the thread let go
    // before its call, which it makes again. Where it cannot be stopped, its call goes on
    // uncovered; a stop of its own that comes first is its own, and the call, made again after
    // it, comes back here.
    void Cover(const Request& request) {
        const pid_t tid = request.tid;
        const auto uncovered = [&] {
            server_.Covered(tid, request.fd, false);
            seccomp_notif_resp r{};
            r.id = request.id;
            r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &r);
        };
        if (live_.count(tid) == 0) {
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, reinterpret_cast<void*>(Options)) != 0) {
                uncovered();
                return;
            }
            live_.insert(tid);
        }
        if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
            uncovered();
            return;  // gone: its end is reaped as any
        }
        int status = 0;
        pid_t got = -1;
        while ((got = ::waitpid(tid, &status, __WALL)) < 0 && errno == EINTR) {
        }
        if (got != tid) return;
        if (!WIFSTOPPED(status) || (status >> 16) != PTRACE_EVENT_STOP ||
            WSTOPSIG(status) != SIGTRAP) {
            Waited(tid, status);
            return;
        }
        CoverAtStop(tid, request.fd);
    }

    // At a stop of the thread before its call: the filter added, the process kept traced (the
    // filter's stops need a tracer of every thread), and the thread let go to make its call
    // again.
    void CoverAtStop(pid_t tid, int fd) {
        const pid_t group = GroupOf(tid);
        int other = -1;
        const bool added = supervisor::AddLowCopyFilter(tid, fd, other);
        if (added) {
            lowCopies_.insert(group);
            TraceEveryThread(group);
        }
        server_.Covered(tid, fd, added);
        if (other != -1) {
            Waited(tid, other);
        } else {
            Resume(tid, 0);
        }
    }

    void TraceEveryThread(pid_t group) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(group) + "/task", error)) {
            const pid_t t = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
            if (t <= 0 || live_.count(t) != 0) continue;
            if (::ptrace(PTRACE_SEIZE, t, nullptr, reinterpret_cast<void*>(Options)) == 0) {
                live_.insert(t);
                groupOf_[t] = group;
            }
        }
    }

    // A call that a low copy's filter stopped: the server answers it, or leaves it to the
    // kernel, or it copies the port file to another low descriptor, which is covered first.
    void ServeLowCopy(pid_t tid) {
        unsigned long data = 0;
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &data) != 0 ||
            data != supervisor::LowCopyTrace ||
            ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
            Resume(tid, 0);
            return;
        }
        const std::uint64_t args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
        long result = 0;
        int source = -1;
        int cover = -1;
        using Call = supervisor::SyscallServer::LowCall;
        switch (server_.ServeLowCopy(tid, static_cast<long>(regs.orig_rax), args, result, source,
                                     cover)) {
            case Call::Kernel:
                break;
            case Call::Answered:
                regs.orig_rax = ~0ull;  // not made: its value is the server's
                regs.rax = static_cast<unsigned long long>(result);
                ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
                break;
            case Call::Cover:
                CoverAtStop(tid, cover);
                return;
        }
        Resume(tid, 0);
    }

    // A thread that another program traces (strace or a debugger run under trainer-board-run)
    // cannot be seized: the image it is about to run gets no agent. A dynamic one has the fast
    // library carry out its in and out instructions; a static one's (or a script's) will end it
    // with SIGSEGV, which is said once a process, with what to do instead.
    void TracedByAnother(pid_t tid) {
        const pid_t group = GroupOf(tid);
        if (!toldTraced_.insert(group).second) return;
        const std::string n = std::to_string(group);
        Say(rt::Said(
            "process " + n +
                " is traced by another program (strace or a debugger) under "
                "trainer-board-run, which therefore cannot serve its in and out "
                "instructions (they end it with SIGSEGV); trace it from outside "
                "instead, once it runs: strace -p " +
                n + ", or gdb -p " + n + " with 'handle SIGSEGV SIGSYS nostop noprint pass'",
            "el proceso " + n +
                " es rastreado por otro programa (strace o un depurador) bajo "
                "trainer-board-run, que por eso no puede servir sus instrucciones in y "
                "out (lo terminan con SIGSEGV); rastréelo desde fuera, una vez en "
                "marcha: strace -p " +
                n + ", o gdb -p " + n + " con 'handle SIGSEGV SIGSYS nostop noprint pass'"));
    }

    void Resume(pid_t tid, int signal) {
        ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }

    // Lets the thread go on: untraced where its process has the agent.
    void Go(pid_t tid, int signal) {
        const pid_t group = GroupOf(tid);
        if (agents_.count(group) == 0 || lowCopies_.count(group) != 0) {
            Resume(tid, signal);
            return;
        }
        ::ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        live_.erase(tid);
        if (watched_.count(group) == 0) {
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, group, 0));
            if (fd >= 0) {
                watched_[group] = fd;
            } else {
                server_.ProcessEnded();  // gone already
            }
        }
    }

    // A new thread at its first stop, its grant taken: let go. A new process that has the agent
    // first lets the supervisor trace it again (where Yama would not).
    void Born(pid_t tid) {
        if (host_ != nullptr && GroupOf(tid) == tid && agents_.count(tid) != 0)
            host_->PermitTracer(tid);
        Go(tid, 0);
    }

    // The thread group of a thread, as the kernel has it.
    pid_t GroupOf(pid_t tid) {
        auto known = groupOf_.find(tid);
        if (known != groupOf_.end()) return known->second;
        std::ifstream status("/proc/" + std::to_string(tid) + "/status");
        pid_t group = tid;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Tgid:", 0) == 0) {
                group = static_cast<pid_t>(std::stol(line.substr(5)));
                break;
            }
        }
        groupOf_[tid] = group;
        return group;
    }

    // An untraced process has ended: its threads go, and its files may be free now.
    void Gone(pid_t group) {
        auto watched = watched_.find(group);
        if (watched == watched_.end()) return;
        ::close(watched->second);
        watched_.erase(watched);
        agents_.erase(group);
        trapped_.erase(group);
        for (auto it = groupOf_.begin(); it != groupOf_.end();) {
            if (it->second == group && live_.count(it->first) == 0) {
                tracees_.Ended(it->first);
                it = groupOf_.erase(it);
            } else {
                ++it;
            }
        }
        server_.ProcessEnded();
    }

    // A new thread: threads that ended in untraced processes are forgotten now and then, so
    // that the table of grants never fills up.
    void Started(pid_t tid, pid_t parent) {
        tracees_.Started(tid, parent);
        const pid_t group = GroupOf(tid);
        if (agents_.count(GroupOf(parent)) != 0) agents_.insert(group);
        if (trapped_.count(GroupOf(parent)) != 0) trapped_.insert(group);
        if (lowCopies_.count(GroupOf(parent)) != 0) lowCopies_.insert(group);
        if (++started_ % 256 == 0) {
            tracees_.Prune([this](pid_t t) {
                auto known = groupOf_.find(t);
                const pid_t g = known != groupOf_.end() ? known->second : t;
                const bool exists = ::syscall(SYS_tgkill, g, t, 0) == 0 || errno == EPERM;
                if (!exists && known != groupOf_.end()) groupOf_.erase(known);
                return exists;
            });
        }
    }

    void Stopped(pid_t tid, int status) {
        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (live_.count(tid) == 0) {
            // A new thread or process, stopped before its first instruction: it waits for the
            // event of the thread that started it, where it took that thread's grant.
            live_.insert(tid);
            if (parents_.erase(tid) == 0) {
                waiting_.insert(tid);
                return;
            }
            Born(tid);
            return;
        }
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
            event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child);
            const auto c = static_cast<pid_t>(child);
            // The grant as it is now, while the thread that started it is stopped: not what an
            // ioperm it makes once it goes on grants.
            Started(c, tid);
            if (waiting_.erase(c) != 0) {
                Born(c);
            } else {
                parents_[c] = tid;
            }
            Go(tid, 0);
            return;
        }
        if (event == PTRACE_EVENT_EXEC) {
            unsigned long former = 0;
            ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former);
            if (static_cast<pid_t>(former) != tid) {
                tracees_.Renamed(static_cast<pid_t>(former), tid);
                live_.erase(static_cast<pid_t>(former));
                groupOf_.erase(static_cast<pid_t>(former));
            }
            groupOf_[tid] = tid;
            std::string what;
            if (!RunsX8664(tid, what)) {
                Refuse32Bit(what);
                ::kill(tid, SIGKILL);
                Resume(tid, 0);
                return;
            }
            // SIGSEGV and SIGSYS unblocked in the new image, whatever mask it inherited: they
            // are never blocked here (see agent_calls.cpp).
            std::uint64_t mask = 0;
            if (::ptrace(PTRACE_GETSIGMASK, tid, sizeof mask, &mask) == 0 &&
                (mask & ServedSignals) != 0) {
                mask &= ~ServedSignals;
                ::ptrace(PTRACE_SETSIGMASK, tid, sizeof mask, &mask);
            }
            // The new image: the agent is put in, or the process stays traced.
            // The trap of ppdev's requests for a static image (a dynamic one has the fast
            // library), once a line of processes: filters outlive execve.
            const bool trap = RunsStatic(tid) && trapped_.count(tid) == 0;
            int other = -1;
            const bool second = KeepsTheAgentsAddressEmpty("/proc/" + std::to_string(tid) + "/exe");
            if (host_ != nullptr && host_->Inject(tid, trap, second, other)) {
                agents_.insert(tid);
                if (trap) trapped_.insert(tid);
            } else {
                agents_.erase(tid);
            }
            if (other != -1) {
                Waited(tid, other);  // a signal or the end that came meanwhile, as its own
            } else {
                Go(tid, 0);
            }
            return;
        }
        if (event == PTRACE_EVENT_STOP) {
            // A group stop (SIGSTOP, SIGTSTP, ...): the thread stays stopped until SIGCONT.
            const bool group =
                signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
            if (agents_.count(GroupOf(tid)) != 0 && lowCopies_.count(GroupOf(tid)) == 0) {
                Go(tid, 0);  // stopped as the group is, untraced
            } else if (group) {
                ::ptrace(PTRACE_LISTEN, tid, nullptr, nullptr);
            } else {
                Resume(tid, 0);
            }
            return;
        }
        if (event == PTRACE_EVENT_SECCOMP) {
            ServeLowCopy(tid);
            return;
        }
        if (event != 0) {
            Go(tid, 0);
            return;
        }
        if (agents_.count(GroupOf(tid)) != 0) {
            Go(tid, signal);  // the agent takes it, in and out faults among them
            return;
        }
        if (signal == SIGSEGV && supervisor::CarryOutPortFault(tid, tracees_, bus_)) {
            Resume(tid, 0);
            return;
        }
        if (signal == SIGSYS && ServeTrapped(tid)) {
            Resume(tid, 0);
            return;
        }
        Resume(tid, signal);
    }

    // A process that the agent could not be put in may still have the agent's trap of ppdev's
    // requests from a program before it (filters outlive execve): the trapped call is answered
    // as its notification would have been, and the thread goes on past it. False for any other
    // SIGSYS, which is the program's.
    bool ServeTrapped(pid_t tid) {
        constexpr int SeccompTrap = 1;  // SIGSYS's si_code from a seccomp trap (SYS_SECCOMP)
        siginfo_t info{};
        if (::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0 || info.si_code != SeccompTrap ||
            info.si_errno != static_cast<int>(agent::TrapData))
            return false;
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
        // The kernel's trap of the call the thread stopped at (its number back in rax, the
        // address after it named), not one the program forged and sent itself.
        if (info.si_syscall != SYS_ioctl || regs.rax != SYS_ioctl ||
            regs.rip != reinterpret_cast<std::uint64_t>(info.si_call_addr))
            return false;
        const std::uint64_t args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
        regs.rax =
            static_cast<unsigned long long>(server_.ServeTrapped(tid, info.si_syscall, args));
        return ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
    }

    Tracees& tracees_;
    port::Backend& bus_;
    supervisor::SyscallServer& server_;
    agent::AgentHost* host_;
    int listener_;
    int wake_ = -1;
    std::mutex mutex_;
    std::vector<Request> requests_;   // from the server's thread
    std::set<pid_t> live_;            // traced now
    std::set<pid_t> lowCopies_;       // processes with a low copy's filter: traced for good
    std::map<pid_t, pid_t> parents_;  // new threads announced, not yet stopped (their parent)
    std::set<pid_t> waiting_;         // new threads stopped, not yet announced
    std::map<pid_t, pid_t> groupOf_;  // each thread's thread group
    std::set<pid_t> agents_;          // thread groups whose image has the agent
    std::set<pid_t> trapped_;         // thread groups whose filters have the agent's trap
    std::map<pid_t, int> watched_;    // untraced thread groups, by a pidfd of each
    std::set<pid_t> toldTraced_;      // thread groups said to be traced by another program
    unsigned started_ = 0;
};

// ---- the view shared with the programs, and the library that uses it ----

// The supervisor's view of the port files (fast_library/fast_ports.h), in a memfd that cannot
// change size, which the programs map read-only after their Hello; and the board's channel beside
// it. The view, and its memfd (-1 where there is none).
struct View {
    fast::State* state = nullptr;
    int fd = -1;
};
View ShareTheView(supervisor::SyscallServer& server, supervisor::BoardLink& link) {
    const int fd = ::memfd_create("trainer-board-state", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return {};
    void* at = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(fast::StateBytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        at = ::mmap(nullptr, fast::StateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    auto* state = static_cast<fast::State*>(at);
    state->magic = fast::Magic;
    state->version = fast::Version;
    state->supervisor = static_cast<std::int32_t>(::getpid());
    for (fast::File& f : state->files) f.own.store(-1);
    server.Share(state, fd, [&link] { return link.ChannelDescriptor(); });
    return {state, fd};
}

// The fast library's path: beside this program in the build tree, or where it is installed
// relative to it. Empty where there is none, or where its path could not stand in LD_PRELOAD
// (which a space or a colon would cut).
std::string FastLibrary() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + TRAINER_FAST_LIBRARY,
          folder + TRAINER_FAST_FROM_BIN + "/" + TRAINER_FAST_LIBRARY}) {
        char whole[PATH_MAX];
        struct stat st {};
        if (::realpath(candidate.c_str(), whole) == nullptr || ::stat(whole, &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const std::string found = whole;
        if (found.find_first_of(" :") == std::string::npos) return found;
    }
    return {};
}

DynamicNames ReadDynamicNames(const std::string& path) {
    DynamicNames names;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    const auto read = [fd](void* into, std::size_t size, std::uint64_t at) {
        return ::pread(fd, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    };
    Elf64_Ehdr header{};
    if (read(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr) &&
        header.e_phnum < 256) {
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        const Elf64_Phdr* dynamic = nullptr;
        if (read(segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
            for (const Elf64_Phdr& p : segments)
                if (p.p_type == PT_DYNAMIC) dynamic = &p;
        }
        // The file offset of an address, through the loaded segments.
        const auto offsetOf = [&segments](std::uint64_t address, std::uint64_t& offset) {
            for (const Elf64_Phdr& p : segments) {
                if (p.p_type == PT_LOAD && address >= p.p_vaddr &&
                    address < p.p_vaddr + p.p_filesz) {
                    offset = address - p.p_vaddr + p.p_offset;
                    return true;
                }
            }
            return false;
        };
        std::vector<Elf64_Dyn> entries;
        if (dynamic != nullptr && dynamic->p_filesz < (1u << 20)) {
            entries.resize(dynamic->p_filesz / sizeof(Elf64_Dyn));
            if (!read(entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic->p_offset))
                entries.clear();
        }
        std::uint64_t strings = 0;
        std::uint64_t size = 0;
        for (const Elf64_Dyn& d : entries) {
            if (d.d_tag == DT_STRTAB) strings = d.d_un.d_ptr;
            if (d.d_tag == DT_STRSZ) size = d.d_un.d_val;
        }
        std::uint64_t base = 0;
        if (strings != 0 && size < (64u << 20) && offsetOf(strings, base)) {
            names.strings.resize(size);
            if (!read(names.strings.data(), size, base)) names.strings.clear();
            for (const Elf64_Dyn& d : entries) {
                if (d.d_tag == DT_NEEDED && d.d_un.d_val < names.strings.size())
                    names.needed.emplace_back(names.strings.c_str() + d.d_un.d_val);
            }
        }
    }
    ::close(fd);
    return names;
}

// Whether an ELF program loads AddressSanitizer's run-time library, which stops the program
// unless it comes first of all the libraries (a preloaded one included).
bool NeedsAddressSanitizerFirst(const std::string& path) {
    for (const std::string& name : ReadDynamicNames(path).needed) {
        if (name.rfind("libasan.so", 0) == 0 || name.rfind("libclang_rt.asan", 0) == 0) return true;
    }
    return false;
}

// Whether a program is built with a sanitizer that keeps the agent's first address empty:
// ThreadSanitizer and MemorySanitizer, whose start (called from the program, linked in with
// clang, from their library with gcc) shows among its dynamic names.
bool KeepsTheAgentsAddressEmpty(const std::string& path) {
    const std::string strings = ReadDynamicNames(path).strings;
    for (const char* start : {"__tsan_init", "__msan_init"}) {
        for (std::size_t at = strings.find(start); at != std::string::npos;
             at = strings.find(start, at + 1)) {
            const std::size_t end = at + std::strlen(start);
            if ((at == 0 || strings[at - 1] == '\0') && end < strings.size() &&
                strings[end] == '\0')
                return true;
        }
    }
    return false;
}

// Adds the library to the programs' LD_PRELOAD, after whatever the user preloads already; not
// for a program built with AddressSanitizer's shared run-time, which must come first.
void PreloadTheFastLibrary(const std::string& program) {
    const std::string library = FastLibrary();
    if (library.empty() || NeedsAddressSanitizerFirst(program)) return;
    const char* already = std::getenv("LD_PRELOAD");
    const std::string value =
        already != nullptr && *already != '\0' ? std::string(already) + ":" + library : library;
    ::setenv("LD_PRELOAD", value.c_str(), 1);
}

// The supervisor, in a process of its own: attaches to the program's process, takes its
// listener and board connection, serves them and follows every process it starts, until none
// is left.
[[noreturn]] void Supervise(pid_t program, int channel) {
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
    }
    // Ended with the program, not before it: the terminal's signals are the program's to take.
    for (const int signal :
         {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(signal, &ignore, nullptr);
    }
    if (::ptrace(PTRACE_SEIZE, program, nullptr, reinterpret_cast<void*>(Tracer::Options)) != 0) {
        const char failed = 0;
        (void)!::write(channel, &failed, 1);
        ::_exit(1);
    }
    if (::write(channel, &Attached, 1) != 1) ::_exit(1);
    int listener = -1;
    int board = -1;
    if (!ReceiveDescriptors(channel, listener, board)) ::_exit(1);
    static supervisor::BoardLink link;
    link.Adopt(board);
    ::ioctl(listener, NotifSetFlags, SyncWakeUp);
    static Tracees tracees;
    static supervisor::SyscallServer server(listener, link, tracees,
                                            static_cast<pid_t>(::gettid()));
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    ::sigaction(supervisor::SyscallServer::WakeSignal, &wake, nullptr);  // no SA_RESTART
    const View view = ShareTheView(server, link);
    // The tracer learns of stops through a signalfd: SIGCHLD stays blocked in every thread.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, nullptr);
    // The agent, for programs on a board with a channel (an older board's programs stay traced).
    if (view.state != nullptr) tracees.Publish(view.state);
    static agent::AgentHost host(view.fd, link.ChannelDescriptor());
    const bool agent = view.state != nullptr && link.ChannelDescriptor() >= 0 &&
                       std::getenv("TRAINER_BOARD_RUN_TRACED") == nullptr;
    static Tracer tracer(tracees, link, server, agent ? &host : nullptr, listener);
    server.OnLowCopy([](std::uint64_t id, pid_t tid, int source, int fd) {
        tracer.CoverLowCopy(id, tid, source, fd);
    });
    server.LookFirst([](const seccomp_notif& n, seccomp_notif_resp& r) {
        using First = supervisor::SyscallServer::First;
        if (agent::IsFollowed(n.data.nr) && !agent::AsksNotToBeFollowed(n)) {
            // A thread traced already (a process with a low copy's filter, one the agent could
            // not be put in) goes on at once: the tracer, which may be busy with the other
            // processes' stops, is not waited for, nor a signal meanwhile given the chance to
            // end the call with EINTR, which no fork or execve gives.
            if (TracedBySupervisor(static_cast<pid_t>(n.pid))) {
                r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                return First::Send;
            }
            tracer.Follow(n.id, static_cast<pid_t>(n.pid), ImageOf(n));
            return First::Taken;
        }
        return agent::AnswerSigaction(n, r) || agent::ToldOfTheAgentsMemory(n, r) ||
                       agent::AnswerFailed(n, r) || agent::AnswerAsk(n, r, tracees) ||
                       agent::AnswerGone(n, r, [] { (void)link.Ready(); })
                   ? First::Send
                   : First::Pass;
    });
    std::thread([] { server.Run(); }).detach();
    if (::write(channel, &Serving, 1) != 1) ::_exit(1);
    ::close(channel);
    tracer.Run(program);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // The lines' language: --lang=es or --lang=en before the program, else TRAINER_LANG=en,
    // else Spanish, the panel's own.
    const char* lang = std::getenv("TRAINER_LANG");
    bool spanish = lang == nullptr || std::string(lang) != "en";
    if (argc >= 2 && (std::string(argv[1]) == "--lang=es" || std::string(argv[1]) == "--lang=en")) {
        spanish = std::string(argv[1]) == "--lang=es";
        --argc;
        ++argv;
    }
    rt::SetSpanishLines(spanish);
    if (argc < 2) return Usage(2);
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") return Usage(0);

    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        Say(
            rt::Said("this kernel has no seccomp user notification (Linux 5.9 or later has it), "
                     "without which the simulated board cannot be given to " +
                         first + "; it was not started",
                     "este núcleo no tiene la notificación de usuario de seccomp (Linux 5.9 o "
                     "posterior la tiene), sin la cual no se le puede dar la tarjeta simulada a " +
                         first + "; no se lo inició"));
        return 126;
    }
    if (!NotAnotherMachinesProgram(Resolve(first))) {
        Refuse32Bit(first);
        return 126;
    }

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return 126;
    // The supervisor may trace this process where the system lets only ancestors trace.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t program = ::getpid();
    // No signal reaches this process until it runs the program: once traced, a signal would
    // stop it for a tracer that is not yet following it (SIGCHLD from the middle process, say).
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved);
    const pid_t middle = ::fork();
    if (middle < 0) {
        Say(rt::Said("cannot start a process: ", "no se puede iniciar un proceso: ") +
            std::strerror(errno));
        return 126;
    }
    if (middle == 0) {
        // Started twice, so that the supervisor is no child of the program's (a program that
        // waits for all its children would wait for it).
        ::close(channel[0]);
        const pid_t supervisor = ::fork();
        if (supervisor != 0) ::_exit(supervisor > 0 ? 0 : 1);
        // The supervisor's own connections to the board name the program too.
        TakeTheProgramsName(first);
        ::sigprocmask(SIG_SETMASK, &saved, nullptr);
        Supervise(program, channel[1]);
    }
    ::close(channel[1]);
    int status = 0;
    ::waitpid(middle, &status, 0);
    char answer = 0;
    if (::read(channel[0], &answer, 1) != 1 || answer != Attached) {
        Say(rt::Said("cannot trace " + first +
                         ", without which its in and out instructions cannot reach the simulated "
                         "board; it was not started",
                     "no se puede rastrear " + first +
                         ", sin lo cual sus instrucciones in y out no pueden llegar a la tarjeta "
                         "simulada; no se lo inició"));
        return 126;
    }
    ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    // The board's connection, made by this process, which becomes the program: the board names
    // the program. Without a board this says so at once, in one line. Made before the filter,
    // whose calls have no one to answer them yet.
    TakeTheProgramsName(first);
    supervisor::BoardLink probe;
    probe.Ready();
    const int board = probe.Release();
    const int listener = supervisor::InstallSyscallFilter();
    if (listener < 0) {
        Say(rt::Said("cannot filter the system calls of ",
                     "no se pueden filtrar las llamadas al "
                     "sistema de ") +
            first + " (" + std::strerror(errno) +
            rt::Said("); it was not started", "); no se lo inició"));
        return 126;
    }
    if (!SendDescriptors(channel[0], listener, board) || ::read(channel[0], &answer, 1) != 1 ||
        answer != Serving)
        return 126;
    ::close(listener);
    if (board >= 0) ::close(board);
    ::close(channel[0]);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    PreloadTheFastLibrary(Resolve(first));
    ::execvp(argv[1], argv + 1);
    const int error = errno;
    Say(first + ": " + std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
