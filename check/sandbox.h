#pragma once
// What a graded program gets and may not take: the user it runs as, a clean environment, the
// resource limits, the view of the file system bubblewrap makes for it, and the tellers of a
// limit it went over. Run as root the check never lets a program run as root: it runs as an
// unprivileged user (nobody unless told), in a user namespace of its own where one can be made
// (so that its process limit counts its own processes only), with its limits set before it is
// started.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace check {

// A program's limits. Memory is its data (heap and private writable mappings, RLIMIT_DATA);
// processes count its processes and threads; tmp is what its private /tmp may hold (and the
// largest file it may write); cpu is the processor time of each of its processes.
struct Limits {
    std::uint64_t memory = 256ull << 20;
    std::uint64_t processes = 128;
    std::uint64_t tmp = 64ull << 20;
    std::uint64_t cpuUs = 60'000'000;
};

// The user the programs run as.
struct RunUser {
    bool change = false;  // the check runs as root: the programs run as uid/gid
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    bool ownNamespace = false;  // a user namespace of its own can be made for each run
};

// The user for --user=NAME (empty: nobody when root, else this user); false with the problem.
bool FindRunUser(const std::string& name, RunUser& user, std::string& problem);

// Whether a process dropped to `user` can make a user namespace of its own (probed once).
bool OwnNamespaceWorks(const RunUser& user);

// "256 MiB", "64 KiB", "1 GiB", "1000 B".
std::string SizeText(std::uint64_t bytes);
// "256MiB", "1 GiB", "4096": a size in bytes; nothing if it is not one.
std::optional<std::uint64_t> ParseSize(const std::string& text);

// What a limit's failure says: "superó el límite de memoria (256 MiB)".
std::string LimitText(const std::string& which, const Limits& limits);

// Prepared in the parent, carried out in the child between its start and its exec (only system
// calls, safe after a fork and in a child that shares its parent's memory until its exec): the
// user, its own user namespace, and the limits.
struct ChildSetup {
    RunUser user;
    Limits limits;
    std::uint64_t processesFallback = 0;  // RLIMIT_NPROC without a namespace of its own
    // The uid/gid maps' texts, written in the child when it has its own namespace.
    std::string uidMap;
    std::string gidMap;
};
ChildSetup PrepareChild(const RunUser& user, const Limits& limits);
// In the child; false (with errno) when the user cannot be taken.
bool ApplyChild(const ChildSetup& setup);

// The processes (and threads) of a uid now, for the process limit without a namespace.
std::uint64_t TasksOf(uid_t uid);

// The environment a program gets: PATH, LANG and LC_* of the check's, HOME=/tmp, TMPDIR, the
// scenario's env:, and `extra` (the board's folder, the run's mark).
std::vector<std::string> CleanEnvironment(const std::map<std::string, std::string>& scenario,
                                          const std::string& tmp,
                                          const std::vector<std::string>& extra);

// Descriptors the sandbox is built from, opened by the check (which may reach folders the
// program's user cannot), each bound at its path.
struct SandboxMount {
    int fd = -1;
    std::string at;
    bool writable = false;
};

// bubblewrap's arguments, up to the working folder and "--" that the caller adds: the system's
// /usr, /bin, /lib*, /etc, /dev, /proc, and the mounts, the rest private and empty, no network, no
// other namespace shared.
std::vector<std::string> SandboxArguments(const std::string& bwrap,
                                          const std::vector<SandboxMount>& mounts);

// Words of the usual complaints of a program whose allocation, fork or write failed at a limit.
bool SaysOutOfMemory(const std::string& errors);
bool SaysNoMoreProcesses(const std::string& errors);
bool SaysFileTooLarge(const std::string& errors);

// The bytes under a folder (not following links), at most `stop` counted.
std::uint64_t BytesUnder(const std::string& folder, std::uint64_t stop);

// The status reporter run inside the sandbox between bubblewrap and the program: bubblewrap
// tells a death by a signal as an exit status, so the reporter runs the program, and writes its
// wait status, peak memory and processor time on the descriptor named by StatusVariable.
constexpr const char* StatusVariable = "TRAINER_BOARD_CHECK_STATUS_FD";
int ReportStatus(int fd, char** argv);
struct ReportedStatus {
    bool known = false;
    int status = 0;
    std::uint64_t maxRssKiB = 0;
    std::uint64_t cpuUs = 0;
};
ReportedStatus ReadReportedStatus(int fd);

// Removes what a check that was killed left in `base` (trainer-board-check-* folders of this
// user whose lock no live check holds); the lock of a run's folder is taken by LockFolder.
void RemoveLeftovers(const std::string& base);
int LockFolder(const std::string& folder);  // the descriptor that holds it, or -1

}  // namespace check
