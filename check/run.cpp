#include "check/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "check/judge.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"
#include "sim_board/stepper_rotor.h"

extern char** environ;

namespace check {

// The programs the runs started themselves, which their own threads reap.
std::mutex& MainsMutex();
// Declared ahead because EndMarked needs both. Whoever touches the list must hold MainsMutex().
std::vector<pid_t>& Mains();

namespace {
// The runs going on, for the check's own end by a signal: their marks and private folders.
struct LiveRun {
    std::string mark;
    std::string folder;
    pid_t pid = 0;
};
std::mutex liveMutex;
std::vector<LiveRun> live;
std::atomic<int> interruptedBy{0};

void AddLive(const std::string& mark, const std::string& folder, pid_t pid) {
    const std::lock_guard lock(liveMutex);
    live.push_back({mark, folder, pid});
}

void RemoveLive(const std::string& mark) {
    const std::lock_guard lock(liveMutex);
    std::erase_if(live, [&](const LiveRun& r) { return r.mark == mark; });
}
}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr const char* MarkVariable = "TRAINER_BOARD_CHECK_RUN";
constexpr std::size_t KeptOutput = 1u << 20;  // what wait-output still searches
constexpr std::size_t ReportedOutput = 4096;  // the end of the output the report gives
// Stands for a time that does not come; Until uses it when adding a timeout would overflow.
constexpr std::uint64_t Never = UINT64_MAX;

std::string Decimal(double value, int decimals) {
    // to_chars keeps to the C locale's digits whatever locale the process has.
    char text[64];
    // 1.5 with two decimals gives "1.50", which then gets the Spanish comma: "1,50".
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    std::string s(text, end);
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// A scenario gives the 5-way switch with bit 0 = switch 1; the board holds switch 1 in bit 4
// (pin 11, BUSY) and switch 5 in bit 0 (pin 15, ERROR).
port::Byte StatusSwitches(int scenarioBits) {
    unsigned board = 0;
    // The order is mirrored: a scenario's 3 (switches 1 and 2) sets bits 4 and 3, giving 24.
    for (int k = 0; k < sim::SimBoard::StatusSwitches; ++k) {
        if (scenarioBits >> k & 1) board |= 1u << (sim::SimBoard::StatusSwitches - 1 - k);
    }
    return static_cast<port::Byte>(board);
}

// Reads a whole file of /proc by its path under /proc (`procFd`), with plain system calls: the
// runs' ends read many of them. Empty if it cannot be read (the process has gone).
std::string ReadProc(int procFd, const char* relative) {
    std::string text;
    const int fd = ::openat(procFd, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A process of the machine, as its /proc/PID/stat gives it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::uint64_t threads = 0;
};

// Every process of the machine with its parent and its number of threads, from one pass over
// /proc (a process gone meanwhile is left out).
std::vector<ProcessEntry> ProcessTable(int procFd) {
    std::vector<ProcessEntry> table;
    const int dirFd = ::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return table;
    DIR* proc = ::fdopendir(dirFd);
    if (proc == nullptr) {
        ::close(dirFd);
        return table;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[32];
        std::snprintf(path, sizeof path, "%ld/stat", pid);
        const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char stat[1024];
        const ssize_t n = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        // "PID (NAME) STATE PPID PGRP SESSION TTY TPGID FLAGS MINFLT CMINFLT MAJFLT CMAJFLT UTIME
        // STIME CUTIME CSTIME PRIORITY NICE NUM_THREADS ...": the name may hold anything but the
        // last ')' ends it.
        const char* close = std::strrchr(stat, ')');
        if (close == nullptr) continue;
        ProcessEntry e;
        e.pid = static_cast<pid_t>(pid);
        const char* at = close + 1;
        for (int field = 3; field <= 20 && *at != '\0'; ++field) {
            while (*at == ' ') ++at;
            if (field == 4) e.parent = static_cast<pid_t>(std::strtol(at, nullptr, 10));
            if (field == 20) e.threads = std::strtoull(at, nullptr, 10);
            while (*at != ' ' && *at != '\0') ++at;
        }
        table.push_back(e);
    }
    ::closedir(proc);
    return table;
}

// The table of the machine's processes, from a pass over /proc that began after the call. The
// runs' ends ask for one at about the same time, and a pass is costly (a file of /proc for each
// process, and each open and close takes this process's table of descriptors, which every
// thread shares): one pass at a time, and every caller that came while one was going takes the
// next, all of them the same one.
std::shared_ptr<const std::vector<ProcessEntry>> FreshProcessTable() {
    static std::mutex mutex;
    static std::condition_variable done;
    static bool scanning = false;
    static std::uint64_t started = 0;   // passes begun
    static std::uint64_t finished = 0;  // the number of the last pass ended
    static std::shared_ptr<const std::vector<ProcessEntry>> last;
    std::unique_lock lock(mutex);
    const std::uint64_t wanted = started + 1;  // the first pass to begin after this call
    for (;;) {
        if (finished >= wanted) return last;
        if (!scanning) break;
        done.wait(lock);
    }
    scanning = true;
    const std::uint64_t number = ++started;
    lock.unlock();
    auto table = std::make_shared<std::vector<ProcessEntry>>();
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd >= 0) {
        *table = ProcessTable(procFd);
        ::close(procFd);
    }
    lock.lock();
    last = std::move(table);
    finished = number;
    scanning = false;
    done.notify_all();
    return last;
}

// The processes that may be a run's: when this process is the reaper of the orphans of what it
// starts, every process a run started descends from it, and only those (with any whose parent
// went away during the pass, to be safe) need their environments read; otherwise every process.
std::vector<const ProcessEntry*> RunCandidates(const std::vector<ProcessEntry>& table, pid_t self) {
    std::vector<const ProcessEntry*> candidates;
    int reaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &reaper) != 0 || reaper == 0) {
        for (const ProcessEntry& e : table) candidates.push_back(&e);
        return candidates;
    }
    std::unordered_map<pid_t, std::size_t> index;
    index.reserve(table.size());
    for (std::size_t k = 0; k < table.size(); ++k) index.emplace(table[k].pid, k);
    enum class Kin : unsigned char { Unknown, Walking, Yes, No };
    std::vector<Kin> kin(table.size(), Kin::Unknown);
    std::vector<std::size_t> chain;
    for (std::size_t k = 0; k < table.size(); ++k) {
        // Up the parents to this process (yes), to the first process or a kernel thread (no),
        // or to one not in the table (gone during the pass: yes, to be safe).
        chain.clear();
        std::size_t at = k;
        Kin found = Kin::Unknown;
        for (;;) {
            if (kin[at] == Kin::Yes || kin[at] == Kin::No) {
                found = kin[at];
                break;
            }
            if (kin[at] == Kin::Walking) {  // a loop, from a reused number: not one
                found = Kin::No;
                break;
            }
            kin[at] = Kin::Walking;
            chain.push_back(at);
            const pid_t parent = table[at].parent;
            if (parent == self) {
                found = Kin::Yes;
                break;
            }
            if (parent <= 0) {
                found = Kin::No;
                break;
            }
            const auto up = index.find(parent);
            if (up == index.end()) {
                found = Kin::Yes;
                break;
            }
            at = up->second;
        }
        for (std::size_t c : chain) kin[c] = found;
        if (table[k].pid != self && kin[k] == Kin::Yes) candidates.push_back(&table[k]);
    }
    return candidates;
}

// Whether an environment holds `wanted` (a whole entry), and whether it holds another entry
// that begins with `anyMark`.
void FindMark(const std::string& env, const std::string& wanted, const std::string& anyMark,
              bool& marked, bool& markedElsewhere) {
    marked = false;
    markedElsewhere = false;
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = env.find('\0', at);
        const std::size_t stop = end == std::string::npos ? env.size() : end;
        if (env.compare(at, stop - at, wanted) == 0) {
            marked = true;
        } else if (env.compare(at, anyMark.size(), anyMark) == 0) {
            markedElsewhere = true;
        }
        at = stop + 1;
    }
}

std::string EnvironPath(pid_t pid) {
    return std::to_string(pid) + "/environ";
}

// The processes marked with this run's mark, with their threads, for the process limit.
std::uint64_t MarkedTasks(const std::string& mark) {
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return 0;
    const std::string wanted = std::string(MarkVariable) + "=" + mark;
    const std::string anyMark = std::string(MarkVariable) + "=";
    const auto table = FreshProcessTable();
    std::uint64_t tasks = 0;
    for (const ProcessEntry* e : RunCandidates(*table, ::getpid())) {
        bool marked = false;
        bool elsewhere = false;
        FindMark(ReadProc(procFd, EnvironPath(e->pid).c_str()), wanted, anyMark, marked, elsewhere);
        if (marked) tasks += e->threads;
    }
    ::close(procFd);
    return tasks;
}

// Ends every process marked with this run's mark, and reaps the orphans that came to this
// process, until none is left.
void EndMarked(const std::string& mark, pid_t main) {
    if (main > 0) ::kill(-main, SIGKILL);
    const std::string wanted = std::string(MarkVariable) + "=" + mark;
    const std::string anyMark = std::string(MarkVariable) + "=";
    const pid_t self = ::getpid();
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return;
    // A process that forks as fast as it can is outrun by a few rounds at most: every round
    // kills all that it finds, and children of the killed come to this process.
    for (int round = 0; round < 1000; ++round) {
        bool found = false;
        const auto table = FreshProcessTable();
        for (const ProcessEntry* e : RunCandidates(*table, self)) {
            const pid_t pid = e->pid;
            if (pid == self) continue;
            {
                const std::lock_guard lock(MainsMutex());
                if (std::find(Mains().begin(), Mains().end(), pid) != Mains().end()) continue;
            }
            bool marked = false;
            bool markedElsewhere = false;  // by another run, which ends it itself
            FindMark(ReadProc(procFd, EnvironPath(pid).c_str()), wanted, anyMark, marked,
                     markedElsewhere);
            // An orphan that came to this process and carries no run's mark (its environment was
            // cleared): it cannot be told apart, so the run that ends takes it. One marked by
            // another run (trainer-board-run's supervisor of a run still going, say) is left.
            const bool orphan = e->parent == self && !markedElsewhere;
            if (marked || orphan) {
                ::kill(pid, SIGKILL);
                found = true;
                if (orphan) {
                    int status = 0;
                    ::waitpid(pid, &status, 0);
                }
            }
        }
        if (!found) break;
    }
    ::close(procFd);
}

std::string SignalName(int signal) {
    // The C library gives "KILL" for 9, hence the added "SIG"; for a number without a name it
    // gives null and the number itself is shown.
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}

// A backend that goes nowhere: the recorder of the VCD looks at the board through BoardLines.
class NoBackend : public port::Backend {
  public:
    void Out(std::uint16_t, std::uint8_t) override {}
    std::uint8_t In(std::uint16_t) override { return 0xFF; }
};

std::string RandomMark() {
    std::random_device random;
    std::ostringstream s;
    // Two random words and the process number keep the marks of simultaneous runs, and of several
    // checks on one machine, apart.
    s << std::hex << random() << random() << ::getpid();
    return s.str();
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A new unnamed pseudo-terminal for the program's standard output, raw, so that its C library
// writes each line as it is ended (as on a terminal) rather than when a buffer fills.
bool OpenTerminal(int& master, int& slave) {
    // O_NOCTTY keeps the new terminal from becoming the check's controlling one.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    // Raw mode also stops the terminal from turning "\n" into "\r\n", so the output is searched as
    // the program wrote it.
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    // The check's end must not block, because Drain reads until there is nothing left. The
    // program's end keeps the ordinary blocking behaviour.
    SetNonBlocking(master);
    return true;
}

// Serves the board as the programs' user when that is another (the check runs as root): the
// board's folder and socket are then that user's, and the server's thread, made from this one,
// answers as that user, so that both ends' trust in the socket holds as it does for a teacher's
// own panel. Only this thread's ids change, through the system calls themselves (the C
// library's wrappers would change every thread's), and they are put back at once. A change of
// ids also leaves the process's memory undumpable (its /proc files then root's), which a
// program's start, sharing that memory until its exec, must not meet half way: both are done
// under the lock of the starts.
sim::BoardServer::Start ListenAs(sim::BoardServer& server, const RunUser& user) {
    if (!user.change) return server.Listen();
    const std::lock_guard starts(MainsMutex());
    if (::syscall(SYS_setresgid, -1, user.gid, -1) != 0 ||
        ::syscall(SYS_setresuid, -1, user.uid, -1) != 0) {
        ::syscall(SYS_setresgid, -1, 0, -1);
        return server.Listen();
    }
    const sim::BoardServer::Start started = server.Listen();
    ::syscall(SYS_setresuid, -1, 0, -1);
    ::syscall(SYS_setresgid, -1, 0, -1);
    return started;
}

// What a program's start needs, prepared before it: its descriptors, its user and limits, its
// arguments and environment.
struct Launch {
    ChildSetup setup;
    int input = -1, output = -1, errors = -1;
    int status = -1;                           // the reporter's status, in the sandbox; else -1
    const std::vector<int>* mounts = nullptr;  // the sandbox's mounts (check/sandbox.h)
    std::vector<int> high;                     // room for them on the way to 3, 4, ...
    std::vector<char*> argv;
    std::vector<char*> envp;
    pid_t parent = 0;
};

// The child's side of a start, up to its exec: only system calls, since it shares the check's
// memory (and the check's other threads run on) until then.
int LaunchChild(void* arg) {
    Launch& l = *static_cast<Launch*>(arg);
    // Every signal's handler is the default before any signal is let in: a handler of the
    // check's would run on the check's memory.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    ::setpgid(0, 0);
    ::dup2(l.input, 0);
    ::dup2(l.output, 1);
    ::dup2(l.errors, 2);
    if (!ApplyChild(l.setup)) {
        const char text[] = "trainer-board-check: no puedo cambiar de usuario\n";
        [[maybe_unused]] const ssize_t w = ::write(2, text, sizeof text - 1);
        ::_exit(127);
    }
    // Set after the user changes, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != l.parent) ::_exit(127);
    int last = 2;
    if (l.status >= 0) {
        l.high[0] = ::fcntl(l.status, F_DUPFD, 512);
        for (std::size_t k = 0; k < l.mounts->size(); ++k)
            l.high[k + 1] = ::fcntl((*l.mounts)[k], F_DUPFD, 512);
        for (std::size_t k = 0; k < l.high.size(); ++k) ::dup2(l.high[k], 3 + static_cast<int>(k));
        last = 2 + static_cast<int>(l.high.size());
    }
    ::close_range(static_cast<unsigned>(last) + 1, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(l.argv[0], l.argv.data(), l.envp.data());
    ::_exit(127);
}

// Starts a program as vfork does: the child shares this process's memory until its exec, and
// this thread waits until then. A fork would copy the whole check (its many threads' memory and
// page tables) for each program, holding the lock on its memory while it does, so that every
// other run's threads stop at their next page fault; and its copy-on-write faults follow. The
// pid, or -1 with errno.
pid_t StartChild(Launch& launch) {
    constexpr std::size_t StackSize = 256 * 1024;
    const auto stack = std::make_unique_for_overwrite<char[]>(StackSize + 64);
    // The stack grows down from its end, which is kept aligned as a call expects.
    auto top = reinterpret_cast<std::uintptr_t>(stack.get() + StackSize + 64);
    top &= ~static_cast<std::uintptr_t>(63);
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(LaunchChild, reinterpret_cast<void*>(top),
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return pid;
}

class Run {
  public:
    // The scenario and the options are kept by reference, so both must outlive the run.
    Run(const Scenario& scenario, const std::string& program, const RunOptions& options)
        : scenario_(scenario), options_(options), board_(static_cast<port::Byte>(scenario.dip)) {
        result_.program = program;
    }

    ~Run() {
        if (wake_ >= 0) ::close(wake_);
        for (int fd : {in_, out_, err_, pidfd_, nudge_, statusPipe_})
            if (fd >= 0) ::close(fd);
        for (int fd : mountFds_) ::close(fd);
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
        if (lock_ >= 0) ::close(lock_);  // after the folder: a next check finds nothing to tidy
    }

    RunResult Go();

  private:
    // Microseconds since start_, the time base of the recorded changes, the cursor and the
    // deadline. The steady clock keeps it from jumping when the system's time is set.
    std::uint64_t Now() const {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start_)
                .count();
        return us < 0 ? 0 : static_cast<std::uint64_t>(us);
    }

    bool MakeFolder(std::string& problem);
    std::vector<std::string> Command(const std::string& program) const;
    std::vector<std::pair<std::string, bool>> MountPaths(const std::string& program) const;
    std::vector<std::string> Environment() const;
    bool Start(std::string& problem);
    bool Drain(int fd, bool isOutput);
    void Io();
    port::PortPins LinesNow() const;  // with the board's lock held
    void Observe();
    void ObserveHeld();  // with the board's lock held: on the server's threads, after each write
    void UseAdc(const AdcSetting& adc);
    std::uint64_t Until(const Step& step) const;
    bool Do(const Step& step, std::string& failure);
    // One handler per kind of step, with the run's lock held; false with the failure's text.
    using Lock = std::unique_lock<std::mutex>;
    bool Delay(Lock& lock, const Step& step, std::string& failure);
    bool SetInputs(Lock& lock, const Step& step, std::string& failure);
    bool WriteInput(Lock& lock, const Step& step, std::string& failure);
    bool WaitOutput(Lock& lock, const Step& step, std::string& failure);
    bool OnLines(Lock& lock, const Step& step, std::string& failure);
    bool ExpectExit(Lock& lock, const Step& step, std::string& failure);
    bool Stopped(std::string& failure);
    LinesSoFar Lines() const;
    void EndProgram(bool countTasks = false);

    // Waits until `ready` holds (with mutex_ held) or the time `until` (since the start) has
    // come or the program has ended; true when ready.
    template <typename Ready>
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::uint64_t until, Ready ready) {
        for (;;) {
            if (ready()) return true;
            if (exited_ || stopped_ || Interrupted()) return false;
            const std::uint64_t now = Now();
            if (now >= until) return false;
            changed_.wait_for(
                lock, std::chrono::microseconds(std::min<std::uint64_t>(until - now, 50'000)));
        }
    }

    std::string EndedText() const;
    void Fail(std::string& failure, const std::string& expected, const std::string& seen,
              std::uint64_t at, bool timeWord = true);

    const Scenario& scenario_;
    const RunOptions& options_;
    RunResult result_;
    std::string mark_ = RandomMark();
    std::string folder_;
    std::string socket_;
    SteadyClock::time_point start_;
    // The end of the whole run in microseconds since start_, set from the scenario's timeout.
    std::uint64_t deadline_ = 0;
    std::uint64_t cursor_ = 0;  // where the last step ended, in the board's time
    // Where wait-pins and expect-sequence look from: where the last step ended that was not
    // about the program's standard input or output. Its output and its writes reach the check
    // by different ways, so a line seen late must not hide the writes made as it was printed.
    std::uint64_t pinsFrom_ = 0;

    sim::SimBoard board_;
    std::unique_ptr<sim::BoardMotors> motors_;
    std::unique_ptr<port::PinRecorder> recorder_;
    std::unique_ptr<sim::BoardServer> server_;
    std::thread io_;
    std::uint64_t writes_ = 0;  // the board's writes (and the check's own changes), with its lock
    std::int64_t counted_[2] = {0, 0};  // the rotors' steps taken so far, either way
    std::int64_t signed_[2] = {0, 0};   // the same, right positive

    pid_t pid_ = -1;
    // in_ feeds the program's standard input, out_ is the check's end of its terminal and err_ of
    // its error pipe. pidfd_ becomes readable when the program ends, wake_ tells the I/O thread to
    // finish, and nudge_ makes it look at input_ again. -1 means not open.
    int in_ = -1, out_ = -1, err_ = -1, pidfd_ = -1, wake_ = -1, nudge_ = -1;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<PinChange> changes_;
    std::string output_;               // stdout, the last KeptOutput bytes
    std::uint64_t outputDropped_ = 0;  // bytes of stdout no longer kept
    std::uint64_t searchFrom_ = 0;     // wait-output looks from here (counting dropped bytes)
    std::string errors_;               // stderr, the last ReportedOutput bytes
    std::uint64_t written_ = 0;        // bytes of stdout and stderr
    std::string input_;                // for stdin, not yet written
    bool exited_ = false;
    int status_ = 0;
    std::uint64_t exitUs_ = 0;
    bool stopped_ = false;  // stopped by the check: flood, output without end
    std::string stopReason_;
    std::string limit_;  // the limit it went over, found while it ran

    // The sandbox's side (check/sandbox.h): the folder's lock, the reporter's status, the
    // descriptors the sandbox's mounts are made from.
    int lock_ = -1;
    int statusPipe_ = -1;
    std::vector<int> mountFds_;
    ReportedStatus reported_;
    std::uint64_t cpuUs_ = 0;
    std::uint64_t maxRssKiB_ = 0;
    std::uint64_t tasksAtEnd_ = 0;
    // The sandbox ended by itself: bubblewrap's first process in the program's own process
    // namespace ended, and the kernel ended every other process of that namespace before
    // bubblewrap saw it end. Nothing of the run is left then.
    bool sandboxEnded_ = false;
    void Tick();
    void FindLimit();
    bool Runnable(std::string& problem) const;
};

bool Run::MakeFolder(std::string& problem) {
    const std::string base = PrivateFolderBase();
    std::string pattern = base + "/trainer-board-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        problem = "no puedo crear una carpeta privada en " + base + ": " + std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    lock_ = LockFolder(folder_);
    // The program's user passes through the folder to its /tmp and its board, and sees no more.
    if (lock_ < 0 || ::chmod(folder_.c_str(), 0711) != 0) {
        problem = "no puedo preparar " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    for (const char* sub : {"/board", "/tmp"}) {
        const std::string at = folder_ + sub;
        if (::mkdir(at.c_str(), 0700) != 0 ||
            (options_.user.change &&
             ::chown(at.c_str(), options_.user.uid, options_.user.gid) != 0)) {
            problem = "no puedo crear " + at + ": " + std::strerror(errno);
            return false;
        }
    }
    socket_ = folder_ + "/board/trainer-panel/board";
    return true;
}

port::PortPins Run::LinesNow() const {
    port::PortPins p;
    const port::Byte control = board_.RegistersOf(0).control;
    // One word with data, control, direction and status lines at their own bit positions, so that
    // two states can be compared in one go.
    p.levels = static_cast<std::uint32_t>(board_.DataLines(0)) |
               static_cast<std::uint32_t>(board_.ControlLines(0)) << port::LineC0 |
               (port::DataLinesAreInputs(control) ? 1u << port::LineDir : 0u) |
               static_cast<std::uint32_t>(board_.StatusSwitch()) << port::LineS3;
    return p;
}

void Run::Observe() {
    // For changes the check makes itself. The server's callback uses ObserveHeld directly because
    // it already has this lock.
    const auto lock = board_.Lock();
    ObserveHeld();
}

void Run::ObserveHeld() {
    // Counts calls, so a write that changes no line is counted too.
    ++writes_;
    std::int64_t steps[2];
    motors_->Follow();
    // The rotors count steps either way; the last turn tells which way the new ones went.
    for (int m = 0; m < 2; ++m) {
        const sim::StepperRotor& r = motors_->Rotor(0, m);
        const auto total = static_cast<std::int64_t>(r.Steps());
        // If a rotor's total goes from 10 to 13 and its last turn was counter-clockwise, the three
        // new steps take the signed count down by 3.
        const std::int64_t fresh = total - counted_[m];
        counted_[m] = total;
        signed_[m] += r.LastTurn() == sim::StepperRotor::Turn::CounterClockwise ? -fresh : fresh;
        steps[m] = signed_[m];
    }
    // Comes before the test for equal states below, so the recorder is asked after writes that the
    // list leaves out as well.
    if (recorder_) recorder_->Observe();
    PinChange c;
    c.pins = LinesNow();
    c.steps[0] = steps[0];
    c.steps[1] = steps[1];
    // Stamped with the run's lock held: a step that looks at the lines at a time sees every
    // change stamped before it.
    const std::lock_guard guard(mutex_);
    c.us = Now();
    const PinChange& last = changes_.back();
    // Writes that leave the lines and rotors as they were add nothing, so neighbouring entries
    // differ in something.
    if (c.pins == last.pins && c.steps[0] == last.steps[0] && c.steps[1] == last.steps[1]) return;
    // A program that toggles lines without pause would otherwise fill the memory. The first excess
    // sets the reason and wakes the step that is waiting; later ones are dropped quietly.
    if (changes_.size() >= options_.changeLimit) {
        if (!stopped_) {
            stopped_ = true;
            stopReason_ = "inundó la tarjeta: más de " + std::to_string(options_.changeLimit) +
                          " cambios de sus líneas";
            changed_.notify_all();
        }
        return;
    }
    changes_.push_back(c);
    changed_.notify_all();
}

void Run::UseAdc(const AdcSetting& adc) {
    const std::optional<sim::SignalGenerator> generator = adc.generator;
    const auto value = static_cast<port::Byte>(adc.value.value_or(0));
    const SteadyClock::time_point start = start_;
    // The function is called later, from the board, so it holds copies rather than references to
    // the step's setting.
    board_.SetInputSource([generator, value, start] {
        if (!generator) return value;
        return generator->Sample(std::chrono::duration<double>(SteadyClock::now() - start).count());
    });
}

std::vector<std::string> Run::Command(const std::string& program) const {
    std::vector<std::string> argv;
    std::error_code ignored;
    const std::string real = std::filesystem::canonical(program, ignored).string();
    const std::string boardRun = std::filesystem::canonical(options_.boardRun, ignored).string();
    if (!options_.bwrap.empty()) {
        // Built from descriptors the check opened (see Start): descriptor 3 is the reporter's
        // status, 4 on the mounts in this order.
        std::vector<SandboxMount> mounts;
        int fd = 4;
        for (const auto& [path, writable] : MountPaths(program))
            mounts.push_back({fd++, path, writable});
        argv = SandboxArguments(options_.bwrap, mounts);
        // The check's own files that lie in what the program sees (its folder) stay hidden.
        for (const std::string& h : options_.hidden) {
            const std::string at = std::filesystem::weakly_canonical(h, ignored).string();
            bool inside = false;
            for (const SandboxMount& m : mounts)
                inside = inside || (at.rfind(m.at + "/", 0) == 0 && !m.writable);
            struct stat st {};
            if (!inside || ::stat(at.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                argv.insert(argv.end(), {"--tmpfs", at});
            } else {
                argv.insert(argv.end(), {"--ro-bind", "/dev/null", at});
            }
        }
        argv.insert(argv.end(), {"--chdir", "/tmp", "--", options_.self});
    }
    argv.push_back(boardRun);
    argv.push_back(real);
    for (const std::string& a : scenario_.args) argv.push_back(a);
    return argv;
}

// What the sandbox shows beside the system: the board, /tmp, trainer-board-run's folder (the
// fast library lies beside it in a build tree), the reporter, the program's own folder and the
// scenario's files; each path with whether the program may write there.
std::vector<std::pair<std::string, bool>> Run::MountPaths(const std::string& program) const {
    std::error_code ignored;
    std::vector<std::pair<std::string, bool>> paths = {{"/run/trainer-board", true},
                                                       {"/tmp", true}};
    auto system = [](const std::string& p) {
        return p.rfind("/usr/", 0) == 0 || p.rfind("/etc/", 0) == 0;
    };
    const std::string boardRun = std::filesystem::canonical(options_.boardRun, ignored).string();
    const std::string runFolder = std::filesystem::path(boardRun).parent_path().string();
    const std::string real = std::filesystem::canonical(program, ignored).string();
    std::string programFolder = std::filesystem::path(real).parent_path().string();
    // Its own folder, for scripts that import their siblings; but where other programs of the
    // check lie in it too (entregas/*.py), the program alone: no student sees another's.
    for (const std::string& other : options_.graded) {
        if (other != real && other.rfind(programFolder + "/", 0) == 0) programFolder = real;
    }
    for (const std::string& p : {runFolder, options_.self, programFolder}) {
        if (!p.empty() && !system(p) && p != "/") paths.emplace_back(p, false);
    }
    for (const std::string& f : scenario_.files)
        if (!system(f)) paths.emplace_back(f, false);
    return paths;
}

std::vector<std::string> Run::Environment() const {
    const bool sandbox = !options_.bwrap.empty();
    std::vector<std::string> extra = {
        "XDG_RUNTIME_DIR=" + (sandbox ? std::string("/run/trainer-board") : folder_ + "/board"),
        "PYTHONUNBUFFERED=1", std::string(MarkVariable) + "=" + mark_};
    if (sandbox) extra.push_back(std::string(StatusVariable) + "=3");
    return CleanEnvironment(scenario_.env, sandbox ? std::string("/tmp") : folder_ + "/tmp", extra);
}

bool Run::Start(std::string& problem) {
    int input[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0 ||
        !OpenTerminal(master, slave)) {
        problem = std::string("no puedo crear las tuberías del programa: ") + std::strerror(errno);
        for (int fd : {input[0], input[1], errors[0], errors[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }
    const bool sandbox = !options_.bwrap.empty();
    int status[2] = {-1, -1};
    if (sandbox) {
        if (::pipe2(status, O_CLOEXEC) != 0) {
            problem =
                std::string("no puedo crear las tuberías del programa: ") + std::strerror(errno);
            return false;
        }
        statusPipe_ = status[0];
        const auto paths = MountPaths(result_.program);
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::string from = k == 0   ? folder_ + "/board"
                                     : k == 1 ? folder_ + "/tmp"
                                              : paths[k].first;
            const int fd = ::open(from.c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0) {
                problem = "no puedo abrir " + from + ": " + std::strerror(errno);
                ::close(status[1]);
                return false;
            }
            mountFds_.push_back(fd);
        }
    }
    const std::vector<std::string> argv = Command(result_.program);
    const std::vector<std::string> env = Environment();
    Launch launch;
    launch.setup = PrepareChild(options_.user, scenario_.limits);
    launch.input = input[0];
    launch.output = slave;
    launch.errors = errors[1];
    launch.status = status[1];
    launch.mounts = &mountFds_;
    // The descriptors the sandbox gets, moved high first so that no two collide on the way.
    launch.high.assign(mountFds_.size() + 1, -1);
    const int statusWrite = status[1];
    for (const std::string& a : argv) launch.argv.push_back(const_cast<char*>(a.c_str()));
    launch.argv.push_back(nullptr);
    for (const std::string& e : env) launch.envp.push_back(const_cast<char*>(e.c_str()));
    launch.envp.push_back(nullptr);
    launch.parent = ::getpid();
    int startError = 0;
    {
        const std::lock_guard lock(MainsMutex());
        start_ = SteadyClock::now();
        // The child's change of user marks the memory it shares with the check undumpable, and
        // its own namespace's maps need it dumpable again: the check's flag is put back after.
        const int dumpable = ::prctl(PR_GET_DUMPABLE);
        pid_ = StartChild(launch);
        startError = errno;
        if (dumpable >= 0) ::prctl(PR_SET_DUMPABLE, dumpable);
        if (pid_ > 0) {
            Mains().push_back(pid_);
            AddLive(mark_, folder_, pid_);
        }
    }
    ::close(input[0]);
    ::close(errors[1]);
    ::close(slave);
    if (statusWrite >= 0) ::close(statusWrite);
    for (int fd : mountFds_) ::close(fd);
    mountFds_.clear();
    in_ = input[1];
    err_ = errors[0];
    out_ = master;
    SetNonBlocking(in_);
    SetNonBlocking(err_);
    if (pid_ < 0) {
        problem = std::string("no puedo iniciar el programa: ") + std::strerror(startError);
        return false;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    nudge_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pidfd_ < 0 || wake_ < 0 || nudge_ < 0) {
        problem = std::string("no puedo seguir al programa: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Reads what is ready on a descriptor; false at its end.
bool Run::Drain(int fd, bool isOutput) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now: the descriptor is still open, hence true.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // the end, or EIO once a terminal's last writer has gone
        // Taken afresh for each block, so that a waiting step can look at the output while more
        // keeps coming.
        const std::lock_guard lock(mutex_);
        written_ += static_cast<std::uint64_t>(n);
        std::string& kept = isOutput ? output_ : errors_;
        kept.append(buffer, static_cast<std::size_t>(n));
        const std::size_t keep = isOutput ? KeptOutput : ReportedOutput;
        // Cut back to `keep` just when twice that has gathered, so that the front is not moved for
        // every block. With the 4096 kept of the error output, 8193 bytes are cut to the last
        // 4096.
        if (kept.size() > 2 * keep) {
            const std::size_t drop = kept.size() - keep;
            kept.erase(0, drop);
            // Keeps positions such as searchFrom_ true after the cut.
            if (isOutput) outputDropped_ += drop;
        }
        // Both streams count together, and what has been cut off still counts.
        if (written_ > options_.outputLimit && !stopped_) {
            stopped_ = true;
            stopReason_ = "escribió más de " + std::to_string(options_.outputLimit >> 20) +
                          " MiB en su salida";
        }
        changed_.notify_all();
    }
}

void Run::Io() {
    bool outOpen = true;
    bool errOpen = true;
    bool running = true;
    for (;;) {
        bool wantWrite = false;
        {
            const std::lock_guard lock(mutex_);
            wantWrite = !input_.empty() && in_ >= 0;
        }
        pollfd p[6] = {{wake_, POLLIN, 0},
                       {outOpen ? out_ : -1, POLLIN, 0},
                       {errOpen ? err_ : -1, POLLIN, 0},
                       {running ? pidfd_ : -1, POLLIN, 0},
                       {wantWrite ? in_ : -1, POLLOUT, 0},
                       {nudge_, POLLIN, 0}};
        // A tenth of a second at most between looks at what its /tmp holds.
        const int ready = ::poll(p, 6, running ? 100 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents != 0) return;
        if (running) Tick();
        if (p[5].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(nudge_, &count, sizeof count);
        }
        if (p[1].revents != 0) outOpen = Drain(out_, true);
        if (p[2].revents != 0) errOpen = Drain(err_, false);
        if (p[4].revents & (POLLERR | POLLHUP)) {
            const std::lock_guard lock(mutex_);
            input_.clear();  // the program has closed its standard input
        } else if (p[4].revents & POLLOUT) {
            const std::lock_guard lock(mutex_);
            const ssize_t n = ::write(in_, input_.data(), input_.size());
            if (n > 0) input_.erase(0, static_cast<std::size_t>(n));
        }
        if (p[3].revents != 0) {
            int status = 0;
            rusage usage{};
            if (::wait4(pid_, &status, 0, &usage) == pid_) {
                running = false;
                const bool sandboxEnded = statusPipe_ >= 0 && WIFEXITED(status);
                const std::uint64_t at = Now();
                cpuUs_ =
                    static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) *
                        1'000'000 +
                    static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                maxRssKiB_ = static_cast<std::uint64_t>(usage.ru_maxrss);
                // In the sandbox the program's own end is the reporter's to tell: bubblewrap
                // gives a death by a signal as a status.
                if (statusPipe_ >= 0) {
                    reported_ = ReadReportedStatus(statusPipe_);
                    if (reported_.known) {
                        status = reported_.status;
                        cpuUs_ = reported_.cpuUs;
                        maxRssKiB_ = reported_.maxRssKiB;
                    }
                }
                // What it wrote before it ended is read before its end is told, and the board
                // takes in its last writes: its connections close once the board has read them.
                if (outOpen) outOpen = Drain(out_, true);
                if (errOpen) errOpen = Drain(err_, false);
                const auto limit = SteadyClock::now() + std::chrono::seconds(1);
                while (server_->Gone() < server_->Accepted() && SteadyClock::now() < limit) {
                    pollfd w{wake_, POLLIN, 0};
                    if (::poll(&w, 1, 1) > 0) break;
                }
                const std::lock_guard lock(mutex_);
                exited_ = true;
                sandboxEnded_ = sandboxEnded;
                status_ = status;
                exitUs_ = at;
                changed_.notify_all();
                const std::lock_guard mains(MainsMutex());
                std::erase(Mains(), pid_);
            }
        }
    }
}

// Stops a program whose /tmp holds more than its limit: the files are on the host's disk.
void Run::Tick() {
    const std::uint64_t limit = scenario_.limits.tmp;
    if (BytesUnder(folder_ + "/tmp", limit + 1) <= limit) return;
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    limit_ = "tmp";
    stopReason_ = LimitText("tmp", scenario_.limits);
    changed_.notify_all();
}

// After the run: the limit the program went over, if any. The kernel refuses what goes over
// (an allocation, a fork, a write) and the program usually ends on it; its end, its usage and its
// own words on stderr tell which.
void Run::FindLimit() {
    if (!limit_.empty()) return;
    const Limits& l = scenario_.limits;
    const bool signaled = exited_ && WIFSIGNALED(status_);
    const int signal = signaled ? WTERMSIG(status_) : 0;
    const bool failed = exited_ && (signaled || WEXITSTATUS(status_) != 0);
    // Past its soft limit a process gets SIGXCPU; one that ignores it, SIGKILL a second later.
    if (signal == SIGXCPU || (signal == SIGKILL && cpuUs_ >= l.cpuUs)) {
        limit_ = "cpu";
    } else if (signal == SIGXFSZ || (failed && SaysFileTooLarge(errors_)) ||
               BytesUnder(folder_ + "/tmp", l.tmp) >= l.tmp) {
        limit_ = "tmp";
    } else if (failed && (SaysOutOfMemory(errors_) ||
                          (reported_.known && maxRssKiB_ * 1024 >= l.memory / 8 * 7))) {
        // The peak is the program's own only as the reporter in the sandbox measures it: a
        // child forked from the check carries the check's own peak past its exec.
        limit_ = "memory";
    } else if (tasksAtEnd_ >= l.processes || (failed && SaysNoMoreProcesses(errors_))) {
        limit_ = "processes";
    }
}

// Whether the program can be started at all, with what to do if not (in Spanish, for the
// student): a script saved with CRLF ends, a missing execute permission, a file its user cannot
// read.
bool Run::Runnable(std::string& problem) const {
    const std::string& p = result_.program;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "no es un programa ejecutable: " + p + " (no existe o no es un fichero)";
        return false;
    }
    if (::access(p.c_str(), X_OK) != 0 || (st.st_mode & 0111) == 0) {
        problem = "no es un programa ejecutable: " + p +
                  " (le falta el permiso de ejecución: chmod +x " + p + ")";
        return false;
    }
    if (options_.user.change && st.st_uid != options_.user.uid && (st.st_mode & 05) != 05) {
        problem = "el usuario " + options_.user.name +
                  ", con el que se ejecutan los programas, no "
                  "puede leer ni ejecutar " +
                  p + " (chmod a+rx " + p + ")";
        return false;
    }
    if (options_.user.change && options_.bwrap.empty()) {
        // Without the sandbox the program's user walks the path itself.
        std::error_code ignored;
        for (std::filesystem::path f = std::filesystem::absolute(p, ignored).parent_path();
             !f.empty() && f != f.root_path(); f = f.parent_path()) {
            struct stat folder {};
            if (::stat(f.c_str(), &folder) == 0 && folder.st_uid != options_.user.uid &&
                (folder.st_mode & S_IXOTH) == 0) {
                problem = "el usuario " + options_.user.name +
                          ", con el que se ejecutan los "
                          "programas, no puede llegar a " +
                          p + ": la carpeta " + f.string() +
                          " está cerrada a los demás (chmod o+x " + f.string() + ")";
                return false;
            }
        }
    }
    std::ifstream in(p, std::ios::binary);
    std::string first;
    std::getline(in, first);
    if (first.rfind("#!", 0) == 0 && !first.empty() && first.back() == '\r') {
        problem = "la línea #! de " + p +
                  " termina en CRLF (\\r\\n, como la guarda Windows): el sistema busca un "
                  "intérprete con \\r al final del nombre; guárdelo con finales de línea LF "
                  "(dos2unix " +
                  p + ")";
        return false;
    }
    return true;
}

std::string Run::EndedText() const {
    std::string how;
    if (WIFEXITED(status_)) {
        how = "con estado " + std::to_string(WEXITSTATUS(status_));
    } else if (WIFSIGNALED(status_)) {
        how = "por la señal " + std::to_string(WTERMSIG(status_)) + " (" +
              SignalName(WTERMSIG(status_)) + ")";
    }
    return "el programa terminó " + how + " a los " + SecondsText(exitUs_);
}

// The failure of a step that is not judged on the lines: what it expected, what it saw (with
// its verb: "vi «hola»"), and when; `timeWord` false when `seen` gives the time itself.
void Run::Fail(std::string& failure, const std::string& expected, const std::string& seen,
               std::uint64_t at, bool timeWord) {
    failure.clear();
    if (at >= deadline_ && !exited_) {
        failure = "tiempo agotado (" + DurationText(scenario_.timeoutUs) + "): ";
        at = deadline_;
    }
    failure += "esperaba " + expected + ", " + seen;
    if (timeWord) failure += " a los " + SecondsText(at);
    if (exited_ && at >= exitUs_) failure += " (" + EndedText() + ")";
    result_.failedAtUs = at;
}

// The time a wait ends at: the step's own limit, never past the run's.
std::uint64_t Run::Until(const Step& step) const {
    if (!step.timeout) return deadline_;
    // The timeout counts from the end of the last step, not from now: a cursor at 3000000 and a
    // timeout of 500000 give 3500000, or the deadline if that is earlier. The comparison avoids a
    // sum that wraps round.
    return std::min(deadline_, cursor_ > Never - *step.timeout ? Never : cursor_ + *step.timeout);
}

bool Run::Stopped(std::string& failure) {
    if (Interrupted()) {
        failure = "interrumpido: la corrección se detuvo a los " + SecondsText(Now());
        result_.failedAtUs = Now();
        return true;
    }
    if (!stopped_) return false;
    failure = stopReason_ + " a los " + SecondsText(Now());
    result_.failedAtUs = Now();
    return true;
}

LinesSoFar Run::Lines() const {
    LinesSoFar lines;
    lines.changes = &changes_;
    // Every change is stamped with the run's lock held, which the caller holds.
    lines.knownUs = Now();
    lines.ended = exited_;
    lines.endedUs = exitUs_;
    if (exited_) lines.endedText = EndedText();
    return lines;
}

bool Run::Do(const Step& step, std::string& failure) {
    struct Handler {
        StepKind kind;
        bool (Run::*handle)(Lock&, const Step&, std::string&);
    };
    static constexpr Handler Handlers[] = {
        {StepKind::Delay, &Run::Delay},
        {StepKind::SetDip, &Run::SetInputs},
        {StepKind::SetStatus, &Run::SetInputs},
        {StepKind::SetAdc, &Run::SetInputs},
        {StepKind::WriteInput, &Run::WriteInput},
        {StepKind::WaitOutput, &Run::WaitOutput},
        {StepKind::WaitPins, &Run::OnLines},
        {StepKind::ExpectPins, &Run::OnLines},
        {StepKind::ExpectSequence, &Run::OnLines},
        {StepKind::ExpectSteps, &Run::OnLines},
        {StepKind::ExpectExit, &Run::ExpectExit},
    };
    Lock lock(mutex_);
    if (Stopped(failure)) return false;
    for (const Handler& h : Handlers) {
        if (h.kind == step.kind) return (this->*h.handle)(lock, step, failure);
    }
    failure = "paso desconocido";
    return false;
}

bool Run::Delay(Lock& lock, const Step& step, std::string& failure) {
    const std::uint64_t target = cursor_ > Never - step.us ? Never : cursor_ + step.us;
    if (!exited_) WaitFor(lock, std::min(target, deadline_), [] { return false; });
    if (Stopped(failure)) return false;
    if (target > deadline_) {
        failure = "tiempo agotado (" + DurationText(scenario_.timeoutUs) +
                  ") durante la espera de " + DurationText(step.us);
        result_.failedAtUs = deadline_;
        return false;
    }
    cursor_ = target;
    return true;
}

bool Run::SetInputs(Lock& lock, const Step& step, std::string&) {
    lock.unlock();
    if (step.kind == StepKind::SetDip) {
        board_.SetInputSource({});
        board_.SetDip(static_cast<port::Byte>(step.value));
    } else if (step.kind == StepKind::SetStatus) {
        board_.SetStatusSwitch(StatusSwitches(step.value));
    } else {
        UseAdc(step.adc);
    }
    Observe();
    lock.lock();
    cursor_ = std::max(cursor_, Now());
    return true;
}

bool Run::WriteInput(Lock&, const Step& step, std::string&) {
    input_ += step.text;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(nudge_, &one, sizeof one);
    cursor_ = std::max(cursor_, Now());
    return true;
}

bool Run::WaitOutput(Lock& lock, const Step& step, std::string& failure) {
    auto found = [&] {
        const std::uint64_t from = std::max(searchFrom_, outputDropped_);
        const std::size_t at = output_.find(step.text, from - outputDropped_);
        if (at == std::string::npos) return false;
        const std::size_t end = output_.find('\n', at + step.text.size());
        searchFrom_ = outputDropped_ + (end == std::string::npos ? output_.size() : end + 1);
        return true;
    };
    const std::uint64_t until = Until(step);
    if (WaitFor(lock, until, found)) {
        // The program wrote to the board what it wrote before the line: the board reads that
        // now, so that the next steps see it.
        lock.unlock();
        server_->Sync();
        lock.lock();
        cursor_ = std::max(cursor_, Now());
        return true;
    }
    if (Stopped(failure)) return false;
    std::string last = output_.substr(
        std::min(output_.size(),
                 static_cast<std::size_t>(std::max(searchFrom_, outputDropped_) - outputDropped_)));
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    if (const auto nl = last.rfind('\n'); nl != std::string::npos) last = last.substr(nl + 1);
    const std::string expected =
        "una línea con «" + step.text + "» en su salida" +
        (step.timeout ? " en " + DurationText(*step.timeout) : std::string());
    const std::uint64_t at = exited_ ? exitUs_ : std::min(Now(), until);
    if (last.empty()) {
        Fail(failure, expected,
             "no vi ninguna línea nueva hasta los " + SecondsText(std::min(at, deadline_)), at,
             false);
    } else {
        Fail(failure, expected, "vi «" + last.substr(0, 200) + "»", at);
    }
    return false;
}

// The steps on the lines, judged by their PinJudge on the changes so far, again at each new
// one, at the program's end, and at the time the judge names.
bool Run::OnLines(Lock& lock, const Step& step, std::string& failure) {
    PinJudge judge(step, pinsFrom_, cursor_, RunLimits{deadline_, scenario_.timeoutUs});
    for (;;) {
        if (Stopped(failure)) return false;
        const Verdict v = judge.Advance(Lines());
        if (v.state == Verdict::State::Pass) {
            cursor_ = std::max(cursor_, v.cursorUs);
            return true;
        }
        if (v.state == Verdict::State::Fail) {
            failure = v.failure;
            result_.failedAtUs = v.failedAtUs;
            result_.expected.insert(result_.expected.end(), v.expected.begin(), v.expected.end());
            return false;
        }
        const std::size_t seen = changes_.size();
        const bool ended = exited_;
        const std::uint64_t wake = std::min(v.wakeUs, deadline_);
        for (;;) {
            if (changes_.size() != seen || exited_ != ended || stopped_ || Interrupted()) break;
            const std::uint64_t now = Now();
            if (now >= wake) break;
            changed_.wait_for(
                lock, std::chrono::microseconds(std::min<std::uint64_t>(wake - now, 50'000)));
        }
    }
}

bool Run::ExpectExit(Lock& lock, const Step& step, std::string& failure) {
    WaitFor(lock, deadline_, [&] { return exited_; });
    if (Stopped(failure)) return false;
    if (!exited_) {
        Fail(failure, "que terminara con estado " + std::to_string(step.value),
             "vi que seguía en marcha", deadline_);
        return false;
    }
    // What the program wrote before it ended may still be on its way to the board (its
    // supervisor's socket): the board carries it out now, so that the next steps see it.
    lock.unlock();
    server_->Sync();
    lock.lock();
    cursor_ = std::max({cursor_, exitUs_, Now()});
    if (WIFEXITED(status_) && WEXITSTATUS(status_) == step.value) return true;
    failure = "esperaba que terminara con estado " + std::to_string(step.value) + ", " +
              EndedText().substr(std::strlen("el programa "));
    result_.failedAtUs = exitUs_;
    return false;
}

void Run::EndProgram(bool countTasks) {
    bool ended = false;
    bool sandboxEnded = false;
    {
        const std::lock_guard lock(mutex_);
        ended = exited_;
        sandboxEnded = sandboxEnded_;
    }
    if (pid_ > 0) {
        // How many processes and threads it has at its end, for the process limit: looked at
        // only when it failed or runs on, since it walks every process of the machine.
        const std::uint64_t tasks = countTasks ? MarkedTasks(mark_) : 0;
        {
            const std::lock_guard lock(mutex_);
            tasksAtEnd_ = tasks;
        }
        // A program still going is ended first; one that has ended and been reaped leaves only
        // what it started, which the look below, after the I/O thread's end, ends (one walk
        // over the machine's processes fewer).
        if (!ended) {
            EndMarked(mark_, pid_);
            // The I/O thread reaps the program itself; once it has, nothing of the run is left.
            std::unique_lock lock(mutex_);
            const auto limit = SteadyClock::now() + std::chrono::seconds(10);
            changed_.wait_until(lock, limit, [&] { return exited_; });
        }
    }
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    if (io_.joinable()) io_.join();
    if (pid_ > 0) {
        // A sandbox that ended by itself before the end leaves nothing to look for.
        if (!sandboxEnded) EndMarked(mark_, ended ? pid_ : 0);
        RemoveLive(mark_);
    }
}

RunResult Run::Go() {
    result_.possible = PossiblePoints(scenario_);
    std::string problem;
    if (Interrupted()) {
        result_.interrupted = true;
        result_.message = "interrumpido: la corrección se detuvo antes de ejecutarlo";
        return result_;
    }
    if (!Runnable(problem)) {
        result_.message = problem;
        return result_;
    }
    if (!MakeFolder(problem)) {
        result_.message = problem;
        return result_;
    }
    start_ = SteadyClock::now();
    board_.SetStatusSwitch(StatusSwitches(scenario_.status));
    if (scenario_.adc) UseAdc(*scenario_.adc);
    motors_ = std::make_unique<sim::BoardMotors>(board_);
    {
        PinChange first;
        first.pins = LinesNow();
        changes_.push_back(first);
    }
    if (!options_.vcdPath.empty()) {
        try {
            auto vcd = std::make_unique<port::VcdFile>(options_.vcdPath, start_);
            recorder_ =
                std::make_unique<port::PinRecorder>(std::make_unique<NoBackend>(), start_,
                                                    std::make_unique<sim::SimBoardLines>(board_));
            recorder_->RecordTo(std::move(vcd), "tarjeta simulada de trainer-board-check");
            result_.vcdPath = options_.vcdPath;
        } catch (const std::exception& error) {
            result_.message = std::string("no puedo escribir el VCD: ") + error.what();
            return result_;
        }
    }
    server_ = std::make_unique<sim::BoardServer>(
        board_, socket_, [this](std::uint16_t, std::uint8_t, pid_t) { ObserveHeld(); });
    if (ListenAs(*server_, options_.user) != sim::BoardServer::Start::Serving) {
        result_.message = "no pude preparar la tarjeta: " + server_->Error();
        return result_;
    }
    if (!Start(problem)) {
        result_.message = problem;
        EndProgram();
        return result_;
    }
    deadline_ = scenario_.timeoutUs;
    io_ = std::thread([this] { Io(); });

    bool passed = true;
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step& step = scenario_.steps[i];
        std::string failure;
        const bool done = Do(step, failure);
        {
            const std::lock_guard lock(mutex_);
            if (step.kind != StepKind::WaitOutput && step.kind != StepKind::WriteInput)
                pinsFrom_ = cursor_;
            result_.recording.stepEndUs.push_back(cursor_);
        }
        if (!done || Interrupted()) {
            passed = false;
            result_.failedStep = static_cast<int>(i);
            if (Interrupted()) {
                failure = "interrumpido: la corrección se detuvo a los " + SecondsText(Now());
                result_.interrupted = true;
            }
            result_.message = StepFailure(i, step, failure);
            break;
        }
    }
    bool runsOn = false;
    {
        const std::lock_guard lock(mutex_);
        runsOn = !exited_;
    }
    EndProgram(!passed || runsOn);
    if (!result_.interrupted) {
        const std::lock_guard lock(mutex_);
        FindLimit();
        if (!limit_.empty()) {
            // Over a limit is a failure whatever the steps saw; the step it was at is told, and
            // it earns nothing from that step on (the last step, when all had passed).
            passed = false;
            const std::uint64_t at = exited_ ? exitUs_ : result_.failedAtUs;
            std::string where;
            if (result_.failedStep >= 0) {
                const Step& step = scenario_.steps[static_cast<std::size_t>(result_.failedStep)];
                where = "paso " + std::to_string(result_.failedStep + 1) + " (" +
                        StepName(step.kind) + ", línea " + std::to_string(step.line) + "): ";
            } else if (!scenario_.steps.empty()) {
                result_.failedStep = static_cast<int>(scenario_.steps.size()) - 1;
            }
            result_.message = where + LimitText(limit_, scenario_.limits) + " a los " +
                              SecondsText(at) + (exited_ ? " (" + EndedText() + ")" : "");
            result_.limit = limit_;
            result_.failedAtUs = at;
        }
        if (exited_ && WIFSIGNALED(status_)) result_.signal = WTERMSIG(status_);
    }
    result_.earned = EarnedPoints(scenario_, result_.failedStep);
    result_.durationUs = Now();
    {
        const auto board = board_.Lock();
        result_.writes = writes_;
    }
    if (recorder_) recorder_.reset();  // completes the VCD
    server_.reset();
    const std::lock_guard lock(mutex_);
    result_.passed = passed;
    std::string out =
        output_.size() > ReportedOutput ? output_.substr(output_.size() - ReportedOutput) : output_;
    result_.output = out;
    result_.standardOutput = out;
    result_.errors =
        errors_.size() > ReportedOutput ? errors_.substr(errors_.size() - ReportedOutput) : errors_;
    if (!errors_.empty()) {
        result_.output += (out.empty() || out.back() == '\n' ? "" : "\n");
        result_.output += errors_.size() > ReportedOutput
                              ? errors_.substr(errors_.size() - ReportedOutput)
                              : errors_;
    }
    if (!passed || options_.keepHistory) result_.changes = changes_;
    result_.recording.ended = exited_;
    result_.recording.endedUs = exitUs_;
    if (exited_) result_.recording.endedText = EndedText();
    return result_;
}

}  // namespace

std::mutex& MainsMutex() {
    static std::mutex m;
    return m;
}

std::vector<pid_t>& Mains() {
    static std::vector<pid_t> mains;
    return mains;
}

void BecomeReaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Stopped itself (Ctrl-C, a cancelled CI job), the check ends what it started first: the
    // signals are taken by a thread of their own (every thread made later inherits the mask;
    // the programs get theirs cleared), which ends every run's processes and then the check.
    static sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([] {
        int signal = 0;
        if (::sigwait(&stops, &signal) != 0) return;
        // The runs going on end now and the check tells what it has; should it not manage that
        // in ten seconds, it ends as before, with what it started.
        interruptedBy = signal;
        {
            std::vector<LiveRun> runs;
            {
                const std::lock_guard lock(liveMutex);
                runs = live;
            }
            for (const LiveRun& r : runs) EndMarked(r.mark, r.pid);
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::vector<LiveRun> runs;
        {
            const std::lock_guard lock(liveMutex);
            runs = live;
        }
        for (const LiveRun& r : runs) EndMarked(r.mark, r.pid);
        for (const LiveRun& r : runs) {
            std::error_code ignored;
            std::filesystem::remove_all(r.folder, ignored);
        }
        ::signal(signal, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        ::raise(signal);
    }).detach();
}

std::string PrivateFolderBase() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
    // The socket's path must fit a Unix socket's address; run as root, the programs' user must
    // pass through the folder to its own.
    struct stat st {};
    if (base.size() > 40 ||
        (::geteuid() == 0 && (::stat(base.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)))
        base = "/tmp";
    return base;
}

bool Interrupted() {
    return interruptedBy.load() != 0;
}

int InterruptSignal() {
    return interruptedBy.load();
}

std::vector<pid_t> MarkedProcesses(const std::string& mark) {
    std::vector<pid_t> found;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return found;
    const std::string wanted = std::string(MarkVariable) + "=" + mark;
    const std::string anyMark = std::string(MarkVariable) + "=";
    for (const ProcessEntry& e : ProcessTable(procFd)) {
        bool marked = false;
        bool elsewhere = false;
        FindMark(ReadProc(procFd, EnvironPath(e.pid).c_str()), wanted, anyMark, marked, elsewhere);
        if (marked) found.push_back(e.pid);
    }
    ::close(procFd);
    return found;
}

// 1234567 gives "1,23 s".
std::string SecondsText(std::uint64_t us) {
    return Decimal(static_cast<double>(us) / 1e6, 2) + " s";
}

// Picks the unit by size: 999 gives "999 µs", 20000 gives "20 ms" and 1500 gives "1,5 ms".
std::string DurationText(std::uint64_t us) {
    if (us < 1000) return std::to_string(us) + " µs";
    if (us < 1'000'000) {
        if (us % 1000 == 0) return std::to_string(us / 1000) + " ms";
        return Decimal(static_cast<double>(us) / 1e3, 1) + " ms";
    }
    std::string s = Decimal(static_cast<double>(us) / 1e6, 3);
    while (s.back() == '0') s.pop_back();
    // 2500000 becomes "2,500" and then "2,5 s". For 3000000 the zeros go first and then the comma
    // left at the end, giving "3 s".
    if (s.back() == ',') s.pop_back();
    return s + " s";
}

RunResult RunProgram(const Scenario& scenario, const std::string& program,
                     const RunOptions& options) {
    // A fresh Run for each program, so nothing carries over from one to the next. Its destructor
    // removes the private folder after the result has been taken.
    Run run(scenario, program, options);
    return run.Go();
}

}  // namespace check
