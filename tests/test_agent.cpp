// The agent's handlers in a real process: a child of the test maps the agent's image against a
// State and a board channel that the test made (as the supervisor and the board make them), and
// its port instructions and ppdev ioctls reach the test's board through the channel with no
// stop for a tracer; what is not a permitted port access is the program's own, as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fast_library/fast_ports.h"
#include "sim_board/board_channel.h"
#include "supervisor/agent_loader.h"

namespace {

namespace ag = agent;
namespace channel = sim::channel;

// The board behind the channel: registers that reads give back, and every write in order.
struct Board {
    std::mutex mutex;
    std::vector<std::pair<int, int>> writes;
    std::uint8_t registers[65536];
    Board() { std::memset(registers, 0xFF, sizeof registers); }
    void Out(std::uint16_t address, std::uint8_t value) {
        const std::lock_guard lock(mutex);
        writes.emplace_back(address, value);
        registers[address] = value;
    }
    std::uint8_t In(std::uint16_t address) {
        const std::lock_guard lock(mutex);
        return registers[address];
    }
    void Set(std::uint16_t address, std::uint8_t value) {
        const std::lock_guard lock(mutex);
        registers[address] = value;
    }
    std::vector<std::pair<int, int>> Writes() {
        const std::lock_guard lock(mutex);
        return writes;
    }
};

// The byte the child writes to its output, and how it ended.
struct Ended {
    std::string output;
    int status = -1;
};

class AgentTest : public ::testing::Test {
  protected:
    AgentTest() {
        stateFd_ = static_cast<int>(::syscall(SYS_memfd_create, "state", MFD_CLOEXEC));
        channelFd_ = static_cast<int>(::syscall(SYS_memfd_create, "channel", MFD_CLOEXEC));
        EXPECT_EQ(::ftruncate(stateFd_, fast::StateBytes), 0);
        EXPECT_EQ(::ftruncate(channelFd_, channel::ChannelBytes), 0);
        state_ = static_cast<fast::State*>(
            ::mmap(nullptr, fast::StateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, stateFd_, 0));
        ring_ = static_cast<channel::Channel*>(::mmap(
            nullptr, channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, channelFd_, 0));
        state_->magic = fast::Magic;
        state_->version = fast::Version;
        state_->supervisor = ::getpid();
        for (fast::File& f : state_->files) f.own = -1;
        channel::Initialise(*ring_);
        consumer_ = std::thread([this] {
            while (ring_->closed.load() == 0) {
                if (channel::Consume(*ring_, board, 4096) == 0) channel::Sleep(*ring_);
            }
        });
    }
    ~AgentTest() override {
        channel::Close(*ring_);
        consumer_.join();
        ::munmap(state_, fast::StateBytes);
        ::munmap(ring_, channel::ChannelBytes);
        ::close(stateFd_);
        ::close(channelFd_);
    }

    // ioperm's grant of a thread, in the State's threads[] as the supervisor keeps it.
    void Grant(pid_t tid, unsigned from, unsigned count) {
        const unsigned start = static_cast<unsigned>(tid) & (fast::Threads - 1);
        for (unsigned i = 0; i < static_cast<unsigned>(fast::Threads); ++i) {
            fast::Thread& t = state_->threads[(start + i) & (fast::Threads - 1)];
            if (t.tid != 0 && t.tid != tid) continue;
            for (unsigned a = from; a < from + count; ++a)
                t.low[a / 64] |= std::uint64_t{1} << (a % 64);
            t.tid.store(tid, std::memory_order_release);
            return;
        }
    }
    // A claimed parport file: `own` is this process's descriptor of it.
    void File(int index, int own, unsigned base, bool claimed) {
        fast::File& f = state_->files[index];
        f.device = 0;
        f.base = base;
        f.claimed = claimed ? 1 : 0;
        f.own.store(own, std::memory_order_release);
    }

    // Runs `body` in a child with the agent loaded (after `before` had the child's pid); its
    // output (what it passed to Say) and its wait status.
    Ended Run(const std::function<void(pid_t)>& before, const std::function<int()>& body,
              long flags = 0) {
        int go[2];
        int out[2];
        EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            output_ = out[1];
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) ::_exit(120);
            // As a program starts: the default for both signals (a sanitizer's handler is the
            // test's, not the program's).
            const ag::KernelSigaction standard{0, 0, 0, 0};
            ::syscall(SYS_rt_sigaction, SIGSEGV, &standard, nullptr, 8);
            ::syscall(SYS_rt_sigaction, SIGSYS, &standard, nullptr, 8);
#ifdef __SANITIZE_THREAD__
            // ThreadSanitizer keeps the address space it does not use mapped without access,
            // the agent's address among it: the child, which runs none of its checks on the
            // agent, gives those pages back.
            ::syscall(SYS_munmap, ag::ImageHeader().base, ag::ImageHeader().totalBytes);
#endif
            const long rc = ag::LoadHere(::dup(stateFd_), ::dup(channelFd_), flags);
            if (rc != 0) {
                Say("load " + std::to_string(rc));
                ::_exit(121);
            }
            ::_exit(body());
        }
        ::close(go[0]);
        ::close(out[1]);
        before(pid);
        EXPECT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        Ended ended;
        char buffer[4096];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) {
                ADD_FAILURE() << "the child said nothing more for 20 s";
                ::kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            ended.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        ::waitpid(pid, &ended.status, 0);
        return ended;
    }
    Ended Run(const std::function<int()>& body, unsigned from = 0x378, unsigned count = 3) {
        return Run([this, from, count](pid_t pid) { Grant(pid, from, count); }, body);
    }

    // In the child: a line of its output.
    static void Say(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(output_, text.data(), text.size()) < 0) ::_exit(122);
    }

    Board board;

    // The board's writes once `count` have come (or 5 s have passed): a program that ends right
    // after a write leaves it in the ring for the board's thread.
    std::vector<std::pair<int, int>> WritesOnce(std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (board.Writes().size() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return board.Writes();
    }

  private:
    inline static int output_ = -1;
    int stateFd_ = -1;
    int channelFd_ = -1;
    fast::State* state_ = nullptr;
    channel::Channel* ring_ = nullptr;
    std::thread consumer_;
};

std::uint8_t InDx(std::uint16_t port) {
    std::uint8_t al = 0;
    asm volatile("inb %%dx, %%al" : "=a"(al) : "d"(port) : "memory");
    return al;
}
void OutDx(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port) : "memory");
}
// A store through a null pointer, made by the processor (not a C++ one, which a sanitizer build
// reports before it happens).
void NullStore() {
    asm volatile("movl $1, 0" : : : "memory");
}

TEST_F(AgentTest, EveryFormReachesTheBoardThroughTheChannel) {
    board.Set(0x379, 0x5F);
    const auto grant = [this](pid_t pid) {
        Grant(pid, 0x378, 3);
        Grant(pid, 0x80, 1);  // the delay port opens only with a grant of its own
    };
    const Ended ended = Run(grant, [] {
        OutDx(0x378, 0xA5);
        Say("in " + std::to_string(InDx(0x379)));
        Say("back " + std::to_string(InDx(0x378)));
        // outw: the low byte to the port, the high byte to the next one.
        asm volatile("outw %%ax, %%dx" : : "a"(std::uint16_t{0x0B5A}), "d"(std::uint16_t{0x378}));
        std::uint64_t rax = ~std::uint64_t{0};
        asm volatile("inw %%dx, %%ax" : "+a"(rax) : "d"(std::uint16_t{0x378}));
        Say("inw " + std::to_string(rax & 0xFFFF) + " " +
            std::to_string(rax >> 16 == 0xFFFFFFFFFFFFu));
        static const std::uint8_t wave[3] = {1, 2, 4};
        const std::uint8_t* from = wave;
        std::uint64_t left = 3;
        asm volatile("rep outsb" : "+S"(from), "+c"(left) : "d"(std::uint16_t{0x378}) : "memory");
        Say("outsb " + std::to_string(from - wave) + " " + std::to_string(left));
        std::uint8_t got[2] = {0, 0};
        std::uint8_t* to = got;
        left = 2;
        asm volatile("rep insb" : "+D"(to), "+c"(left) : "d"(std::uint16_t{0x379}) : "memory");
        Say("insb " + std::to_string(got[0]) + " " + std::to_string(got[1]) + " " +
            std::to_string(to - got));
        // in al, imm8 at the delay port, granted and absent.
        std::uint8_t al = 0;
        asm volatile("inb $0x80, %%al" : "=a"(al));
        Say("delay " + std::to_string(al));
        ag::Data data{};
        Say("counted " + std::to_string(ag::ReadData(::getpid(), data) ? data.faults : 0));
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status << "\n"
                                                                           << ended.output;
    EXPECT_EQ(ended.output,
              "in 95\nback 165\ninw 2906 1\noutsb 3 0\ninsb 11 11 2\ndelay 255\ncounted 8\n");
    EXPECT_EQ(
        board.Writes(),
        (std::vector<std::pair<int, int>>{
            {0x378, 0xA5}, {0x378, 0x5A}, {0x379, 0x0B}, {0x378, 1}, {0x378, 2}, {0x378, 4}}));
}

// The program's own SIGSEGV handler, as the supervisor records it for the agent: it ends the
// program with 7 for a fault of an instruction (SI_KERNEL: a port not granted), 8 for another.
void OwnHandler(int, siginfo_t* info, void*) {
    ::_exit(info->si_code == SI_KERNEL ? 7 : 8);
}

// What is not a permitted port instruction is the program's: its own handler, or the end by
// SIGSEGV that the default gives, with nothing on the board.
TEST_F(AgentTest, OtherFaultsAreTheProgramsOwn) {
    struct Case {
        const char* name;
        bool ownHandler;
        void (*body)();
        int exit;  // the status it exits with; 0: killed by SIGSEGV
    };
    const Case cases[] = {
        {"a port not granted", false, [] { OutDx(0x3BC, 1); }, 0},
        {"a null pointer", false, [] { NullStore(); }, 0},
        {"a SIGSEGV sent", false, [] { ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGSEGV); },
         0},
        {"a port not granted, own handler", true, [] { OutDx(0x3BC, 1); }, 7},
        {"a null pointer, own handler", true, [] { NullStore(); }, 8},
    };
    for (const Case& c : cases) {
        const Ended ended = Run([&c] {
            if (c.ownHandler) {
                const ag::KernelSigaction own{reinterpret_cast<std::uint64_t>(&OwnHandler),
                                              SA_SIGINFO, 0, 0};
                if (!ag::SetProgramDisposition(::getpid(), ag::Base, ag::SegvIndex, own))
                    return 100;
            }
            OutDx(0x378, 0x11);  // still the agent's, before the fault
            c.body();
            return 101;
        });
        if (c.exit == 0) {
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGSEGV)
                << c.name << ": " << ended.status;
        } else {
            EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == c.exit)
                << c.name << ": " << ended.status;
        }
    }
    const std::vector<std::pair<int, int>> each(std::size(cases), {0x378, 0x11});
    EXPECT_EQ(WritesOnce(each.size()), each) << "nothing of the faulting instructions";
}

// A handler of the program's that does port I/O may interrupt the program anywhere, inside the
// agent's own handler too; neither sees the other's value.
TEST_F(AgentTest, ASignalHandlerDoesPortIoAt5kHz) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer takes the program's signals and runs its handlers itself";
#endif
    board.Set(0x379, 0x15);
    static std::atomic<int> handled{0};
    static std::atomic<int> wrong{0};
    const Ended ended = Run([] {
        struct sigaction tick {};
        tick.sa_handler = [](int) {
            if (InDx(0x379) != 0x15) ++wrong;
            ++handled;
        };
        tick.sa_flags = SA_RESTART;
        ::sigaction(SIGALRM, &tick, nullptr);
        const itimerval every{{0, 200}, {0, 200}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        int mismatched = 0;
        for (int n = 0; n < 20000 || handled < 20; ++n) {
            OutDx(0x378, static_cast<std::uint8_t>(n));
            if (InDx(0x378) != static_cast<std::uint8_t>(n)) ++mismatched;
        }
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        Say("mismatched " + std::to_string(mismatched) + " wrong " + std::to_string(wrong.load()) +
            " handled-some " + std::to_string(handled > 0));
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
    EXPECT_EQ(ended.output, "mismatched 0 wrong 0 handled-some 1\n");
}

// PPWDATA, PPRDATA and PPRSTATUS on a claimed port file are served in the program; anything
// else, or a descriptor that is no port file, is the real call.
TEST_F(AgentTest, TheCommonIoctlsOfAClaimedPortAreServedInTheProgram) {
    board.Set(0x379, 0x78);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);  // the port file, as the supervisor's is a pipe
    int unclaimed[2];
    ASSERT_EQ(::pipe2(unclaimed, O_CLOEXEC), 0);
    const Ended ended = Run(
        [&](pid_t) {
            File(3, ends[0], 0x378, true);
            File(4, unclaimed[0], 0x378, false);
        },
        [&] {
            ::dup2(ends[0], 900);
            ::dup2(unclaimed[0], 901);
            ::dup2(ends[1], 902);  // a descriptor from 800 up that is no port file
            const auto call = [](const char* name, int fd, unsigned long request, void* argument) {
                errno = 0;
                const int rc = ::ioctl(fd, request, argument);
                Say(std::string(name) + " " + std::to_string(rc) + " " +
                    (rc < 0 ? std::strerror(errno) : "ok"));
            };
            std::uint8_t byte = 0x3C;
            call("wdata", 900, PPWDATA, &byte);
            std::uint8_t status = 0;
            call("rstatus", 900, PPRSTATUS, &status);
            std::uint8_t data = 0;
            call("rdata", 900, PPRDATA, &data);
            Say("values " + std::to_string(status) + " " + std::to_string(data));
            call("wdata-bad-pointer", 900, PPWDATA, reinterpret_cast<void*>(8));
            call("wdata-unclaimed", 901, PPWDATA, &byte);
            call("wdata-other-file", 902, PPWDATA, &byte);
            call("claim", 900, PPCLAIM, nullptr);
            ag::Data agentData{};
            Say("served " +
                std::to_string(ag::ReadData(::getpid(), agentData) ? agentData.ioctls : 0));
            return 0;
        },
        ag::TrapIoctls);
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(unclaimed[0]);
    ::close(unclaimed[1]);
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status << "\n"
                                                                           << ended.output;
    EXPECT_EQ(ended.output,
              "wdata 0 ok\nrstatus 0 ok\nrdata 0 ok\nvalues 120 60\n"
              "wdata-bad-pointer -1 Bad address\n"
              "wdata-unclaimed -1 Inappropriate ioctl for device\n"
              "wdata-other-file -1 Inappropriate ioctl for device\n"
              "claim -1 Inappropriate ioctl for device\nserved 3\n");
    EXPECT_EQ(board.Writes(), (std::vector<std::pair<int, int>>{{0x378, 0x3C}}));
}

}  // namespace
