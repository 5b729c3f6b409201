// ppdev's one-register requests served in the program (libtrainer-board-fast.so over
// fast_library/fast_client.h):
// - in this process, against a shared view and a channel of the test's own, whose messages a
//   thread carries out on a recording board: what is served and what is left to the system
//   call, the values, EFAULT, and a descriptor whose number another file has taken since;
// - under trainer-board-run, a program linked dynamically (the library serves it) against the
//   same program linked statically (the supervisor serves every request): the same results
//   and errors, and the same board traffic in the same order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fast_library/fast_client.h"
#include "port/registers.h"
#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"
#include "tests/support/board_run_child.h"

namespace {

namespace channel = sim::channel;

// What reached the recording board, in order: ('O', address, value) or ('I', address, answer).
using Message = std::tuple<char, int, int>;

class RecordingBoard {
  public:
    void Out(std::uint16_t address, std::uint8_t value) {
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.emplace_back('O', address, value);
    }
    std::uint8_t In(std::uint16_t address) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto value = static_cast<std::uint8_t>(address * 3);  // a value per register
        seen_.emplace_back('I', address, value);
        return value;
    }
    std::vector<Message> Seen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<Message> seen_;
};

// A shared view and a channel in this process's memory, the channel's messages carried out by a
// thread of its own; this process stands for the supervisor (its descriptors are the `own`).
class FastClientTest : public ::testing::Test {
  protected:
    FastClientTest() {
        state = static_cast<fast::State*>(Map(fast::StateBytes));
        ring = static_cast<channel::Channel*>(Map(channel::ChannelBytes));
        state->magic = fast::Magic;
        state->version = fast::Version;
        state->supervisor = static_cast<std::int32_t>(::getpid());
        for (fast::File& f : state->files) f.own.store(-1);
        channel::Initialise(*ring);
        client.state = state;
        client.channel = ring;
        consumer = std::thread([this] {
            while (!stop.load()) {
                if (channel::Consume(*ring, board, 4096) == 0) channel::Sleep(*ring);
            }
        });
    }
    ~FastClientTest() override {
        stop = true;
        channel::Close(*ring);
        consumer.join();
        for (const int fd : descriptors) ::close(fd);
        ::munmap(state, fast::StateBytes);
        ::munmap(ring, channel::ChannelBytes);
    }
    static void* Map(std::size_t bytes) {
        void* at =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(at, MAP_FAILED);
        return at;
    }
    // A port file as the supervisor publishes it at `entry`: its own descriptor of a pipe.
    int Publish(int entry, int device, bool claimed) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        descriptors.push_back(ends[0]);
        descriptors.push_back(ends[1]);
        fast::File& f = state->files[entry];
        f.device.store(device);
        f.base.store(device >= 0 ? static_cast<std::uint32_t>(port::Bases[device]) : 0);
        f.claimed.store(claimed ? 1 : 0);
        f.own.store(ends[0]);
        return ends[0];
    }
    // The program's descriptor of the same open file, from the served range up.
    int Served(int own, int at = fast::FirstServed) {
        const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, at);
        descriptors.push_back(fd);
        return fd;
    }
    // The system calls of this process, as the library makes them.
    struct ThisProcess {
        static long Call(long nr, long a, long b, long c, long d, long e, long f) {
            return channel::RawSyscall6(nr, a, b, c, d, e, f);
        }
        static int Self() { return static_cast<int>(::getpid()); }
    };
    // Serve's answer: "system call" where it is left to the kernel, else the result.
    std::string Ask(int fd, unsigned long request, void* argument) {
        int result = 1;
        if (!fast::Serve<ThisProcess>(client, fd, request, argument, result)) return "system call";
        return result == 0 ? "0" : "-" + std::to_string(-result);
    }
    // The messages the board has carried out, once `count` have.
    std::vector<Message> SeenOnce(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board.Seen().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return board.Seen();
    }

    fast::State* state = nullptr;
    channel::Channel* ring = nullptr;
    fast::Client client;
    RecordingBoard board;
    std::atomic<bool> stop{false};
    std::thread consumer;
    std::vector<int> descriptors;
};

TEST_F(FastClientTest, OnlyTheThreeRequestsOnAClaimedParportAreServed) {
    const int lpt1 = Served(Publish(3, 0, true));
    const int unclaimed = Served(Publish(4, 1, false));
    const int devport = Served(Publish(5, -2, true));
    const int low = ::fcntl(state->files[3].own.load(), F_DUPFD_CLOEXEC, 3);
    descriptors.push_back(low);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    descriptors.insert(descriptors.end(), {ends[0], ends[1]});
    const int other = Served(ends[0]);
    std::uint8_t byte = 0x5A;
    struct Case {
        const char* what;
        int fd;
        unsigned long request;
        const char* answer;
    } cases[] = {
        {"PPWDATA on a claimed port", lpt1, PPWDATA, "0"},
        {"PPRDATA on a claimed port", lpt1, PPRDATA, "0"},
        {"PPRSTATUS on a claimed port", lpt1, PPRSTATUS, "0"},
        {"PPWCONTROL", lpt1, PPWCONTROL, "system call"},
        {"PPCLAIM", lpt1, PPCLAIM, "system call"},
        {"PPWDATA on an unclaimed port", unclaimed, PPWDATA, "system call"},
        {"PPRSTATUS on an unclaimed port", unclaimed, PPRSTATUS, "system call"},
        {"PPWDATA on /dev/port", devport, PPWDATA, "system call"},
        {"below the served descriptors", low, PPWDATA, "system call"},
        {"a file that is no port", other, PPRDATA, "system call"},
        {"a descriptor that is not open", fast::FirstServed + 1000, PPWDATA, "system call"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.fd, c.request, &byte), c.answer) << c.what;
    EXPECT_EQ(SeenOnce(3), (std::vector<Message>{{'O', 0x378, 0x5A},
                                                 {'I', 0x378, 0x378 * 3 & 0xFF},
                                                 {'I', 0x379, 0x379 * 3 & 0xFF}}));
    EXPECT_EQ(byte, 0x379 * 3 & 0xFF) << "the status read last";
}

// A pointer that leads nowhere fails with EFAULT as the driver's copy does: a write reaches
// nothing, a read has read the register first.
TEST_F(FastClientTest, ABadPointerFailsWithEfaultAsTheDriversCopyDoes) {
    const int fd = Served(Publish(0, 0, true));
    auto* readOnly = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(readOnly, MAP_FAILED);
    void* nowhere = reinterpret_cast<void*>(16);
    EXPECT_EQ(Ask(fd, PPWDATA, nowhere), "-14");
    EXPECT_EQ(Ask(fd, PPWDATA, nullptr), "-14");
    EXPECT_EQ(Ask(fd, PPRDATA, nowhere), "-14");
    EXPECT_EQ(Ask(fd, PPRSTATUS, readOnly), "-14");
    EXPECT_EQ(Ask(fd, PPWDATA, readOnly), "0") << "a page that can be read";
    std::uint8_t good = 0x21;
    EXPECT_EQ(Ask(fd, PPWDATA, &good), "0");
    EXPECT_EQ(Ask(fd, PPWDATA, &good), "0") << "the page known good";
    EXPECT_EQ(SeenOnce(5), (std::vector<Message>{{'I', 0x378, 0x378 * 3 & 0xFF},
                                                 {'I', 0x379, 0x379 * 3 & 0xFF},
                                                 {'O', 0x378, 0},
                                                 {'O', 0x378, 0x21},
                                                 {'O', 0x378, 0x21}}));
    ::munmap(readOnly, 4096);
}

// The cache of the entry each descriptor was found at is checked at every call: a number that
// another file has taken since reaches that file, a duplicate the same one, a claim released
// the system call.
TEST_F(FastClientTest, ADescriptorReachesTheFileItIsNow) {
    const int lpt1 = Publish(0, 0, true);
    const int lpt2 = Publish(1, 1, true);
    const int fd = Served(lpt1);
    std::uint8_t byte = 1;
    EXPECT_EQ(Ask(fd, PPWDATA, &byte), "0");
    ASSERT_EQ(::dup2(lpt2, fd), fd);  // the number now names LPT2's file
    byte = 2;
    EXPECT_EQ(Ask(fd, PPWDATA, &byte), "0");
    const int twin = Served(lpt2, fd + 1);
    byte = 3;
    EXPECT_EQ(Ask(twin, PPWDATA, &byte), "0");
    state->files[1].claimed.store(0);  // PPRELEASE
    EXPECT_EQ(Ask(fd, PPWDATA, &byte), "system call");
    state->files[1].own.store(-1);  // the file has ended: its entry is free
    state->files[1].claimed.store(1);
    EXPECT_EQ(Ask(twin, PPWDATA, &byte), "system call");
    EXPECT_EQ(SeenOnce(3),
              (std::vector<Message>{{'O', 0x378, 1}, {'O', 0x3BC, 2}, {'O', 0x3BC, 3}}));
}

// The supervisor's read lock on a parport file names its entry without kcmp; a lock of anyone
// else, an entry that has gone or a file with no lock names none.
TEST_F(FastClientTest, TheSupervisorsLockNamesTheEntry) {
    const int own = Publish(2, 1, true);
    const int fd = Served(own);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Stands for the supervisor: the lock trainer-board-run's takes, until the test ends.
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = own;
        lock.l_len = 1;
        const char said = ::fcntl(own, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(said, 'y');
    state->supervisor = holder;
    EXPECT_EQ(fast::LockedFile(*state, fd), 2);
    EXPECT_EQ(fast::LockedFile(*state, fd, 2), 2);
    EXPECT_EQ(fast::LockedFile(*state, fd, 7), 2) << "a wrong hint";
    state->supervisor = static_cast<std::int32_t>(::getpid());
    EXPECT_EQ(fast::LockedFile(*state, fd), -1) << "another process's lock";
    state->supervisor = holder;
    const int unlocked = Served(Publish(3, 0, true));
    EXPECT_EQ(fast::LockedFile(*state, unlocked), -1);
    state->files[2].own.store(-1);
    EXPECT_EQ(fast::LockedFile(*state, fd), -1) << "the entry has gone";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// The program's ring writes and the supervisor's own (a claim's control writes, say) reach the
// board in the order they were made.
TEST_F(FastClientTest, TheProgramsWritesAndTheSupervisorsKeepTheirOrder) {
    const int fd = Served(Publish(0, 0, true));
    std::vector<Message> expected;
    for (int n = 0; n < 3000; ++n) {
        std::uint8_t byte = static_cast<std::uint8_t>(n);
        if (n % 7 == 0) {
            channel::PutOut(*ring, 0x37A, byte);  // the supervisor's
            expected.emplace_back('O', 0x37A, byte);
        }
        ASSERT_EQ(Ask(fd, PPWDATA, &byte), "0");
        expected.emplace_back('O', 0x378, byte);
    }
    EXPECT_EQ(SeenOnce(expected.size()), expected);
}

// ---- under trainer-board-run ----

struct ProgramRun {
    int status = -1;
    std::map<std::string, std::string> results;
    std::vector<std::tuple<int, int, int>> writes;  // port, offset, value, in the board's order
    std::string stderrText;
};

// Runs PROGRAM ARGS under trainer-board-run with a board of its own; `preload` is the
// environment's LD_PRELOAD (empty: none), `asan` its ASAN_OPTIONS.
ProgramRun RunOnBoard(const std::vector<std::string>& args, const std::string& preload,
                      const char* asan = nullptr) {
    ProgramRun run;
    char name[] = "/tmp/trainer-fast-XXXXXX";
    const std::string runtime = ::mkdtemp(name);
    {
        sim::SimBoard board{0x5A};
        board.SetStatusSwitch(0x0B);
        sim::BoardServer server{board, runtime + "/trainer-panel/board"};
        EXPECT_EQ(server.Listen(), sim::BoardServer::Start::Serving) << server.Error();
        const std::string errPath = runtime + "/stderr";
        testing_support::BoardRunStart start{args, runtime, errPath, /*input=*/false, {}};
        start.env.emplace_back(
            "LD_PRELOAD", preload.empty() ? std::nullopt : std::optional<std::string>(preload));
        if (asan != nullptr) start.env.emplace_back("ASAN_OPTIONS", asan);
        testing_support::BoardRunChild child(start);
        EXPECT_TRUE(child.Started());
        std::string text;
        if (!child.ReadToEnd(text, 30000)) {
            ADD_FAILURE() << "the program said nothing for 30 s";
            child.Kill();
        }
        run.status = child.Wait();
        // The board has carried out all the program sent once its connection has gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Clients().connected != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t space = line.find(' ');
            run.results[line.substr(0, space)] =
                space == std::string::npos ? "" : line.substr(space + 1);
        }
        const auto lock = board.Lock();
        for (std::uint64_t n = board.OldestLoggedWrite(); n < board.WriteCount(); ++n) {
            const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
            run.writes.emplace_back(w.portIndex, w.offset, w.value);
        }
        std::ifstream err(errPath);
        std::stringstream all;
        all << err.rdbuf();
        run.stderrText = all.str();
    }
    std::filesystem::remove_all(runtime);
    return run;
}

// The same cases through the library and through the supervisor alone: the same answers and
// errors, the same writes in the same order.
TEST(BoardRunUnderTheFastLibrary, GivesWhatTheSupervisorAloneGives) {
    const ProgramRun fast = RunOnBoard({TRAINER_FAST_USER, "all"}, "");
    // The static program under the agent (which serves the same requests in the program), and
    // under the supervisor alone (TRAINER_BOARD_RUN_TRACED: no agent).
    const ProgramRun agent = RunOnBoard({TRAINER_FAST_USER_STATIC, "all"}, "");
    ::setenv("TRAINER_BOARD_RUN_TRACED", "1", 1);
    const ProgramRun slow = RunOnBoard({TRAINER_FAST_USER_STATIC, "all"}, "");
    ::unsetenv("TRAINER_BOARD_RUN_TRACED");
    ASSERT_EQ(fast.status, 0) << fast.stderrText;
    ASSERT_EQ(agent.status, 0) << agent.stderrText;
    ASSERT_EQ(slow.status, 0) << slow.stderrText;
    EXPECT_EQ(agent.results.at("library"), "0");
    EXPECT_EQ(agent.results.at("view"), "1") << "the agent has the supervisor's view";
    {
        auto served = agent.results;
        auto alone = slow.results;
        served.erase("view");
        alone.erase("view");
        EXPECT_EQ(served, alone) << "the agent gives every answer the supervisor gives";
        EXPECT_EQ(agent.writes, slow.writes);
    }
    EXPECT_EQ(fast.results.at("library"), "1");
    EXPECT_EQ(fast.results.at("view"), "1") << "the library has the supervisor's view";
    EXPECT_EQ(slow.results.at("library"), "0");
    EXPECT_EQ(slow.results.at("view"), "0");
    std::map<std::string, std::string> expected = {
        {"open-high", "1"},
        {"wdata-unclaimed", "-1 EINVAL"},
        {"rstatus-unclaimed", "-1 EINVAL"},
        {"claim", "0 ok"},
        {"wdata", "0 ok"},
        {"wcontrol", "0 ok"},
        {"wdata-2", "0 ok"},
        {"rdata", "34"},
        {"wdata-nowhere", "-1 EFAULT"},
        {"rdata-nowhere", "-1 EFAULT"},
        {"rstatus-null", "-1 EFAULT"},
        {"rdata-read-only", "-1 EFAULT"},
        {"wdata-read-only", "0 ok"},
        {"wdata-page", "0 ok"},
        {"rdata-page", "0 ok"},
        {"wdata-unmapped", "-1 EFAULT"},
        {"rdata-unmapped", "-1 EFAULT"},
        {"wdata-dup", "0 ok"},
        {"release", "0 ok"},
        {"wdata-released", "-1 EINVAL"},
        {"rdata-released", "-1 EINVAL"},
        {"claim-again", "0 ok"},
        {"wdata-again", "0 ok"},
        {"devport-wdata", "-1 ENOTTY"},
        {"stale-unclaimed", "-1 EINVAL"},
        {"stale-claim", "0 ok"},
        {"stale-wdata", "0 ok"},
        {"stale-rdata", "85"},
        {"child-wdata", "0 ok"},
        {"child-rdata", "102"},
        {"parent-wdata", "0 ok"},
        {"exec-wdata", "0 ok"},
        {"exec-rdata", "136"},
        {"exec-clean-wdata", "0 ok"},
        {"exec-clean-rdata", "136"},
        {"last-rdata", "136"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(fast.results.count(name) ? fast.results.at(name) : "(none)", value) << name;
        EXPECT_EQ(slow.results.count(name) ? slow.results.at(name) : "(none)", value) << name;
    }
    auto same = fast.results;
    auto other = slow.results;
    for (const char* differs : {"library", "view"}) {
        same.erase(differs);
        other.erase(differs);
    }
    EXPECT_EQ(same, other) << "every line, the status and control reads too";
    EXPECT_EQ(fast.writes, slow.writes);
    std::vector<int> lpt1;
    std::vector<int> lpt2;
    for (const auto& [index, offset, value] : fast.writes) {
        if (offset != 0) continue;
        (index == 0 ? lpt1 : lpt2).push_back(value);
    }
    EXPECT_EQ(fast.results.at("write"), slow.results.at("write"));
    EXPECT_EQ(fast.results.at("negotiate"), slow.results.at("negotiate"));
    EXPECT_EQ(std::count(lpt1.begin(), lpt1.end(), 0x23), 1);
    EXPECT_EQ(lpt1.back(), 0x44);
    EXPECT_EQ(lpt2, (std::vector<int>{0x55, 0x66, 0x77, 0x88, 0x88}));
    EXPECT_EQ(fast.stderrText, "");
}

// A program that preloads a library of its own, one that wraps ioctl() too, keeps it: the fast
// library comes after it.
// The first port file a program opens is descriptor 800, the first of the served range: its
// one-register requests are the library's, never a system call (strace, inside
// trainer-board-run, sees the claim and not one PPWDATA).
TEST(BoardRunUnderTheFastLibrary, TheFirstServedDescriptorTakesTheFastWay) {
    char name[] = "/tmp/trainer-fast-trace-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string trace = folder + "/ioctls";
    const ProgramRun run = RunOnBoard(
        {"/usr/bin/strace", "-f", "-e", "trace=ioctl", "-o", trace, TRAINER_FAST_USER, "first"},
        "");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.results.at("fd"), "800");
    EXPECT_EQ(run.results.at("claim"), "0 ok");
    EXPECT_EQ(run.results.at("wdata"), "0 ok");
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("PPCLAIM"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("PPWDATA"), std::string::npos) << text.str();
    std::filesystem::remove_all(folder);
}

TEST(BoardRunUnderTheFastLibrary, AProgramsOwnPreloadComesFirst) {
    const ProgramRun run = RunOnBoard({TRAINER_FAST_USER, "all"}, TRAINER_IOCTL_COUNTER);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.results.at("library"), "1");
    EXPECT_EQ(run.results.at("own-library-counted"), "1");
    EXPECT_EQ(run.results.at("stale-rdata"), "85");
    EXPECT_EQ(run.results.at("exec-rdata"), "136");
}

// A program built with AddressSanitizer's shared run-time, which stops a program where another
// library comes before it, runs without the fast library, as before (LeakSanitizer does not run
// under a tracer, as ever).
TEST(BoardRunUnderTheFastLibrary, AnAddressSanitizedProgramRunsWithoutIt) {
    const ProgramRun run = RunOnBoard({TRAINER_FAST_USER_ASAN, "all"}, "", "detect_leaks=0");
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.results.at("library"), "0");
    EXPECT_EQ(run.results.at("stale-rdata"), "85");
    EXPECT_EQ(run.results.at("exec-clean-rdata"), "136");
}

}  // namespace
