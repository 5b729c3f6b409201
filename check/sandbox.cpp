/*
 * Builds the confinement a graded program runs in and reads back how it ended. PrepareChild works
 * out the limits and id maps in the parent, and ApplyChild carries them out in the child before
 * its exec; OwnNamespaceWorks tries that same pair in a throwaway process. SandboxArguments and
 * CleanEnvironment give the command line and the variables to start with. Inside the sandbox
 * ReportStatus runs the program and writes one line of three numbers, which ReadReportedStatus
 * parses at the other end of the descriptor. LockFolder and RemoveLeftovers share a lock file that
 * tells a live run's folder from an abandoned one.
 */
#include "check/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rt/said.h"

extern char** environ;

namespace check {
namespace {

// The file must already exist, as there is no O_CREAT. The text goes out in a single write because
// the kernel takes a uid or gid map in one write only; a short write counts as failure.
bool WriteAll(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return good;
}

bool Says(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// The user is reset first, so after a false return it holds the defaults, uid 0 among them, and
// must not be used. A name is accepted only when running as root, since no other user could switch
// to it.
bool FindRunUser(const std::string& name, RunUser& user, std::string& problem) {
    user = {};
    const bool root = ::geteuid() == 0;
    if (!root) {
        if (!name.empty()) {
            problem = rt::Said("--user needs the check to run as root",
                               "--user necesita que la comprobación se ejecute como root");
            return false;
        }
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return true;
    }
    const std::string wanted = name.empty() ? "nobody" : name;
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    // getpwnam_r returns 0 with a null result when there is simply no such entry, so both have to
    // be tested.
    if (::getpwnam_r(wanted.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
        problem =
            rt::Said("there is no user " + wanted + " to run the programs as",
                     "no hay ningún usuario " + wanted + " con el que ejecutar los programas");
        return false;
    }
    // Tested by uid and not by name, so another account name that shares uid 0 is refused too.
    if (found->pw_uid == 0) {
        problem = rt::Said(
            "the programs are never run as root: give --user=NAME of an unprivileged user",
            "los programas nunca se ejecutan como root: dé --user=NOMBRE de un usuario sin "
            "privilegios");
        return false;
    }
    user.change = true;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = wanted;
    return true;
}

// Everything that needs allocation or reading /proc is done here, so that the child is left with
// little more than system calls. A map line is the id inside, the id outside and a count: uid 1000
// gives "1000 1000 1", that one id mapped to itself.
ChildSetup PrepareChild(const RunUser& user, const Limits& limits) {
    ChildSetup s;
    s.user = user;
    s.limits = limits;
    s.uidMap = std::to_string(user.uid) + " " + std::to_string(user.uid) + " 1\n";
    s.gidMap = std::to_string(user.gid) + " " + std::to_string(user.gid) + " 1\n";
    // Without a namespace the kernel counts all of the uid's tasks against the limit, so those
    // already running are added: 40 running and a limit of 128 give 168. The count is taken now
    // and does not follow later changes.
    if (!user.ownNamespace) s.processesFallback = TasksOf(user.uid) + limits.processes;
    return s;
}

// The order matters: groups, then gid, then uid, because once uid 0 is given up the first two
// would be refused; then the namespace, which must belong to the new user; the limits last.
bool ApplyChild(const ChildSetup& s) {
    if (s.user.change) {
        // The system calls themselves: the C library's wrappers would signal every thread of
        // the process they think they are in, and a child that shares its parent's memory until
        // its exec (check/run.cpp) would reach for the parent's threads.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, s.user.gid, s.user.gid, s.user.gid) != 0 ||
            ::syscall(SYS_setresuid, s.user.uid, s.user.uid, s.user.uid) != 0)
            return false;
        // A change of user leaves the process undumpable, its /proc/self files root's: made
        // dumpable again (as its exec would), it can write its own namespace's maps.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    // An unprivileged process may write its gid_map only after setgroups is set to "deny", so that
    // write has to come before the maps.
    if (s.user.ownNamespace) {
        // A namespace of its own, with only its own ids: its process limit then counts the
        // processes of this run only, not every process of its user on the machine.
        if (::unshare(CLONE_NEWUSER) != 0 || !WriteAll("/proc/self/setgroups", "deny") ||
            !WriteAll("/proc/self/uid_map", s.uidMap) || !WriteAll("/proc/self/gid_map", s.gidMap))
            return false;
    }
    auto limit = [](int which, std::uint64_t soft, std::uint64_t hard) {
        const rlimit r{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
        ::setrlimit(which, &r);
    };
    limit(RLIMIT_DATA, s.limits.memory, s.limits.memory);
    const std::uint64_t processes = s.user.ownNamespace ? s.limits.processes : s.processesFallback;
    limit(RLIMIT_NPROC, processes, processes);
    limit(RLIMIT_FSIZE, s.limits.tmp, s.limits.tmp);
    // Rounded up to whole seconds, as RLIMIT_CPU has no finer unit: 1,500,000 us gives 2. At the
    // soft limit the process gets SIGXCPU, which it may catch; at the hard one, a second later,
    // SIGKILL.
    const std::uint64_t seconds = (s.limits.cpuUs + 999'999) / 1'000'000;
    limit(RLIMIT_CPU, seconds, seconds + 1);
    limit(RLIMIT_CORE, 0, 0);
    return true;
}

// Works on a copy, so the caller's ownNamespace stays as it was. The forked child takes the user,
// namespace and limits on itself and they vanish with it; _exit keeps it from running the parent's
// exit handlers or flushing its buffers a second time.
bool OwnNamespaceWorks(const RunUser& user) {
    RunUser probe = user;
    probe.ownNamespace = true;
    const ChildSetup setup = PrepareChild(probe, Limits{});
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(ApplyChild(setup) ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Adds up the thread counts of the processes whose real uid matches. A process that ends during
// the walk has no status file to read and adds nothing; with /proc unreadable the result is 0.
std::uint64_t TasksOf(uid_t uid) {
    std::uint64_t tasks = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        bool mine = false;
        while (std::getline(in, line)) {
            // The Uid: line comes before Threads: in a status file, so the owner is known by the
            // time the count is read. Its first field is the real uid.
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                unsigned long real = 0;
                fields >> real;
                mine = real == uid;
            } else if (mine && line.rfind("Threads:", 0) == 0) {
                tasks += std::strtoull(line.c_str() + 8, nullptr, 10);
            }
        }
    }
    ::closedir(proc);
    return tasks;
}

// Divides only while nothing is lost, so the text is exact: 268435456 becomes "256 MiB", but 1536
// stays "1536 B".
std::string SizeText(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (u < 4 && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++u;
    }
    return std::to_string(bytes) + " " + units[u];
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // At least one digit is needed, and at most 15 are taken so that strtoull cannot overflow.
    if (i == 0 || i > 15) return {};
    std::uint64_t value = std::strtoull(text.substr(0, i).c_str(), nullptr, 10);
    std::string unit = text.substr(i);
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    int shift = -1;
    if (unit.empty() || unit == "B") shift = 0;
    if (unit == "KiB") shift = 10;
    if (unit == "MiB") shift = 20;
    if (unit == "GiB") shift = 30;
    // An unknown unit leaves shift at -1. One bound serves every unit: a value below 2^33 shifted
    // by 30 still fits in 64 bits. "256MiB" gives 256 << 20 = 268435456.
    if (shift < 0 || value > (UINT64_MAX >> 31)) return {};
    return value << shift;
}

// Any name other than the first three is taken as the processor time limit.
std::string LimitText(const std::string& which, const Limits& limits) {
    if (which == "memory") return "superó el límite de memoria (" + SizeText(limits.memory) + ")";
    if (which == "processes")
        return "superó el límite de procesos (" + std::to_string(limits.processes) + ")";
    if (which == "tmp") return "superó el límite de /tmp (" + SizeText(limits.tmp) + ")";
    std::uint64_t s = limits.cpuUs / 1'000'000;
    return "superó el límite de tiempo de procesador (" + std::to_string(s) + " s)";
}

// Starts from a fixed list and lets through only the locale variables, so whatever else is in the
// check's own environment stays out of the program's.
std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& scenario,
                                          const std::string& tmp,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp",
                                    "TMPDIR=" + tmp};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : scenario) env.push_back(name + "=" + value);
    for (const std::string& e : extra) env.push_back(e);
    return env;
}

// bubblewrap carries out its file system arguments in the order given, so the caller's mounts come
// last and can be placed inside the /tmp made before them. The descriptors are passed by number
// and must still be open under those numbers when bubblewrap starts.
std::vector<std::string> SandboxArguments(const std::string& bwrap,
                                          const std::vector<SandboxMount>& mounts) {
    std::vector<std::string> argv = {
        bwrap, "--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"};
    // /bin, /sbin and /lib* are links into /usr on a merged system, folders on an older one.
    DIR* root = ::opendir("/");
    std::vector<std::string> tops;
    if (root != nullptr) {
        while (const dirent* entry = ::readdir(root)) {
            const std::string name = entry->d_name;
            if (name == "bin" || name == "sbin" || name.rfind("lib", 0) == 0) tops.push_back(name);
        }
        ::closedir(root);
    }
    // readdir gives no particular order; sorting makes the arguments the same from run to run.
    std::sort(tops.begin(), tops.end());
    for (const std::string& name : tops) {
        const std::string path = "/" + name;
        // lstat, not stat, so that a link is seen as a link. It is made again with the same
        // target: a /bin that points to usr/bin then leads into the sandbox's own /usr.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the string is built from the returned length.
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            argv.insert(argv.end(),
                        {"--symlink", std::string(target, static_cast<std::size_t>(n)), path});
        } else if (S_ISDIR(st.st_mode)) {
            argv.insert(argv.end(), {"--ro-bind", path, path});
        }
    }
    argv.insert(argv.end(),
                {"--ro-bind", "/etc", "/etc", "--dev", "/dev", "--proc", "/proc", "--dir", "/tmp"});
    for (const SandboxMount& m : mounts) {
        argv.insert(argv.end(),
                    {m.writable ? "--bind-fd" : "--ro-bind-fd", std::to_string(m.fd), m.at});
    }
    return argv;
}

// A guess from the text of stderr, not proof: a program may print these words for another reason.
// The search is case-sensitive, hence two spellings of some phrases.
bool SaysOutOfMemory(const std::string& errors) {
    return Says(errors, {"MemoryError", "Cannot allocate memory", "std::bad_alloc", "out of memory",
                         "memory allocation of", "OutOfMemoryError", "failed to allocate",
                         "Out of memory"});
}

// fork and thread creation fail with EAGAIN at the process limit; the first phrase is its C
// library message and BlockingIOError is Python's exception for it.
bool SaysNoMoreProcesses(const std::string& errors) {
    return Says(errors,
                {"Resource temporarily unavailable", "BlockingIOError", "Cannot fork", "can't fork",
                 "fork: retry", "failed to create new OS thread", "can't start new thread"});
}

bool SaysFileTooLarge(const std::string& errors) {
    return Says(errors, {"File too large", "No space left on device"});
}

// Adds file lengths, not disk blocks, so a sparse file counts in full. The walk is left as soon as
// the total reaches stop, which bounds the work on a large tree.
std::uint64_t BytesUnder(const std::string& folder, std::uint64_t stop) {
    std::uint64_t total = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
        if (total >= stop) break;
    }
    return total;
}

// Returns the program's own exit status, or 128 plus the signal number: a death by signal 9 gives
// 137. 127 means it could not be started. The descriptor's variable is unset and the child closes
// its copy, so the program neither learns of the status channel nor holds it.
int ReportStatus(int fd, char** argv) {
    // Nothing of the check's reaches the program: every descriptor but the status one is closed
    // here, first, the check's view of the host's folders among them.
    if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
    ::unsetenv(StatusVariable);
    if (argv[0] == nullptr) return 127;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd);
        ::execv(argv[0], argv);
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    if (pid < 0) return 127;
    // Ignored so that a signal sent to the whole group cannot end the reporter before it has
    // written the status. Done after the fork, because ignored signals stay ignored across exec
    // and the program would inherit that.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_IGN);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const std::uint64_t cpu =
        static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
        static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const std::string line = std::to_string(status) + " " + std::to_string(usage.ru_maxrss) + " " +
                             std::to_string(cpu) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Reads until end of file, so it waits until every copy of the writing end is closed. If the three
// numbers are not all there, as when the reporter was killed, known stays false and the other
// fields zero.
ReportedStatus ReadReportedStatus(int fd) {
    ReportedStatus r;
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream in(text);
    long long status = 0;
    unsigned long long rss = 0;
    unsigned long long cpu = 0;
    if (in >> status >> rss >> cpu) {
        r.known = true;
        r.status = static_cast<int>(status);
        r.maxRssKiB = rss;
        r.cpuUs = cpu;
    }
    return r;
}

// The lock belongs to the open file, so it survives the rename and lasts until the descriptor is
// closed or its holder dies. Naming the file before locking it would let RemoveLeftovers, in
// another check, find it unlocked and delete a folder in use.
int LockFolder(const std::string& folder) {
    // Locked under a passing name and then named: a lock file seen under its name is held.
    const std::string passing = folder + "/.lock-new";
    const int fd =
        ::open(passing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX) != 0 || ::rename(passing.c_str(), (folder + "/lock").c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void RemoveLeftovers(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("trainer-board-check-", 0) != 0) continue;
        const std::string folder = base + "/" + name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = ::open((folder + "/lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // not yet locked, or not one of ours
        // Getting the lock without waiting shows that no process holds it any more. The folder is
        // only noted here and removed after the listing is closed, so the directory does not
        // change while it is being read.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) gone.push_back(folder);
        ::close(fd);
    }
    ::closedir(dir);
    for (const std::string& folder : gone) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);  // never follows a link
    }
}

}  // namespace check
