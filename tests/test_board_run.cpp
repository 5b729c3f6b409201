// trainer-board-run in real child processes: programs run with it against a board server in
// this test process reach its simulated board by ppdev, by direct I/O and through /dev/port,
// unmodified: dynamically and statically linked C, Go, python3-parallel, and the processes they
// start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"
#include "sim_board/stepper_rotor.h"
#include "tests/support/board_run_child.h"

namespace {

// A program under trainer-board-run with its standard input and output on pipes; its stderr
// goes to a file.
class Child {
  public:
    Child(const std::vector<std::string>& program, const std::string& runtime)
        : errPath_(runtime + "/stderr-" + std::to_string(counter_++)),
          child_({program, runtime, errPath_, /*input=*/true, {}}) {
        EXPECT_TRUE(child_.Started());
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(child_.Input(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // One line of its output, within the time limit; empty at its end.
    std::string ReadLine(int timeoutMs = 20000) {
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            switch (child_.ReadSome(pending_, timeoutMs)) {
                case testing_support::BoardRunChild::Read::Some:
                    break;
                case testing_support::BoardRunChild::Read::Silent:
                    return {};
                case testing_support::BoardRunChild::Read::End: {
                    std::string rest;
                    std::swap(rest, pending_);
                    return rest;
                }
            }
        }
    }
    // All its output up to its end, as "name value" pairs.
    std::map<std::string, std::string> Results() {
        std::map<std::string, std::string> results;
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
            const std::size_t space = line.find(' ');
            results[line.substr(0, space)] =
                space == std::string::npos ? "" : line.substr(space + 1);
        }
        return results;
    }
    // Its wait status, once it has ended (within the time limit).
    int Wait(int timeoutMs = 20000) {
        child_.CloseInput();
        bool ended = true;
        const int status = child_.Wait(std::chrono::milliseconds(timeoutMs), &ended);
        if (!ended) ADD_FAILURE() << "the child did not end";
        return status;
    }
    std::string Stderr() const {
        std::ifstream in(errPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    inline static int counter_ = 0;
    std::string errPath_;
    std::string pending_;
    testing_support::BoardRunChild child_;
};

class BoardRunTest : public ::testing::Test {
  protected:
    static std::string MakeRuntime() {
        char name[] = "/tmp/trainer-board-run-XXXXXX";
        return ::mkdtemp(name);
    }
    ~BoardRunTest() override { std::filesystem::remove_all(runtime); }
    void SetUp() override {
        ASSERT_EQ(server.Listen(), sim::BoardServer::Start::Serving) << server.Error();
    }

    // Runs a program under trainer-board-run.
    std::unique_ptr<Child> Run(const std::vector<std::string>& args) {
        return std::make_unique<Child>(args, runtime);
    }
    // Waits for the child to end and for the board to have served all it sent: the server
    // drops a client only after the last whole message before the end of its stream.
    int Finish(Child& child) {
        const int status = child.Wait();
        EXPECT_TRUE(Eventually([this] { return server.Clients().connected == 0; }));
        return status;
    }
    // Whether the condition comes true within the time limit.
    static bool Eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // What a read of the board returns, made under its lock: the server's thread goes on
    // writing to it while the test reads.
    template <typename Read>
    auto Locked(Read read) {
        const auto lock = board.Lock();
        return read();
    }
    // The values written to an address, in order, from the board's write log.
    std::vector<int> WritesTo(int portIndex, int offset) {
        std::vector<int> values;
        for (std::uint64_t n = board.OldestLoggedWrite(); n < board.WriteCount(); ++n) {
            const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
            if (w.portIndex == portIndex && w.offset == offset) values.push_back(w.value);
        }
        return values;
    }

    std::string runtime = MakeRuntime();
    sim::SimBoard board{0x5A};
    sim::BoardServer server{board, runtime + "/trainer-panel/board"};
};

// The C test program, linked dynamically and statically.
class PortUserTest : public BoardRunTest, public ::testing::WithParamInterface<const char*> {
  protected:
    static const char* Other() {
        return GetParam() == std::string(TRAINER_PORT_USER) ? TRAINER_PORT_USER_STATIC
                                                            : TRAINER_PORT_USER;
    }
};
INSTANTIATE_TEST_SUITE_P(Linked, PortUserTest,
                         ::testing::Values(TRAINER_PORT_USER, TRAINER_PORT_USER_STATIC),
                         [](const auto& linked) {
                             return std::string(linked.param) == TRAINER_PORT_USER ? "dynamic"
                                                                                   : "static";
                         });

TEST_P(PortUserTest, DirectIoReachesTheBoardAndTheDelayPortIsAbsent) {
    board.SetStatusSwitch(0x1F);
    auto child = Run({GetParam(), "direct"});
    auto r = child->Results();
    const int status = Finish(*child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child->Stderr();
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r["data"], "165");
    EXPECT_EQ(r["control"], "43");
    EXPECT_EQ(r["status"], std::to_string(board.StatusRegister()));
    EXPECT_EQ(r["ioperm80"], "0");
    EXPECT_EQ(r["port80"], "255");
    EXPECT_EQ(r["lines"], "165") << "the data lines are outputs again";
    EXPECT_EQ(r["iopl"], "0");
    EXPECT_EQ(r["lpt2"], "119");
    EXPECT_EQ(board.RegistersOf(1).data, 0x77);
    EXPECT_EQ(WritesTo(0, port::ControlOffset), (std::vector<int>{43, 43, 11}));
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{165}));
    EXPECT_EQ(child->Stderr(), "");
}

TEST_P(PortUserTest, OtherFaultsGoToTheProgramsHandlerOrEndItAsBefore) {
    {
        auto child = Run({GetParam(), "fault"});
        EXPECT_EQ(child->ReadLine(), "caught its own fault");
        const int status = Finish(*child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
        EXPECT_EQ(Locked([&] { return board.RegistersOf(0).data; }), 0x3C);
    }
    // ungranted80: outb_p's delay port, which a grant of the port's three does not cover.
    for (const char* how : {"default-fault", "ungranted", "ungranted80", "iopl1", "int80"}) {
        auto child = Run({GetParam(), how});
        const int status = Finish(*child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << how << " " << status;
    }
    EXPECT_EQ(board.RegistersOf(0).data, 0x22);
    EXPECT_EQ(board.RegistersOf(1).data, 0) << "an out to a port that ioperm did not grant";
}

TEST_P(PortUserTest, DevPortReadsAndWritesAtTheOffset) {
    auto child = Run({GetParam(), "devport"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["open"], "1");
    EXPECT_EQ(r["write"], "1");
    EXPECT_EQ(r["pread"], "3");
    EXPECT_EQ(r["bytes"], "90 " + std::to_string(board.StatusRegister()) + " 12");
    EXPECT_EQ(r["offset"], "889");
    EXPECT_EQ(r["end"], "1") << "the I/O space ends at 65535";
    EXPECT_EQ(board.RegistersOf(0).data, 0x5A);
}

// A port file moved below 800 stays the board's: dd's and the shell's redirections dup2 it onto
// a standard descriptor and close the one the open gave. Each case writes through the copy and
// reads the data register back through another.
TEST_F(BoardRunTest, DdAndTheShellsRedirectionsOfDevPortReachTheBoard) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<int> writes;
        std::string read;
    };
    const std::string readBack =
        "dd if=/dev/port bs=1 skip=888 count=1 2>/dev/null | od -An -tu1 | tr -d ' '; "
        "od -An -tu1 -j888 -N1 /dev/port | tr -d ' '";
    const Case cases[] = {
        {"dd of=/dev/port seek=888",
         "printf '\\125' | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; " +
             readBack,
         {0x55},
         "85\n85\n"},
        {"exec 3<>/dev/port, dd on the shell's descriptor 3",
         "exec 3<>/dev/port; printf '\\146' | dd bs=1 seek=888 count=1 conv=notrunc >&3 "
         "2>/dev/null; exec 3>&-; exec 3<>/dev/port; dd bs=1 skip=888 count=1 <&3 2>/dev/null | "
         "od -An -tu1 | tr -d ' '; " +
             readBack,
         {0x66},
         "102\n102\n102\n"},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = board.WriteCount();
        auto child = Run({"/bin/bash", "-c", c.script});
        std::string out;
        for (std::string line = child->ReadLine(); !line.empty(); line = child->ReadLine())
            out += line + "\n";
        ASSERT_EQ(Finish(*child), 0) << c.what << child->Stderr();
        EXPECT_EQ(out, c.read) << c.what;
        std::vector<int> writes;
        for (std::uint64_t n = before; n < board.WriteCount(); ++n) {
            const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
            if (w.portIndex == 0 && w.offset == port::DataOffset) writes.push_back(w.value);
        }
        EXPECT_EQ(writes, c.writes) << c.what;
        EXPECT_EQ(child->Stderr(), "") << c.what;
    }
}

// dup2 of a port file to a low descriptor and close of the one from 800: every call on the copy
// is the port file's, in a child after fork and in programs started by exec too; once the copy
// is closed and an ordinary file takes its number, that file is the kernel's as ever.
TEST_F(BoardRunTest, ALowCopyOfAPortFileIsThePortFileUntilItsNumberIsReused) {
    const std::string script = R"(
import os, stat, subprocess, sys, tempfile
fd = os.open('/dev/port', os.O_RDWR)
os.dup2(fd, 5)
os.close(fd)
print('pwrite', os.pwrite(5, b'\x21', 888))
print('pread', os.pread(5, 1, 888)[0])
os.lseek(5, 888, os.SEEK_SET)
print('write', os.write(5, b'\x22'))
print('position', os.lseek(5, 0, os.SEEK_CUR))
print('fstat', 'char' if stat.S_ISCHR(os.fstat(5).st_mode) else 'other')
os.lseek(5, 0, os.SEEK_SET)
pid = os.fork()
if pid == 0:
    os.pwrite(5, b'\x23', 888)
    os._exit(0)
print('fork', os.waitpid(pid, 0)[1])
print('exec', subprocess.call([sys.executable, '-c',
      'import os; os.pwrite(5, bytes([0x24]), 888); os.dup2(5, 7); os.pwrite(7, bytes([0x25]), 888)'],
      pass_fds=(5,)))
print('data', os.pread(5, 1, 888)[0])
os.close(5)
with tempfile.TemporaryFile() as f:
    os.dup2(f.fileno(), 5)
    print('ordinary-write', os.pwrite(5, b'plain', 0))
    print('ordinary-read', os.pread(5, 5, 0).decode())
    print('ordinary-fstat', 'regular' if stat.S_ISREG(os.fstat(5).st_mode) else 'other')
    os.close(5)
)";
    auto child = Run({"python3", "-c", script});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["pwrite"], "1");
    EXPECT_EQ(r["pread"], "33");
    EXPECT_EQ(r["write"], "1");
    EXPECT_EQ(r["position"], "889");
    EXPECT_EQ(r["fstat"], "char");
    EXPECT_EQ(r["fork"], "0");
    EXPECT_EQ(r["exec"], "0");
    EXPECT_EQ(r["data"], "37");
    EXPECT_EQ(r["ordinary-write"], "5");
    EXPECT_EQ(r["ordinary-read"], "plain");
    EXPECT_EQ(r["ordinary-fstat"], "regular");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x21, 0x22, 0x23, 0x24, 0x25}));
    EXPECT_EQ(child->Stderr(), "");
}

TEST_P(PortUserTest, PpdevThroughEachWayOfOpening) {
    auto child = Run({GetParam(), "ppdev"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["wdata-unclaimed"], "-1 Invalid argument");
    EXPECT_EQ(r["unknown-unclaimed"], "-1 Invalid argument");
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(r["unknown"], "-1 Invalid argument");
    EXPECT_EQ(r["wdata"], "0 ok");
    EXPECT_EQ(r["parport3"], "-1 No such file or directory");
    EXPECT_EQ(r["claim-lpt2"], "0 ok");
    EXPECT_EQ(r["wdata-lpt2"], "0 ok");
    EXPECT_EQ(r["claim-lpt3"], "0 ok");
    EXPECT_EQ(r["wcontrol-lpt3"], "0 ok");
    EXPECT_EQ(r["write"], "0") << "status &H80: nFault low, the peripheral reports a fault";
    EXPECT_EQ(r["status-value"], "128");
    EXPECT_EQ(r["wdata-dup"], "0 ok");
    EXPECT_EQ(r["rdata-dup2"], "0 ok");
    EXPECT_EQ(r["read-back"], "66");
    EXPECT_EQ(board.RegistersOf(0).data, 0x42);
    EXPECT_EQ(board.RegistersOf(1).data, 0x33);
    EXPECT_EQ(board.RegistersOf(2).control, 0x04);
    EXPECT_EQ(board.ControlLines(2), 0x0F) << "C0-C3 high";
}

// The driver's waits: a reverse read that gets nothing, another process's claim of a held port.
TEST_P(PortUserTest, ReadsAndClaimsWaitAsTheDriversDo) {
    auto child = Run({GetParam(), "waits"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["write-unclaimed"], "-1 Invalid argument");
    EXPECT_EQ(r["read-nonblocking"], "-1 Resource temporarily unavailable");
    EXPECT_EQ(r["read-blocking"], "-1 Interrupted system call");
    EXPECT_EQ(r["child-waits"], "1");
    EXPECT_EQ(r["child-claim"], "0 ok");
    EXPECT_EQ(r["child-status"], "0");
    EXPECT_EQ(r["claim-again"], "0 ok") << "the child's end let the port go";
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x61, 0x62}))
        << "the child's claim waited for the release";
    EXPECT_EQ(child->Stderr(), "");
}

TEST_P(PortUserTest, AChildAfterForkReachesTheBoardOnItsOwnConnection) {
    auto child = Run({GetParam(), "fork"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["child-wdata"], "0 ok");
    EXPECT_EQ(r["child-read"], "95");
    EXPECT_EQ(r["parent-read"], "95");
    EXPECT_EQ(child->Stderr(), "");
}

TEST_P(PortUserTest, WideAndStringFormsReachConsecutiveAddresses) {
    board.SetStatusSwitch(0x0A);
    auto child = Run({GetParam(), "wide"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r["inw-matches"], "1");
    EXPECT_EQ(r["inl-matches"], "1");
    EXPECT_EQ(r["outsb-left"], "0");
    EXPECT_EQ(r["outsb-down"], "1");
    EXPECT_EQ(r["insb"], "7 7");
    EXPECT_EQ(r["insl-matches"], "1");
    EXPECT_EQ(r["imm8"], "255");
    EXPECT_EQ(WritesTo(0, port::ControlOffset), (std::vector<int>{0x0A, 0x0B}))
        << "outw to base + 1 writes base + 2 with its high byte; outl to base, base + 2 with its "
           "third";
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0xC3, 1, 2, 3, 9, 8, 7}));
    EXPECT_EQ(child->Stderr(), "");
}

// An exclusive claim of a process that has ended no longer keeps out the program of another
// trainer-board-run, while the first one still runs others.
TEST_F(BoardRunTest, AnExclusiveClaimEndsWithItsProcessForOtherSupervisorsToo) {
    auto first = Run({TRAINER_PORT_USER, "excl-child"});
    EXPECT_EQ(first->ReadLine(), "child-claim 0 ok") << first->Stderr();
    EXPECT_EQ(first->ReadLine(), "child-gone 1");
    auto second = Run({TRAINER_PORT_USER, "ppdev"});
    auto r = second->Results();
    EXPECT_EQ(second->Wait(), 0) << second->Stderr();
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(Finish(*first), 0);
}

// A shell script and the programs it starts, python's subprocess (posix_spawn, a vfork) among
// them, are on the board as well.
TEST_P(PortUserTest, AScriptAndTheProgramsItStartsReachTheBoard) {
    const std::string script = std::string(
                                   "python3 -c 'import subprocess, sys; "
                                   "sys.exit(subprocess.call([\"") +
                               GetParam() + "\", \"closefds\"]))'; echo shell $?";
    auto child = Run({"/bin/sh", "-c", script});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["shell"], "0");
    EXPECT_EQ(r["data"], "153");
    EXPECT_EQ(r["wdata"], "0 ok");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x99, 0x5C}));
}

// A program's garbage never reaches the board: a buffer that cannot be read fails the call
// before any of it is written.
TEST_P(PortUserTest, UnreadableBuffersFailWithEfaultAndWriteNothing) {
    auto child = Run({GetParam(), "garbage"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(r["wdata"], "-1 Bad address");
    EXPECT_EQ(r["wcontrol"], "-1 Bad address");
    EXPECT_EQ(r["write"], "-1 Bad address");
    EXPECT_EQ(r["port-write"], "-1 Bad address");
    EXPECT_EQ(r["port-pwrite"], "-1 Bad address");
    EXPECT_EQ(WritesTo(0, port::DataOffset), std::vector<int>{});
    EXPECT_EQ(WritesTo(0, port::ControlOffset), (std::vector<int>{0x0C, 0x0C}))
        << "the claim's two writes only";
}

TEST_P(PortUserTest, AThreadStartedAfterIopermHasTheGrantAndTheFile) {
    auto child = Run({GetParam(), "threads"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(r["thread-wdata"], "0 ok");
    EXPECT_EQ(r["thread-data"], "102");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x55, 0x66, 0x77}));
}

// The board window names the program itself, not trainer-board-run that serves it.
TEST_P(PortUserTest, TheBoardNamesTheProgram) {
    auto child = Run({GetParam(), "hold"});
    const std::string said = child->ReadLine();
    ASSERT_EQ(said.rfind("pid ", 0), 0u) << said << child->Stderr();
    ASSERT_TRUE(Eventually([this] { return board.DataLines(0) == 0x44; }));
    const sim::BoardServer::ClientView seen = server.Clients();
    const std::string program = GetParam();
    EXPECT_EQ(seen.name, program.substr(program.rfind('/') + 1).substr(0, 15));
    EXPECT_EQ(std::to_string(seen.pid), said.substr(4));
    EXPECT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(server.ChannelsGiven(), 1u);  // the supervisor's connection took the channel
}

// The board's connection is trainer-board-run's own: a program that closes every descriptor
// it did not open still reaches the board.
TEST_P(PortUserTest, ClosingEveryDescriptorKeepsTheBoard) {
    auto child = Run({GetParam(), "closefds"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r["data"], "153");
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(r["wdata"], "0 ok");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x99, 0x5C}));
    EXPECT_EQ(child->Stderr(), "");
}

// ioperm's grant is kept across execve and the open port file is inherited, as on Linux: the
// program run (linked the other way) goes on with both.
TEST_P(PortUserTest, AProgramStartedByExecKeepsTheGrantAndTheDescriptor) {
    auto child = Run({GetParam(), "exec", Other()});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_EQ(r["data"], "34");
    EXPECT_EQ(r["wdata"], "0 ok") << "the claim came with the descriptor";
    EXPECT_EQ(r["read"], "51");
    EXPECT_EQ(r["wdata-unclaimed"], "-1 Invalid argument")
        << "the supervisor's answer, past a trap that a static program before it installed";
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x11, 0x22, 0x33}));
    EXPECT_EQ(child->Stderr(), "");
}

// A program that the agent cannot be put in (here: it has no descriptor to spare as it starts)
// stays traced, and the trap of ppdev's requests that the static program before it installed
// still reaches the supervisor's answers, as the notification would have.
TEST_F(BoardRunTest, AProgramLeftTracedUnderAnInheritedTrapGetsTheSupervisorsAnswers) {
    auto child = Run({TRAINER_PORT_USER_STATIC, "exec-cramped", TRAINER_PORT_USER_STATIC});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_NE(r["tracer"], "0") << "the program is traced: the agent is not at work in it";
    EXPECT_EQ(r["wdata"], "0 ok");
    EXPECT_EQ(r["rdata"], "0 ok");
    EXPECT_EQ(r["read"], "68");
    EXPECT_EQ(r["rstatus"], "0 ok");
    EXPECT_EQ(r["wdata-bad-pointer"], "-1 Bad address");
    EXPECT_EQ(r["wdata-closed"], "-1 Bad file descriptor");
    EXPECT_EQ(r["wdata-not-a-port"], "-1 Inappropriate ioctl for device");
    EXPECT_EQ(r["wdata-unclaimed"], "-1 Invalid argument");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x44}));
    EXPECT_EQ(child->Stderr(), "");
}

// A handler that reads a port may interrupt the program between any two of its instructions,
// port instructions among them; neither sees the other's value.
TEST_P(PortUserTest, ASignalHandlerReadsPortsWhileTheProgramUsesThem) {
    board.SetStatusSwitch(0x15);
    constexpr int Count = 3000;
    auto child = Run({GetParam(), "signal", std::to_string(Count)});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["wrong-data"], "0");
    EXPECT_EQ(r["wrong-status"], "0");
    EXPECT_EQ(r["handled-some"], "1");
    const std::vector<int> writes = WritesTo(0, port::DataOffset);
    ASSERT_GE(writes.size(), static_cast<std::size_t>(Count + 1));
    for (int n = 0; n < Count; ++n) ASSERT_EQ(writes[static_cast<std::size_t>(n)], n % 256) << n;
    EXPECT_EQ(writes.back(), 0xEE);
}

// A program on a board with a channel runs untraced, with trainer-board-run's agent carrying
// out its in and out instructions inside it; its own SIGSEGV handler is its own as it set it,
// and the agent stays first in line.
TEST_P(PortUserTest, TheProgramRunsUntracedWithTheAgent) {
    auto child = Run({GetParam(), "untraced"});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r["data"], "106");
    EXPECT_EQ(r["tracer"], "0");
    EXPECT_EQ(r["agent"], "1");
    EXPECT_EQ(r["before-default"], "1");
    EXPECT_EQ(r["own-handler"], "1");
    EXPECT_EQ(r["data-after"], "107");
    EXPECT_EQ(r["own-sigsys"], "1");
    EXPECT_EQ(r["ioperm-high"], "0");
    EXPECT_EQ(r["high"], "255") << "a port from 0x400 up, asked of the supervisor";
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x6A, 0x6B}));
}

// ioperm's grant is the thread's: a thread started before it has none and dies of SIGSEGV, as
// on Linux, with the whole program.
// A program that blocks every signal, and a handler whose sa_mask blocks them all, go on with
// in, out and ppdev as on a PC, where those raise no signal.
TEST_P(PortUserTest, PortIoGoesOnWithEverySignalBlocked) {
    auto child = Run({GetParam(), "masked"});
    auto r = child->Results();
    const int status = Finish(*child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child->Stderr();
    EXPECT_EQ(r["handler-in"], "102");
    EXPECT_EQ(r["block"], "0");
    EXPECT_EQ(r["blocked-in"], "90");
    EXPECT_EQ(r["blocked-ppdev"], "0 119");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x66, 0x5A, 0x77}));
    EXPECT_EQ(child->Stderr(), "");
}

// A SIGSYS that a program sends itself ends it, as on a PC: also one forged to look like the
// agent's own trap.
TEST_P(PortUserTest, ASigsysTheProgramSendsItselfEndsIt) {
    for (const char* how : {"forged", "raised"}) {
        SCOPED_TRACE(how);
        auto child = Run({GetParam(), "sigsys", how});
        auto r = child->Results();
        const int status = Finish(*child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status << child->Stderr();
        EXPECT_EQ(r["ioperm"], "0");
        EXPECT_EQ(r.count("survived"), 0u);
    }
}

// A program that maps the agent's address is told in one line that the agent is there, and how
// to run it without; traced, it maps it as on a PC.
TEST_P(PortUserTest, AProgramThatMapsTheAgentsAddressIsToldWhatToDo) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "with the agent");
        if (traced) ::setenv("TRAINER_BOARD_RUN_TRACED", "1", 1);
        auto child = Run({GetParam(), "map-agent"});
        ::unsetenv("TRAINER_BOARD_RUN_TRACED");
        auto r = child->Results();
        ASSERT_EQ(Finish(*child), 0) << child->Stderr();
        EXPECT_EQ(r["map"], traced ? "0 ok" : "-1 File exists");
        EXPECT_EQ(r["in"], "60");
        if (traced) {
            EXPECT_EQ(child->Stderr(), "");
        } else {
            const std::string err = child->Stderr();
            EXPECT_EQ(err.rfind("trainer-board-run: process ", 0), 0u) << err;
            EXPECT_NE(err.find(" asks for the memory at 0x6f7a00000000-0x6f7a"), std::string::npos)
                << err;
            EXPECT_NE(err.find("TRAINER_BOARD_RUN_TRACED=1"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

// Under strace or gdb run inside trainer-board-run, the traced program cannot have the agent: a
// dynamic one's in and out instructions are carried out by the fast library as on a PC; for a
// static one, before they end it, one line says what to do instead.
TEST_P(PortUserTest, UnderStraceOrGdbInsideDirectIoWorksOrOneLineSaysWhatToDo) {
    const bool dynamic = GetParam() == std::string(TRAINER_PORT_USER);
    const std::vector<std::vector<std::string>> tracers = {
        {"/usr/bin/strace", "-f", "-o", "/dev/null"},
        {"/usr/bin/gdb", "-q", "-batch", "-ex", "set disable-randomization off", "-ex",
         "handle SIGSEGV SIGSYS nostop noprint pass", "-ex", "run", "--args"},
    };
    const std::regex line(
        "trainer-board-run: process [0-9]+ is traced by another program \\(strace or a "
        "debugger\\) under trainer-board-run, which therefore cannot serve its in and out "
        "instructions \\(they end it with SIGSEGV\\); trace it from outside instead, once it "
        "runs: strace -p [0-9]+, or gdb -p [0-9]+ with 'handle SIGSEGV SIGSYS nostop noprint "
        "pass'\n");
    for (std::vector<std::string> command : tracers) {
        SCOPED_TRACE(command[0]);
        const bool strace = command[0] == "/usr/bin/strace";
        command.push_back(GetParam());
        command.push_back("direct");
        const std::size_t before = WritesTo(0, port::DataOffset).size();
        auto child = Run(command);
        auto r = child->Results();
        const int status = Finish(*child);
        EXPECT_EQ(r["ioperm"], "0");
        const std::string err = child->Stderr();
        if (dynamic) {
            if (strace) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            EXPECT_EQ(r["data"], "165");
            EXPECT_EQ(r["lpt2"], "119");
            EXPECT_EQ(WritesTo(0, port::DataOffset).size(), before + 1);
            EXPECT_EQ(err.find("traced by another program"), std::string::npos) << err;
        } else {
            // strace ends as its program did.
            if (strace) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
            }
            EXPECT_EQ(r.count("data"), 0u);
            std::smatch found;
            EXPECT_TRUE(std::regex_search(err, found, line)) << err;
        }
    }
    if (!dynamic) return;
    // The program's own SIGSEGV handler still has its faults, and the default still ends it.
    for (const auto& [what, exit] : {std::pair{"fault", 7}, std::pair{"default-fault", -1}}) {
        SCOPED_TRACE(what);
        auto child = Run({"/usr/bin/strace", "-f", "-o", "/dev/null", GetParam(), what});
        const std::string first = child->ReadLine();
        const int status = Finish(*child);
        if (exit >= 0) {
            EXPECT_EQ(first, "caught its own fault");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exit) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        }
    }
    EXPECT_EQ(WritesTo(0, port::DataOffset).back(), 0x11) << "the out before each fault";
}

// Under the agent, the program's own handlers get what is theirs as the kernel would give it:
// its SIGSEGV handler runs with its sa_mask, and its own seccomp filter's trap reaches its
// SIGSYS handler, after which its port I/O goes on.
TEST_P(PortUserTest, TheProgramsOwnHandlersGetWhatIsTheirs) {
    {
        auto child = Run({GetParam(), "own-mask"});
        auto r = child->Results();
        const int status = Finish(*child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status << child->Stderr();
        EXPECT_EQ(r["own-handler"], "usr1 1") << "the handler's sa_mask";
    }
    {
        auto child = Run({GetParam(), "own-trap"});
        auto r = child->Results();
        const int status = Finish(*child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child->Stderr();
        EXPECT_EQ(r["filter"], "0");
        EXPECT_EQ(r["trapped"],
                  std::to_string(SYS_getppid) + " " + std::to_string(SYS_getppid * 1000 + 0x55))
            << "the trap's SIGSYS in the program's handler, the call not made";
        EXPECT_EQ(r["in"], "69");
    }
}

TEST_P(PortUserTest, AThreadWithoutTheGrantDiesOfSigsegv) {
    auto child = Run({GetParam(), "thread-ungranted"});
    auto r = child->Results();
    const int status = Finish(*child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r.count("thread-wrote"), 0u);
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x01}));
}

// Where the agent is not wanted (TRAINER_BOARD_RUN_TRACED), the program stays traced and its
// in and out instructions, its handler's, its threads' and its exec's, are carried out at their
// stops as before.
TEST_P(PortUserTest, TheTracedWayStillServesEverything) {
    // One program at a time: each checks what it reads back from LPT1.
    const auto traced = [this](std::vector<std::string> args) {
        ::setenv("TRAINER_BOARD_RUN_TRACED", "1", 1);
        auto child = Run(std::move(args));
        ::unsetenv("TRAINER_BOARD_RUN_TRACED");
        auto r = child->Results();
        EXPECT_EQ(Finish(*child), 0) << child->Stderr();
        return r;
    };
    auto r = traced({GetParam(), "untraced"});
    EXPECT_NE(r["tracer"], "0");
    EXPECT_EQ(r["agent"], "0");
    EXPECT_EQ(r["data-after"], "107");
    r = traced({GetParam(), "signal", "500"});
    EXPECT_EQ(r["wrong-data"], "0");
    EXPECT_EQ(r["wrong-status"], "0");
    r = traced({GetParam(), "exec", Other()});
    EXPECT_EQ(r["read"], "51");
    r = traced({GetParam(), "threads"});
    EXPECT_EQ(r["thread-data"], "102");
}

#ifdef TRAINER_GO_PORT_USER
// Go's runtime opens files and makes ioctls by its own system calls, past any C library.
TEST_F(BoardRunTest, AGoProgramClaimsAndWritesThroughPpdev) {
    auto child = Run({TRAINER_GO_PORT_USER});
    auto r = child->Results();
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    EXPECT_EQ(r["claim"], "0");
    EXPECT_EQ(r["wdata"], "0");
    EXPECT_EQ(r["rdata"], "0");
    EXPECT_EQ(r["read"], "195");
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0xC3}));
}
#endif

// What trainer-board-run cannot serve is said in one line, and never reaches the real ports.
// A 32-bit ELF program whose whole code is exit(3) by int 0x80, written into the folder.
std::string Write32BitProgram(const std::string& folder) {
    const std::uint8_t code[] = {0xB8, 1, 0, 0, 0, 0xBB, 3, 0, 0, 0, 0xCD, 0x80};
    std::vector<std::uint8_t> elf(52 + 32);
    const auto put = [&elf](std::size_t at, std::uint32_t value, int size) {
        for (int b = 0; b < size; ++b) elf[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    const std::uint32_t base = 0x08048000;
    const auto size = static_cast<std::uint32_t>(elf.size() + sizeof code);
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 1, elf[5] = 1, elf[6] = 1;
    put(16, 2, 2), put(18, 3, 2), put(20, 1, 4), put(24, base + 84, 4), put(28, 52, 4);
    put(40, 52, 2), put(42, 32, 2), put(44, 1, 2);
    put(52, 1, 4), put(56, 0, 4), put(60, base, 4), put(64, base, 4), put(68, size, 4);
    put(72, size, 4), put(76, 5, 4), put(80, 0x1000, 4);
    elf.insert(elf.end(), std::begin(code), std::end(code));
    const std::string program = folder + "/elf32";
    {
        std::ofstream out(program, std::ios::binary);
        out.write(reinterpret_cast<const char*>(elf.data()),
                  static_cast<std::streamsize>(elf.size()));
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

// Programs built with a sanitizer run as they run directly, status, threads and port I/O
// included: LeakSanitizer traces the program's threads itself at the end (from a thread made
// with CLONE_UNTRACED), and ThreadSanitizer keeps the agent's first address empty.
TEST_F(BoardRunTest, ProgramsBuiltWithASanitizerRunAsTheyRunDirectly) {
    std::vector<std::pair<std::string, std::string>> programs;
    std::stringstream list(TRAINER_SANITIZED);
    for (std::string entry; std::getline(list, entry, ',');)
        programs.emplace_back(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    ASSERT_GE(programs.size(), 4u);
    for (const auto& [name, path] : programs) {
        const bool leaks =
            name.find("address") != std::string::npos || name.find("leak") != std::string::npos;
        for (const char* what : {"run", "leak"}) {
            SCOPED_TRACE(name + " " + what);
            auto child = Run({path, what});
            auto r = child->Results();
            const int status = Finish(*child);
            const bool reported = leaks && std::string(what) == "leak";
            // The status for a leak found: AddressSanitizer's 1, LeakSanitizer's own 23.
            const int expected = !reported ? 3 : name.find("address") != std::string::npos ? 1 : 23;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected)
                << status << child->Stderr();
            EXPECT_EQ(r["thread"], "1");
            EXPECT_EQ(r["ioperm"], "0");
            EXPECT_EQ(r["in"], "90");
            EXPECT_EQ(r["claim"], "0");
            EXPECT_EQ(r["ppdev"], "0 66");
            if (reported) {
                EXPECT_NE(child->Stderr().find("ERROR: LeakSanitizer: detected memory leaks"),
                          std::string::npos)
                    << child->Stderr();
            } else {
                EXPECT_EQ(child->Stderr(), "");
            }
        }
    }
}

// An agent that cannot serve (its data spoilt by the program) says why in one line, naming the
// failure and its line, and the program dies of its fault as it would without the agent.
TEST_F(BoardRunTest, AnAgentThatCannotServeSaysWhyInOneLine) {
    auto child = Run({TRAINER_AGENT_SPOILER});
    auto r = child->Results();
    const int status = Finish(*child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << child->Stderr();
    EXPECT_EQ(r["ioperm"], "0");
    EXPECT_EQ(r["agent"], "1");
    EXPECT_EQ(r.count("survived"), 0u);
    const std::string err = child->Stderr();
    const std::regex line(
        "trainer-board-run: the agent in process [0-9]+ could not serve the program's port I/O: "
        "it has no channel to the board \\(failure 2 at agent\\.cpp:[0-9]+\\); run the program "
        "with TRAINER_BOARD_RUN_TRACED=1, which needs no agent\n");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
    EXPECT_EQ(WritesTo(0, port::DataOffset), (std::vector<int>{0x11}));
}

TEST_F(BoardRunTest, A32BitProgramIsRefusedInOneLine) {
    const std::string program = Write32BitProgram(runtime);
    auto child = Run({program});
    const int status = Finish(*child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 126) << status;
    EXPECT_EQ(child->Stderr(), "trainer-board-run: " + program +
                                   " is not a 64-bit x86 program: only those reach the simulated "
                                   "board; it was stopped before it started\n");
}

// Also when a program that runs untraced with the agent execs one.
TEST_P(PortUserTest, A32BitProgramStartedByExecIsRefusedInOneLine) {
    const std::string program = Write32BitProgram(runtime);
    auto child = Run({GetParam(), "exec", program});
    auto r = child->Results();
    const int status = Finish(*child);
    EXPECT_EQ(r["claim"], "0 ok");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(child->Stderr(), "trainer-board-run: " + program +
                                   " is not a 64-bit x86 program: only those reach the simulated "
                                   "board; it was stopped before it started\n");
}

TEST(BoardRunWithoutBoard, OpenAndIopermFailWithEnodevAfterOneLine) {
    char name[] = "/tmp/trainer-board-run-XXXXXX";
    const std::string runtime = ::mkdtemp(name);
    Child child({TRAINER_PORT_USER, "noboard"}, runtime);
    auto r = child.Results();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(r["open"], "-1 No such device");
    EXPECT_EQ(r["ioperm"], "-1 No such device");
    EXPECT_EQ(child.Stderr(), "trainer-board-run: no simulated board at " + runtime +
                                  "/trainer-panel/board: start trainer-panel or trainer-panel "
                                  "--board-only\n");
    std::filesystem::remove_all(runtime);
}

// The lines follow the panel's language: Spanish unless --lang=en (before the program) or
// TRAINER_LANG=en asks for English; --lang comes before the environment.
TEST(BoardRunWithoutBoard, ItsLinesAreInTheLanguageAskedFor) {
    struct Case {
        std::vector<std::string> before;         // trainer-board-run's own arguments
        std::optional<std::string> environment;  // TRAINER_LANG, none when not set
        bool english;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{}, "en", true},
        {{}, "es", false},
        {{"--lang=en"}, std::nullopt, true},
        {{"--lang=es"}, "en", false},
        {{"--lang=en"}, "es", true},
    };
    char name[] = "/tmp/trainer-board-run-XXXXXX";
    const std::string runtime = ::mkdtemp(name);
    const std::string board = runtime + "/trainer-panel/board: ";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.before.empty() ? std::string("-") : c.before.front()) +
                     " TRAINER_LANG=" + c.environment.value_or("(none)"));
        std::vector<std::string> program = c.before;
        program.insert(program.end(), {TRAINER_PORT_USER, "noboard"});
        const std::string errPath = runtime + "/stderr-" + std::to_string(n++);
        testing_support::BoardRunChild child(
            {program, runtime, errPath, /*input=*/false, {{"TRAINER_LANG", c.environment}}});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Wait(std::chrono::milliseconds(20000)), 0);
        std::ifstream in(errPath);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_EQ(said.str(), c.english
                                  ? "trainer-board-run: no simulated board at " + board +
                                        "start trainer-panel or trainer-panel --board-only\n"
                                  : "trainer-board-run: no hay tarjeta simulada en " + board +
                                        "inicie trainer-panel o trainer-panel --board-only\n");
    }
    std::filesystem::remove_all(runtime);
}

// ---- the classroom examples ----

TEST_F(BoardRunTest, TheCounterCountsOnTheDataLines) {
    auto child = Run({TRAINER_EXAMPLES "/ppdev_counter", "20", "0"});
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    std::vector<int> counted;
    for (int n = 0; n < 20; ++n) counted.push_back(n);
    EXPECT_EQ(WritesTo(0, port::DataOffset), counted);
    EXPECT_EQ(board.DataLines(0), 19);
}

TEST_F(BoardRunTest, TheKnightRiderRunsBackAndForth) {
    auto child = Run({TRAINER_EXAMPLES "/knight_rider", "2", "0"});
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    const std::vector<int> sweep = {1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2};
    std::vector<int> expected = sweep;
    expected.insert(expected.end(), sweep.begin(), sweep.end());
    expected.push_back(0);
    EXPECT_EQ(WritesTo(0, port::DataOffset), expected);
}

TEST_F(BoardRunTest, TheWaveDriveTurnsMotorOneClockwise) {
    sim::BoardMotors motors(board);
    auto child = Run({TRAINER_EXAMPLES "/stepper_wave", "12", "0"});
    ASSERT_EQ(Finish(*child), 0) << child->Stderr();
    motors.Follow();
    EXPECT_EQ(WritesTo(0, port::DataOffset),
              (std::vector<int>{1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8}));
    EXPECT_EQ(motors.Rotor(0, 0).Steps(), 11u) << "the first coil only pulls the rotor to it";
    EXPECT_EQ(motors.Rotor(0, 0).LastTurn(), sim::StepperRotor::Turn::Clockwise);
    EXPECT_EQ(motors.Rotor(0, 1).Steps(), 0u);
}

// python3-parallel, unmodified: its setData reaches the data lines, its status reads follow the
// 5-way switch, and the example copies the DIP switch to the LEDs through input mode.
TEST_F(BoardRunTest, PythonParallelDrivesTheBoard) {
    const char* script =
        "import sys, parallel\n"
        "p = parallel.Parallel()\n"
        "print('ready', flush=True)\n"
        "for line in sys.stdin:\n"
        "    word, *value = line.split()\n"
        "    if word == 'data':\n"
        "        p.setData(int(value[0]))\n"
        "        print('data', flush=True)\n"
        "    else:\n"
        "        print(p.PPRSTATUS(), int(p.getInBusy()), int(p.getInAcknowledge()),\n"
        "              int(p.getInPaperOut()), int(p.getInSelected()), int(p.getInError()),\n"
        "              flush=True)\n";
    auto child = Run({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(child->ReadLine(), "ready") << child->Stderr();
    for (int value : {0x00, 0xFF, 0x5A, 0x81}) {
        child->Send("data " + std::to_string(value));
        ASSERT_EQ(child->ReadLine(), "data");
        EXPECT_TRUE(Eventually([&] { return Locked([&] { return board.DataLines(0); }) == value; }))
            << value;
    }
    // Switch 1 is BUSY (pyparallel's getInBusy is true while pin 11 is high), 2 ACK, 3 PAPER
    // OUT, 4 SELECT, 5 ERROR.
    struct Case {
        int switches;
        const char* seen;
    };
    for (const Case c :
         {Case{0x00, "128 0 0 0 0 0"}, Case{0x10, "0 1 0 0 0 0"}, Case{0x08, "192 0 1 0 0 0"},
          Case{0x04, "160 0 0 1 0 0"}, Case{0x02, "144 0 0 0 1 0"}, Case{0x01, "136 0 0 0 0 1"},
          Case{0x1F, "120 1 1 1 1 1"}}) {
        board.SetStatusSwitch(static_cast<port::Byte>(c.switches));
        child->Send("status");
        EXPECT_EQ(child->ReadLine(), c.seen) << "switches " << c.switches;
    }
    EXPECT_EQ(Finish(*child), 0) << child->Stderr();

    board.SetDip(0xC3);
    auto example = Run({"/usr/bin/python3", TRAINER_EXAMPLES_SOURCE "/dip_to_leds.py", "2", "0"});
    EXPECT_EQ(example->ReadLine(), "DIP 195  status &H78");
    ASSERT_EQ(Finish(*example), 0) << example->Stderr();
    EXPECT_EQ(board.DataLines(0), 0xC3);
    EXPECT_FALSE(port::DataLinesAreInputs(board.RegistersOf(0).control));
}

}  // namespace
