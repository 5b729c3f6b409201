// Every port I/O instruction form from a real program under trainer-board-run (the forms forced
// with inline assembly in tests/outside/port_forms.c): what reaches the board, byte by byte, and
// what each instruction gives back. Also the limits of the fault handler: iopl below 3 grants
// nothing, and a SIGSEGV that no instruction raised is the program's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"
#include "tests/support/board_run_child.h"

namespace {

// What a program run under trainer-board-run printed, its wait status and its stderr.
struct Ran {
    // Keyed by the first word of each output line, with the rest of the line as the value. When a
    // key is printed twice the later line wins; the list of lines below keeps both.
    std::map<std::string, std::string> results;
    std::vector<std::string> lines;
    // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. The initial -1 does
    // not count as a normal exit.
    int status = -1;
    std::string err;
};

Ran RunUnderBoard(const std::vector<std::string>& args, const std::string& runtime) {
    Ran ran;
    const std::string errPath = runtime + "/stderr";
    testing_support::BoardRunChild child({args, runtime, errPath, /*input=*/false, {}});
    EXPECT_TRUE(child.Started());
    std::string text;
    child.ReadToEnd(text, -1);
    ran.status = child.Wait();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        ran.lines.push_back(line);
        const std::size_t space = line.find(' ');
        ran.results[line.substr(0, space)] =
            space == std::string::npos ? "" : line.substr(space + 1);
        at = nl + 1;
    }
    std::ifstream in(errPath);
    ran.err.assign(std::istreambuf_iterator<char>(in), {});
    return ran;
}

class BoardRunUnderBoardForms : public ::testing::Test {
  protected:
    static std::string MakeRuntime() {
        char name[] = "/tmp/trainer-forms-XXXXXX";
        return ::mkdtemp(name);
    }
    ~BoardRunUnderBoardForms() override { std::filesystem::remove_all(runtime); }
    void SetUp() override {
        ASSERT_EQ(server.Listen(), sim::BoardServer::Start::Serving) << server.Error();
    }
    Ran Run(const std::vector<std::string>& args) {
        Ran ran = RunUnderBoard(args, runtime);
        // The server has served all the program sent once it has let the client go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Clients().connected != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(server.Clients().connected, 0);
        return ran;
    }
    std::vector<int> WritesTo(int offset) {
        std::vector<int> values;
        for (std::uint64_t n = board.OldestLoggedWrite(); n < board.WriteCount(); ++n) {
            const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
            if (w.portIndex == 0 && w.offset == offset) values.push_back(w.value);
        }
        return values;
    }

    // The order of these three members matters: the server is built from the board and from a path
    // inside the runtime folder, so both must exist before it and outlive it.
    std::string runtime = MakeRuntime();
    sim::SimBoard board{0x5A};
    // Lies under the folder that RunUnderBoard hands the program as XDG_RUNTIME_DIR, which is how
    // the two sides meet.
    sim::BoardServer server{board, runtime + "/trainer-panel/board"};
};

TEST_F(BoardRunUnderBoardForms, EveryFormReachesTheBoardAsTheBusDecodesIt) {
    Ran r = Run({TRAINER_PORT_FORMS, "forms"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    const std::map<std::string, std::string> expected = {
        {"ioperm", "0"},
        {"ioperm80", "0"},
        {"in-al-imm8", "ff"},
        {"in-al-imm8-resume", "12345678"},
        {"out-imm8-al-resume", "9abcdef0"},
        {"in-eax-imm8", "ffffffff"},       // four absent ports; rax's upper half cleared
        {"in-al-dx", "80"},                // the status register: BUSY inverted, switches off
        {"in-ax-dx", "aaaaaaaaaaaa805a"},  // the DIP switch (data lines in), then the status
        {"in-eax-dx", "ff0b80a5"},         // data, status, control, and the absent base + 3
        {"rep-outsb-rsi", "4"},
        {"rep-outsb-rcx", "0"},
        {"std-rep-outsb-rsi", "-1"},
        {"outsw-rsi", "2"},
        {"rep-insb", "80 80 80"},
        {"rep-insb-rdi", "3"},
        {"insw", "b80"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.results[name], value) << name;
    EXPECT_EQ(WritesTo(port::DataOffset),
              (std::vector<int>{0x5A, 0xA5, 1, 2, 4, 8, 8, 4, 2, 1, 0x99}));
    EXPECT_EQ(WritesTo(port::ControlOffset), (std::vector<int>{0x2B, 0x0B}));
    EXPECT_EQ(r.err, "");
}

TEST_F(BoardRunUnderBoardForms, IoplBelowThreeGrantsNothing) {
    Ran r = Run({TRAINER_PORT_FORMS, "iopl1"});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 9) << r.status << r.err;
    EXPECT_EQ(r.lines.front(), "iopl 0");
    EXPECT_EQ(r.results.count("reached"), 0u);
    EXPECT_EQ(r.results.count("fault"), 1u) << "the out faults as on Linux";
    EXPECT_EQ(board.WriteCount(), 0u);
}

TEST_F(BoardRunUnderBoardForms, ASegvNotRaisedByAnInstructionGoesToTheProgram) {
    Ran r = Run({TRAINER_PORT_FORMS, "sikernel"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    EXPECT_EQ(r.results["kill"], "0");
    EXPECT_EQ(r.results["handled"], "1") << "the program's handler saw its own kill";
    EXPECT_EQ(WritesTo(port::DataOffset), (std::vector<int>{0x66, 0}))
        << "the out after the kill ran once, by itself";
}

// The board goes while the program runs: a read then finds no board and gives 255, as an
// absent port does, and the program is told so in one line, whichever way it reached the board:
// by in and out (the agent), by ppdev from a dynamic program (the fast library) or from a
// static one (the agent's trap and the supervisor).
TEST(BoardRunUnderBoardGone, AReadThatFindsTheBoardGoneGives255AndOneLineSaysSo) {
    struct Case {
        const char* program;
        const char* what;
    };
    const Case cases[] = {
        {TRAINER_PORT_FORMS, "gone"},
        {TRAINER_PORT_FORMS_STATIC, "gone"},
        {TRAINER_PORT_FORMS, "gone-ppdev"},
        {TRAINER_PORT_FORMS_STATIC, "gone-ppdev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.what);
        char name[] = "/tmp/trainer-forms-XXXXXX";
        const std::string runtime = ::mkdtemp(name);
        sim::SimBoard board{0x5A};
        auto server = std::make_unique<sim::BoardServer>(board, runtime + "/trainer-panel/board");
        ASSERT_EQ(server->Listen(), sim::BoardServer::Start::Serving) << server->Error();
        Ran r;
        std::thread program([&] { r = RunUnderBoard({c.program, c.what}, runtime); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (board.RegistersOf(0).data != 0x42 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(board.RegistersOf(0).data, 0x42);
        server.reset();  // the board goes, and its socket with it
        program.join();
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
        EXPECT_EQ(r.results["before"], "66");
        EXPECT_EQ(r.results["after"], "255") << "the read that finds the board gone";
        EXPECT_EQ(r.results["again"], "255") << "a read once it has gone";
        EXPECT_EQ(r.err,
                  "trainer-board-run: the simulated board has gone; its ports are absent now\n");
        std::filesystem::remove_all(runtime);
    }
}

// ---- the port files beside the ports ----

TEST_F(BoardRunUnderBoardForms, TheFilesLookAsOnAPcWithTheDrivers) {
    Ran r = Run({TRAINER_PORT_FILES, "files"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    const std::map<std::string, std::string> expected = {
        {"stat-parport1", "char 99:1 660 7"},
        {"stat-port", "char 1:4 640 15"},
        {"stat-parport3", "-1 No such file or directory"},
        {"fstat-parport0", "char 99:0 660 7"},
        {"nonblock", "1"},
        {"lseek", "-1 Illegal seek"},
        {"read0-unclaimed", "-1 Invalid argument"},
        {"pread", "-1 Input/output error"},  // a read: the board answers no negotiation
        {"tcgets", "-1 Invalid argument"},
        {"poll", "0 0 waited"},
        {"select", "0 0 waited"},
        {"epoll", "0 0 waited"},
        {"epoll-again", "-1 File exists"},
        {"fstat-port", "char 1:4 640 15"},
        {"port-seek", "889"},
        {"port-seek-end", "-1 Invalid argument"},
        {"proc", "0 dir 1"},
        {"proc-ports", "3"},
        {"parport0/base-addr", "888 1912"},
        {"parport1/base-addr", "956 1980"},
        {"parport2/base-addr", "632 1656"},
        {"parport0/irq", "-1"},
        {"parport0/dma", "-1"},
        {"parport0/modes", "PCSPP,TRISTATE"},
        {"parport0/devices/active", "none"},
        {"parport3/irq", "absent"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.results[name], value) << name;
    EXPECT_EQ(r.err, "");
}

// The vector calls reach the board a segment at a time, as the kernel makes them for drivers
// without vector operations; mmap and the splice family fail as on the drivers' files.
TEST_F(BoardRunUnderBoardForms, VectorCallsReachTheBoardAndTheSpliceFamilyFails) {
    Ran r = Run({TRAINER_PORT_FILES, "vectors"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    const std::map<std::string, std::string> expected = {
        {"writev", "1 ok"},
        {"writev-offset", "889 ok"},
        {"pwritev", "1 ok"},
        {"preadv", "3 ok"},
        {"readv", "3 ok"},
        {"readv-at-end", "65535 ok"},
        {"readv-end", "1 ok"},
        {"pwritev2-here", "1 ok"},
        {"pwritev2-offset", "889 ok"},
        {"preadv2-nowait", "-1 Operation not supported"},
        {"preadv-negative", "-1 Invalid argument"},
        {"readv-too-many", "-1 Invalid argument"},
        {"mmap-port", "-1 No such device"},
        {"sendfile-to-port", "-1 Invalid argument"},
        {"sendfile-from-port", "-1 Invalid argument"},
        {"splice-to-port", "-1 Invalid argument"},
        {"copy_file_range", "-1 Invalid argument"},
        {"writev-readonly", "-1 Bad file descriptor"},
        {"write-readonly", "-1 Bad file descriptor"},
        {"read-writeonly", "-1 Bad file descriptor"},
        {"ioperm-last", "0 ok"},
        {"ioperm-past-last", "-1 Invalid argument"},
        {"ioperm-all", "0 ok"},
        {"readv-unclaimed", "-1 Invalid argument"},
        {"mmap-parport", "-1 No such device"},
        {"tee-parport", "-1 Invalid argument"},
        {"vmsplice-parport", "-1 Bad file descriptor"},
        {"writev-parport", "0 ok"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.results[name], value) << name;
    EXPECT_EQ(r.results["preadv-bytes"], "33 11") << "the data and control registers";
    EXPECT_EQ(WritesTo(port::DataOffset), (std::vector<int>{0x21, 0x5C}));
    EXPECT_EQ(board.RegistersOf(0).data, 0x5C);
    EXPECT_EQ(r.err, "");
}

// A copy of /dev/port below 800 (dd's of=, a shell's redirection, a copy of that copy) is the
// board's file as the one from 800 up is: its writes reach the board, and nothing is said.
TEST_F(BoardRunUnderBoardForms, ACopyOfDevPortBelowTheServedRangeIsTheBoardsFile) {
    // bash: dash's fork fails with EINTR when its SIGCHLD (no SA_RESTART) comes while the
    // supervisor follows the fork.
    Ran r = Run({"/bin/bash", "-c",
                 "printf '\\125' | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; "
                 "exec 3<>/dev/port; exec 4>&3; exec 3>&-; "
                 "printf '\\146' | dd bs=1 seek=888 count=1 conv=notrunc >&4 2>/dev/null; "
                 "echo done"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    EXPECT_EQ(WritesTo(port::DataOffset), (std::vector<int>{0x55, 0x66}));
    EXPECT_EQ(r.err, "");
    // A file opened for reading, reopened onto standard input as hexdump does.
    Ran read = Run({"/bin/sh", "-c", "exec 0</dev/port; echo done"});
    EXPECT_EQ(read.err, "");
}

// A copy made by dup3 while another thread runs, and one made by F_DUPFD from it: every thread's
// calls on either are the port file's, and the copies share its position.
TEST_F(BoardRunUnderBoardForms, LowCopiesOfDevPortServeEveryThread) {
    Ran r = Run({TRAINER_PORT_FILES, "lowcopy"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    const std::pair<const char*, const char*> expected[] = {
        {"dup3", "50 ok"},      {"pwrite", "1 ok"},  {"thread-pwrite", "1 ok"},
        {"F_DUPFD", "60 ok"},   {"lseek", "888 ok"}, {"write", "1 ok"},
        {"position", "889 ok"}, {"pread", "1 ok"},   {"data", "67"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(r.results[name], value) << name;
    EXPECT_EQ(WritesTo(port::DataOffset), (std::vector<int>{0x41, 0x42, 0x43}));
    EXPECT_EQ(r.err, "");
}

// What another user left in the socket's folder while it was open to him (the folder is
// private now, but his entries are still there) is neither followed nor believed: the tree of
// /proc/sys/dev/parport is the supervisor's own, a claim takes the user's own lock and not his
// file, and no file of the user's is made where his link points.
TEST_F(BoardRunUnderBoardForms, WhatAnotherUserLeftBesideTheSocketIsNeitherFollowedNorBelieved) {
    namespace fs = std::filesystem;
    const std::string folder = runtime + "/trainer-panel";
    const std::string evil = runtime + "/evil";
    fs::create_directories(evil + "/parport0");
    std::ofstream(evil + "/parport0/base-addr") << "6666\t7777\n";
    std::ofstream(evil + "/held.lock") << "";
    if (::geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(evil))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown(evil.c_str(), 65534, 65534), 0);
    }
    struct Plant {
        const char* name;
        std::function<void(const std::string& at)> make;
    };
    const Plant plants[] = {
        {"proc-parport", [&](const std::string& at) { fs::create_directory_symlink(evil, at); }},
        // A dangling link: a creating open that followed it would make the user's file there.
        {"port-888.lock",
         [&](const std::string& at) { fs::create_symlink(evil + "/made.lock", at); }},
    };
    for (const Plant& p : plants) p.make(folder + "/" + p.name);

    Ran files = Run({TRAINER_PORT_FILES, "files"});
    ASSERT_TRUE(WIFEXITED(files.status) && WEXITSTATUS(files.status) == 0) << files.err;
    EXPECT_EQ(files.results["parport0/base-addr"], "888 1912");
    EXPECT_EQ(files.results["proc-ports"], "3");
    EXPECT_FALSE(fs::exists(evil + "/made.lock"));
    for (const Plant& p : plants) {
        const fs::file_status st = fs::symlink_status(folder + "/" + p.name);
        EXPECT_FALSE(fs::is_symlink(st)) << p.name;
        EXPECT_TRUE(fs::exists(st)) << p.name << " made afresh";
    }

    // His file linked in as the lock, and held by him: the user's exclusive claim still goes
    // through.
    fs::remove(folder + "/port-888.lock");
    fs::create_hard_link(evil + "/held.lock", folder + "/port-888.lock");
    const int held = ::open((evil + "/held.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    Ran claim = Run({TRAINER_PORT_FILES, "second"});
    EXPECT_EQ(claim.lines.front(), "0 ok") << claim.err;
    EXPECT_EQ(fs::hard_link_count(evil + "/held.lock"), 1u);
    ::close(held);
}

TEST_F(BoardRunUnderBoardForms, AnExclusiveClaimKeepsAnotherProcessOutUntilTheHolderGoes) {
    Ran r = Run({TRAINER_PORT_FILES, "excl"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    EXPECT_EQ(r.results["first"], "0 ok");
    EXPECT_EQ(r.results["while-held"], "-1 No such device or address");
    EXPECT_EQ(r.results["after-close"], "0 ok");
    EXPECT_EQ(r.results["after-holder-died"], "0 ok") << "a lock that dies with its holder";
}

TEST_F(BoardRunUnderBoardForms, DumpToolsReadTheRegistersFromDevPort) {
    board.SetStatusSwitch(0x03);  // status &H98: switches 4 and 5 on
    struct Tool {
        std::vector<std::string> command;
        std::string firstLine;
    };
    const Tool tools[] = {
        {{"/usr/bin/od", "-An", "-tx1", "-j888", "-N3", "/dev/port"}, " 00 98 0c"},
        {{"/usr/bin/xxd", "-s", "956", "-l", "3", "/dev/port"},
         "000003bc: 0098 0c                                  ..."},
        {{"/usr/bin/hexdump", "-s", "632", "-n", "3", "-C", "/dev/port"},
         "00000278  00 98 0c                                          |...|"},
    };
    for (const Tool& t : tools) {
        Ran r = Run(t.command);
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)
            << t.command[0] << " " << r.status << r.err;
        EXPECT_EQ(r.err, "") << t.command[0];
        ASSERT_FALSE(r.lines.empty()) << t.command[0];
        EXPECT_EQ(r.lines.front(), t.firstLine) << t.command[0];
    }
}

TEST_F(BoardRunUnderBoardForms, LsShowsTheCharacterDevices) {
    Ran r = Run({"/bin/ls", "-l", "/dev/parport0", "/dev/port"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
    EXPECT_EQ(r.err, "") << "no attribute or stat of the node fails";
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_TRUE(
        std::regex_search(r.lines[0], std::regex("^crw-rw---- 1 root lp +99, 0 .* /dev/parport0$")))
        << r.lines[0];
    EXPECT_TRUE(
        std::regex_search(r.lines[1], std::regex("^crw-r----- 1 root kmem +1, 4 .* /dev/port$")))
        << r.lines[1];
    EXPECT_EQ(r.lines[0].find(" 1970 "), std::string::npos) << "the times of the device folder";
}

TEST_F(BoardRunUnderBoardForms, Libieee1284FindsOpensAndClaimsItsPort) {
    board.SetStatusSwitch(0x15);
    for (const char* how : {"shared", "excl"}) {
        Ran r = Run({TRAINER_IEEE1284_USER, how});
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << how << r.err;
        EXPECT_EQ(r.results["ports"], "3") << how;
        EXPECT_EQ(r.results["port0"], "parport0 888 /dev/parport0") << how;
        EXPECT_EQ(r.results["port1"], "parport1 956 /dev/parport1") << how;
        EXPECT_EQ(r.results["port2"], "parport2 632 /dev/parport2") << how;
        EXPECT_EQ(r.results["open"], "0") << how;
        EXPECT_EQ(r.results["claim"], "0") << how;
        // The library's status has BUSY the right way up again.
        EXPECT_EQ(r.results["status"], std::to_string(board.StatusRegister() ^ 0x80)) << how;
        EXPECT_EQ(r.results["close"], "0") << how;
        EXPECT_EQ(board.RegistersOf(0).data, 0xC3) << how;
    }
}

}  // namespace
