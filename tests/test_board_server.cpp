// The board server: other programs of the user reach the simulated board on a Unix socket.
// Writes arrive in order without a reply, reads are answered, the socket is private, a taken
// socket is left to its owner and a stale one replaced; bad clients are cut off and leave the
// board as their last whole message left it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/board_sharing.h"
#include "board_window/board_window.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_protocol.h"
#include "sim_board/board_server.h"
#include "sim_board/descriptor_passing.h"
#include "sim_board/sim_board.h"
#include "sim_board/socket_trust.h"
#include "tests/support/board_client.h"
#include "tests/support/test_child.h"
#include "tests/support/wait_until.h"

namespace {

using sim::BoardServer;
using testing_support::BoardClient;
using testing_support::WaitLimit;
using testing_support::WaitUntil;

// A private scratch folder per test; the socket lies in a folder the server makes inside it.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/trainer-board-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class BoardServerTest : public ::testing::Test {
  protected:
    ScratchFolder scratch;
    std::string path = scratch.Path() + "/trainer-panel/board";
    sim::SimBoard board{0x5A};
    std::mutex traceMutex;
    std::vector<std::string> trace;
    BoardServer server{board, path, [this](std::uint16_t address, std::uint8_t value, pid_t pid) {
                           const std::lock_guard lock(traceMutex);
                           trace.push_back(std::to_string(address) + " " + std::to_string(value) +
                                           " " + std::to_string(pid));
                       }};

    void SetUp() override {
        ASSERT_EQ(server.Listen(), BoardServer::Start::Serving) << server.Error();
    }
};

TEST_F(BoardServerTest, WritesReachTheBoardInOrderAndReadsAreAnswered) {
    BoardClient client(path);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Welcomed());
    for (int v = 0; v < 200; ++v) ASSERT_TRUE(client.Out(888, static_cast<std::uint8_t>(v)));
    // The read comes after every write before it.
    EXPECT_EQ(client.In(888), 199);
    client.Out(890, port::ControlReadMode);
    EXPECT_EQ(client.In(888), 0x5A);  // the DIP switch, now that the lines are inputs
    board.SetStatusSwitch(0x10);
    EXPECT_EQ(client.In(889), board.StatusRegister());
    EXPECT_EQ(client.In(890), port::ControlReadMode);
    EXPECT_EQ(client.In(0x80), 255);  // no port decodes it
    EXPECT_EQ(board.RegistersOf(0).data, 199);
    EXPECT_EQ(board.RegistersOf(0).control, port::ControlReadMode);

    const BoardServer::ClientView view = server.Clients();
    EXPECT_EQ(view.connected, 1);
    EXPECT_EQ(view.pid, ::getpid());
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(view.name, name);
    EXPECT_TRUE(view.wrote);
    EXPECT_EQ(view.address, 890);
    EXPECT_EQ(view.value, port::ControlReadMode);
    EXPECT_EQ(view.writes, 201u);
    const std::lock_guard lock(traceMutex);
    ASSERT_EQ(trace.size(), 201u);
    EXPECT_EQ(trace.front(), "888 0 " + std::to_string(::getpid()));
    EXPECT_EQ(trace.back(), "890 43 " + std::to_string(::getpid()));
}

TEST_F(BoardServerTest, TheFolderAndTheSocketArePrivate) {
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat((scratch.Path() + "/trainer-panel").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(path.c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600u);
}

TEST_F(BoardServerTest, ASecondServerFindsTheSocketTakenAndLeavesIt) {
    sim::SimBoard other;
    BoardServer second(other, path);
    EXPECT_EQ(second.Listen(), BoardServer::Start::Taken);
    EXPECT_NE(second.Error().find(path), std::string::npos) << second.Error();
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    client.Out(888, 7);
    EXPECT_EQ(client.In(888), 7);
    EXPECT_EQ(board.RegistersOf(0).data, 7);
    EXPECT_EQ(other.RegistersOf(0).data, 0);
    // The second server's look at the socket is not shown as an outside program.
    BoardServer third(other, path);
    EXPECT_EQ(third.Listen(), BoardServer::Start::Taken);
    EXPECT_TRUE(WaitUntil([&] { return server.Gone() >= 2; }));  // the first look, and this one
    EXPECT_EQ(server.Accepted(), 3u);
    EXPECT_EQ(server.Gone(), 2u);
    const BoardServer::ClientView view = server.Clients();
    EXPECT_EQ(view.connected, 1);
    EXPECT_TRUE(view.wrote);
    EXPECT_EQ(view.value, 7);
}

TEST_F(BoardServerTest, TheSocketGoesWithTheServer) {
    {
        sim::SimBoard other;
        BoardServer gone(other, scratch.Path() + "/gone");
        ASSERT_EQ(gone.Listen(), BoardServer::Start::Serving);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() + "/gone"));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(BoardServerStart, AStaleSocketIsReplacedAndAFileInTheWayIsLeft) {
    ScratchFolder scratch;
    const std::string stale = scratch.Path() + "/stale";
    {
        // A socket bound and closed, as a panel that was killed leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    sim::SimBoard board;
    BoardServer server(board, stale);
    ASSERT_EQ(server.Listen(), BoardServer::Start::Serving) << server.Error();
    BoardClient client(stale);
    EXPECT_TRUE(client.Welcomed());

    const std::string file = scratch.Path() + "/file";
    std::ofstream(file) << "keep me";
    BoardServer blocked(board, file);
    EXPECT_EQ(blocked.Listen(), BoardServer::Start::Failed);
    std::ifstream kept(file);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST(BoardServerStart, AFolderOfWiderPermissionsIsMadePrivate) {
    ScratchFolder scratch;
    const std::string folder = scratch.Path() + "/open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ::chmod(folder.c_str(), 0777);
    sim::SimBoard board;
    BoardServer server(board, folder + "/board");
    ASSERT_EQ(server.Listen(), BoardServer::Start::Serving) << server.Error();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each bad client: the whole messages before the bad part reach the board, the bad part does
// not, the client is cut off, and the board goes on serving the next client.
TEST_F(BoardServerTest, BadClientsAreCutOffAndTheBoardKeepsItsState) {
    std::vector<std::uint8_t> out(5);
    sim::protocol::EncodeOut(out.data(), 888, 0x11);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool closeAfter;  // the client itself ends the stream after sending
    };
    const Case cases[] = {
        {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, false},
        {"an unknown type", {'X', 3, 0x78, 0x03, 0xFF}, false},
        {"an Out of the wrong size", {'O', 2, 0x78, 0x03}, false},
        {"an oversized message", {'O', 200, 0x78, 0x03, 0xFF, 0xFF}, false},
        {"an In of the wrong size", {'I', 3, 0x78, 0x03, 0}, false},
        {"an Out cut off by the end of the stream", {'O', 3, 0x78, 0x03}, true},
        {"a header cut off", {'O'}, true},
    };
    for (const Case& c : cases) {
        BoardClient client(path);
        ASSERT_TRUE(client.Welcomed()) << c.what;
        ASSERT_TRUE(client.Out(888, 0x22)) << c.what;
        ASSERT_EQ(client.In(888), 0x22) << c.what;
        std::vector<std::uint8_t> bytes = c.bytes;
        ASSERT_TRUE(client.Send(bytes)) << c.what;
        if (c.closeAfter) {
            ::shutdown(client.Fd(), SHUT_WR);
        }
        EXPECT_TRUE(client.ClosedByBoard()) << c.what;
        EXPECT_EQ(board.RegistersOf(0).data, 0x22) << c.what;
        EXPECT_EQ(board.RegistersOf(0).control, 0x0C) << c.what;
    }
    BoardClient next(path);
    ASSERT_TRUE(next.Welcomed());
    EXPECT_EQ(next.In(888), 0x22);
}

TEST_F(BoardServerTest, AClientKilledMidMessageLeavesNoHalfWrite) {
    const pid_t child = testing_support::ForkChild();
    if (child == 0) {
        BoardClient client(path);
        if (!client.Welcomed() || !client.Out(888, 0x44) || client.In(888) != 0x44) ::_exit(3);
        client.Send({'O', 3, 0x78});  // the address's high byte and the value never come
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before its half message";
    EXPECT_TRUE(WaitUntil([&] { return server.Clients().connected == 0; }));
    EXPECT_EQ(board.RegistersOf(0).data, 0x44);
    EXPECT_EQ(board.WriteCount(), 1u);
}

// A program greeted by the board is counted as connected from then on: one that writes and ends
// at once may be waited for before the server's thread runs again, and whoever waits for the
// count to fall back to 0 (the board's served all it sent) must not find it 0 before its writes.
TEST_F(BoardServerTest, AProgramIsCountedFromItsWelcome) {
    for (int i = 0; i < 20; ++i) {
        BoardClient client(path);
        ASSERT_TRUE(client.Welcomed()) << i;
        EXPECT_EQ(server.Clients().connected, 1) << i;
        client.Close();
        ASSERT_TRUE(WaitUntil([&] { return server.Clients().connected == 0; })) << i;
    }
}

TEST_F(BoardServerTest, TakesAtMostSixteenProgramsAtOnce) {
    std::vector<std::unique_ptr<BoardClient>> clients;
    for (int i = 0; i < BoardServer::MaxClients; ++i) {
        clients.push_back(std::make_unique<BoardClient>(path));
        ASSERT_TRUE(clients.back()->Welcomed()) << i;
    }
    BoardClient extra(path);
    EXPECT_FALSE(extra.Welcomed());
    clients.front()->Close();
    EXPECT_TRUE(WaitUntil([&] { return server.Clients().connected < BoardServer::MaxClients; }));
    BoardClient next(path);
    EXPECT_TRUE(next.Welcomed());
    EXPECT_EQ(clients.back()->In(888), 0) << "the others are served on";
}

// Stalled programs and a full board: the case, whether the stalled ones are cut off (within
// the limit and a margin) or kept past it, and what a program finds when it comes next.
TEST_F(BoardServerTest, HalfMessagesAreCutOffAndIdleProgramsMayWait) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sent;  // by each of the sixteen
        bool cutOff;
        const char* next;  // what the seventeenth hears
    };
    const Case cases[] = {
        {"sixteen programs that each send half an Out and stop", {'O', 3, 0x78}, true, "welcome"},
        {"sixteen programs that send a header and stop", {'I', 2}, true, "welcome"},
        {"sixteen programs that connect and say nothing", {}, false, "full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<BoardClient>> stalled;
        for (int i = 0; i < BoardServer::MaxClients; ++i) {
            stalled.push_back(std::make_unique<BoardClient>(path));
            ASSERT_TRUE(stalled.back()->Welcomed()) << i;
            if (!c.sent.empty()) {
                ASSERT_TRUE(stalled.back()->Send(c.sent)) << i;
            }
        }
        const auto limit = static_cast<int>(BoardServer::HalfMessageLimit.count());
        // Those that stopped mid-message are gone within the limit and a margin; an idle one
        // is still there a second past it.
        for (std::size_t i = 0; i < stalled.size(); ++i) {
            const int wait = c.cutOff ? limit + 3000 : i == 0 ? limit + 1000 : 0;
            EXPECT_EQ(stalled[i]->ClosedByBoard(wait), c.cutOff) << i;
        }
        ::testing::internal::CaptureStderr();
        sim::trust::Connection next = sim::trust::ConnectToBoard(path);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (std::string(c.next) == "welcome") {
            EXPECT_GE(next.fd, 0) << next.problem;
            EXPECT_EQ(said, "");
        } else {
            // The program is told who holds the places, and so is the panel's stderr.
            const std::string holders = "PID " + std::to_string(::getpid()) + " (" +
                                        server.Clients().name + ", 16 connections)";
            EXPECT_EQ(next.fd, -1);
            EXPECT_EQ(next.problem, "the simulated board at " + path +
                                        " already serves 16 programs, the most it takes at once: " +
                                        holders + "; end one of them and start this program again");
            EXPECT_EQ(said,
                      "trainer-panel: the simulated board serves 16 programs, the most it takes "
                      "at once, and turns others away; they are: " +
                          holders + "\n");
        }
        if (next.fd >= 0) ::close(next.fd);
        stalled.clear();
        ASSERT_TRUE(WaitUntil([&] { return server.Clients().connected == 0; }));
    }
    EXPECT_EQ(board.WriteCount(), 0u) << "no half message reached the board";
}

TEST_F(BoardServerTest, AClientThatAsksAndNeverReadsIsCutOff) {
    BoardClient flood(path);
    ASSERT_TRUE(flood.Welcomed());
    std::vector<std::uint8_t> ins;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t at = ins.size();
        ins.resize(at + 4);
        sim::protocol::EncodeIn(ins.data() + at, 888);
    }
    // The board's replies pile up in the stream until it gives the client up.
    bool sending = true;
    for (int round = 0; round < 2000 && sending; ++round) {
        pollfd p{flood.Fd(), POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        sending = ::send(flood.Fd(), ins.data(), ins.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0 ||
                  errno == EAGAIN;
    }
    EXPECT_FALSE(sending) << "the board still takes the flood";
    EXPECT_GE(server.CutOff(), 1u);
    BoardClient next(path);
    ASSERT_TRUE(next.Welcomed());
    EXPECT_EQ(next.In(888), 0);
}

// A program of another user is refused, even where the socket's permissions would let it in.
TEST_F(BoardServerTest, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ::chmod((scratch.Path() + "/trainer-panel").c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    ::chmod(scratch.Path().c_str(), 0755);
    const pid_t child = testing_support::ForkChild();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        BoardClient client(path);
        if (!client.Connected()) ::_exit(4);
        if (client.Welcomed()) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no uid change, 4: no connection, 5: welcomed";
    EXPECT_EQ(server.Clients().pid, 0);
}

TEST(BoardSharing, ATakenSocketIsOneLineOnStderrAndThePanelRunsUnshared) {
    ScratchFolder scratch;
    const std::string path = scratch.Path() + "/board";
    sim::SimBoard first;
    sim::SimBoard second;
    app::BoardSharing serving(first, nullptr, path);
    ASSERT_NE(serving.Server(), nullptr);
    ::testing::internal::CaptureStderr();
    app::BoardSharing unshared(second, nullptr, path);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(unshared.Server(), nullptr);
    EXPECT_EQ(said, "trainer-panel: another trainer-panel already shares its board at " + path +
                        "; this panel's board is not shared\n");
}

TEST(BoardSharing, TheTraceMarksOutsideWritesWithTheirPid) {
    ScratchFolder scratch;
    const std::string path = scratch.Path() + "/board";
    const std::string traceFile = scratch.Path() + "/trace";
    sim::SimBoard board;
    {
        app::BoardSharing sharing(
            board, std::make_shared<port::TraceFile>(traceFile, std::chrono::steady_clock::now()),
            path);
        BoardClient client(path);
        ASSERT_TRUE(client.Welcomed());
        client.Out(888, 5);
        client.Out(890, 43);
        ASSERT_EQ(client.In(888), 0);  // both writes are done when the read is answered
    }
    std::ifstream in(traceFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(lines, (std::vector<std::string>{"OUT 888 5 PID " + pid, "OUT 890 43 PID " + pid}));
}

// The window looks at the board only while it changes; a program that comes, reads and ends, or
// ends long after its last write, is shown as ended all the same, with no Refresh from outside.
TEST_F(BoardServerTest, TheBoardWindowSeesAProgramEndThatChangedNothing) {
    board::BoardWindow window(board);
    window.ShowOutsidePrograms(server);
    const auto waitFor = [&](const QString& start) {
        WaitUntil([&] { return window.Outside->text().startsWith(start); }, WaitLimit,
                  [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        return window.Outside->text();
    };
    {
        BoardClient reader(path);
        ASSERT_TRUE(reader.Welcomed());
        ASSERT_EQ(reader.In(888), 0);
        EXPECT_TRUE(waitFor("Programa externo: ").startsWith("Programa externo: "));
    }
    EXPECT_TRUE(waitFor("Programa externo terminado: ").startsWith("Programa externo terminado"))
        << window.Outside->text().toStdString();
    {
        BoardClient writer(path);
        ASSERT_TRUE(writer.Welcomed());
        writer.Out(888, 3);
        ASSERT_EQ(writer.In(888), 3);
        window.Refresh();
        EXPECT_TRUE(window.Outside->text().endsWith("OUT 888 = 3"));
        // The window falls asleep with nothing changing on the board; the program ends then.
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(waitFor("Programa externo terminado: ").endsWith("OUT 888 = 3"))
        << window.Outside->text().toStdString();
}

// However often the programs change between two frames, the window reads the server's list of
// them once for all, at the frame's end; the first change after a quiet frame is shown at once.
// Only the server's queued calls are delivered here, never a timer: the frame ends when the
// test says so.
TEST_F(BoardServerTest, TheBoardWindowShowsTheProgramsAtMostOnceAFrame) {
    board::BoardWindow window(board);
    window.ShowOutsidePrograms(server);
    const int atStart = window.OutsideReads();
    std::vector<std::unique_ptr<BoardClient>> clients;
    const auto connect = [&] {
        clients.push_back(std::make_unique<BoardClient>(path));
        return clients.back()->Welcomed();  // the server has told the window by then
    };
    ASSERT_TRUE(connect());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.OutsideReads(), atStart + 1);
    EXPECT_TRUE(window.Outside->text().startsWith("Programa externo: "));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(connect());
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(window.OutsideReads(), atStart + 1);  // held to the frame's end
    window.EndOutsideFrame();
    EXPECT_EQ(window.OutsideReads(), atStart + 2);
    EXPECT_TRUE(window.Outside->text().startsWith("9 programas externos, último: "))
        << window.Outside->text().toStdString();
    window.EndOutsideFrame();  // a frame without a change reads nothing and holds nothing
    EXPECT_EQ(window.OutsideReads(), atStart + 2);
    clients.pop_back();
    for (int i = 0; i < 500 && server.Clients().connected != 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.OutsideReads(), atStart + 3);
    EXPECT_TRUE(window.Outside->text().startsWith("8 programas externos, último: "))
        << window.Outside->text().toStdString();
}

// ---- the channel ----

// A client's channel, asked for on its connection and mapped.
class Ring {
  public:
    explicit Ring(BoardClient& client) {
        answer_ = client.AskChannel(fd_);
        if (answer_ != std::optional<int>(sim::channel::ChannelType) || fd_ < 0) return;
        void* memory =
            ::mmap(nullptr, sim::channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (memory != MAP_FAILED) ring_ = static_cast<sim::channel::Channel*>(memory);
    }
    ~Ring() {
        if (ring_ != nullptr) ::munmap(ring_, sim::channel::ChannelBytes);
        if (fd_ >= 0) ::close(fd_);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    bool Good() const { return ring_ != nullptr && sim::channel::Valid(*ring_); }
    std::optional<int> Answer() const { return answer_; }
    int Fd() const { return fd_; }
    void Out(std::uint16_t address, std::uint8_t value) {
        sim::channel::PutOut(*ring_, address, value);
    }
    std::uint8_t In(std::uint16_t address) { return sim::channel::PutIn(*ring_, address); }
    bool Closed() const { return ring_->closed.load() != 0; }

  private:
    std::optional<int> answer_;
    int fd_ = -1;
    sim::channel::Channel* ring_ = nullptr;
};

class ChannelServerTest : public BoardServerTest {
  protected:
    std::vector<std::string> Trace() {
        const std::lock_guard lock(traceMutex);
        return trace;
    }
    static std::string Line(int address, int value, pid_t pid = ::getpid()) {
        return std::to_string(address) + " " + std::to_string(value) + " " + std::to_string(pid);
    }
};

TEST_F(ChannelServerTest, TheChannelIsGivenOnceAConnectionAndTheSocketServesAsBefore) {
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    ASSERT_TRUE(client.Out(888, 0x21));
    Ring ring(client);
    ASSERT_EQ(ring.Answer(), std::optional<int>(sim::channel::ChannelType));
    ASSERT_TRUE(ring.Good());
    // A memfd of the channel's size that no one can grow or shrink.
    struct stat st {};
    ASSERT_EQ(::fstat(ring.Fd(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sim::channel::ChannelBytes));
    const int seals = ::fcntl(ring.Fd(), F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
              F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    EXPECT_NE(::ftruncate(ring.Fd(), 2 * sim::channel::ChannelBytes), 0);

    // The ring carries writes and reads, after the socket's write before it.
    EXPECT_EQ(ring.In(888), 0x21);
    ring.Out(888, 0x22);
    EXPECT_EQ(ring.In(888), 0x22);
    // A second request on the same connection is refused, and the connection goes on.
    int second = -1;
    EXPECT_EQ(client.AskChannel(second), std::optional<int>(sim::channel::NoChannel));
    EXPECT_EQ(second, -1);
    EXPECT_EQ(client.In(888), 0x22);
    // A program that never asks is served on the socket as before.
    BoardClient old(path);
    ASSERT_TRUE(old.Welcomed());
    ASSERT_TRUE(old.Out(888, 0x23));
    EXPECT_EQ(old.In(888), 0x23);
    EXPECT_EQ(ring.In(888), 0x23);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{Line(888, 0x21), Line(888, 0x22), Line(888, 0x23)}));
}

// The channel's answer comes in its place among the replies: after the answers to the reads
// sent before the request, unread by then.
TEST_F(ChannelServerTest, TheChannelsAnswerFollowsTheRepliesBeforeIt) {
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    ASSERT_TRUE(client.Out(888, 0x3C));
    std::vector<std::uint8_t> reads;
    for (int i = 0; i < 100; ++i) {
        reads.insert(reads.end(), {sim::protocol::InType, sim::protocol::InSize, 0x78, 0x03});
    }
    ASSERT_TRUE(client.Send(reads));
    int memfd = -1;
    const std::optional<int> first = client.AskChannel(memfd);  // reads the first reply only
    EXPECT_EQ(first, std::optional<int>(0x3C));
    EXPECT_EQ(memfd, -1);
    for (int i = 1; i < 100; ++i) ASSERT_EQ(client.Read(), std::optional<int>(0x3C)) << i;
    // The request went with AskChannel; its answer is next, with the memfd.
    int channelFd = -1;
    std::uint8_t byte = 0;
    ASSERT_EQ(sim::ReceiveWithDescriptor(client.Fd(), byte, channelFd), 1);
    EXPECT_EQ(byte, sim::channel::ChannelType);
    ASSERT_GE(channelFd, 0);
    struct stat st {};
    EXPECT_EQ(::fstat(channelFd, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sim::channel::ChannelBytes));
    ::close(channelFd);
}

// What a program put in its ring is carried out before its next message on the socket (here
// followed by a read on the socket, whose answer the program waits for before it goes on).
TEST_F(ChannelServerTest, TheRingGoesBeforeTheClientsNextSocketMessage) {
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    Ring ring(client);
    ASSERT_TRUE(ring.Good());
    std::vector<std::string> expected;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
            ring.Out(888, static_cast<std::uint8_t>(i));
            expected.push_back(Line(888, i));
        }
        ASSERT_TRUE(client.Out(890, static_cast<std::uint8_t>(round & 0x0F)));
        expected.push_back(Line(890, round & 0x0F));
        ASSERT_EQ(client.In(888), std::optional<int>(19)) << round;
    }
    ring.Out(888, 0x77);
    expected.push_back(Line(888, 0x77));
    EXPECT_EQ(client.In(888), 0x77);  // a socket read after the ring's write sees it
    EXPECT_EQ(Trace(), expected);
}

// A program's last writes in its ring reach the board, with its pid, before the server lets it
// go and closes the channel: also when the program is killed right after them.
TEST_F(ChannelServerTest, AProgramsLastWritesInItsRingReachTheBoardBeforeTheChannelCloses) {
    constexpr int Writes = 3000;
    const pid_t child = testing_support::ForkChild();
    if (child == 0) {
        BoardClient client(path);
        if (!client.Welcomed()) ::_exit(3);
        Ring ring(client);
        if (!ring.Good()) ::_exit(4);
        for (int i = 0; i < Writes; ++i) ring.Out(888, static_cast<std::uint8_t>(i));
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before its writes";
    ASSERT_TRUE(WaitUntil([&] { return server.Clients().connected == 0; }));
    std::vector<std::string> expected;
    for (int i = 0; i < Writes; ++i) expected.push_back(Line(888, i & 0xFF, child));
    EXPECT_EQ(Trace(), expected);

    // The channel is closed after the last of them: whoever sees it closed sees them all.
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    Ring ring(client);
    ASSERT_TRUE(ring.Good());
    for (int i = 0; i < Writes; ++i) ring.Out(889 + 1, static_cast<std::uint8_t>(i & 0x0F));
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return ring.Closed(); }));
    EXPECT_EQ(Trace().size(), 2u * Writes);
    EXPECT_EQ(board.RegistersOf(0).control, (Writes - 1) & 0x0F);
    // A closed channel: writes go nowhere, reads give 255.
    ring.Out(888, 1);
    EXPECT_EQ(ring.In(888), 255);
    EXPECT_EQ(Trace().size(), 2u * Writes);
}

// Sync covers what the rings hold, and the window's view counts the ring's writes.
TEST_F(ChannelServerTest, SyncCarriesOutTheRingsAndTheViewCountsTheirWrites) {
    BoardClient client(path);
    ASSERT_TRUE(client.Welcomed());
    Ring ring(client);
    ASSERT_TRUE(ring.Good());
    constexpr int Writes = 5000;
    for (int i = 0; i < Writes; ++i) ring.Out(888, static_cast<std::uint8_t>(i));
    ring.Out(890, port::ControlIdle);
    server.Sync();
    EXPECT_EQ(board.RegistersOf(0).data, (Writes - 1) & 0xFF);
    EXPECT_EQ(board.RegistersOf(0).control, port::ControlIdle);
    EXPECT_EQ(Trace().size(), Writes + 1u);
    const BoardServer::ClientView view = server.Clients();
    EXPECT_EQ(view.connected, 1);
    EXPECT_EQ(view.pid, ::getpid());
    EXPECT_TRUE(view.wrote);
    EXPECT_EQ(view.address, 890);
    EXPECT_EQ(view.value, port::ControlIdle);
    EXPECT_EQ(view.writes, Writes + 1u);
}

// The server stopping carries out what the rings hold, then closes them: a reader then gets 255
// and does not wait for a board that is not there.
TEST_F(ChannelServerTest, AServerThatStopsCarriesOutTheRingsAndClosesThem) {
    sim::SimBoard other;
    const std::string otherPath = scratch.Path() + "/other/board";
    auto stopping = std::make_unique<BoardServer>(other, otherPath);
    ASSERT_EQ(stopping->Listen(), BoardServer::Start::Serving);
    BoardClient client(otherPath);
    ASSERT_TRUE(client.Welcomed());
    Ring ring(client);
    ASSERT_TRUE(ring.Good());
    for (int i = 0; i < 3000; ++i) ring.Out(888, static_cast<std::uint8_t>(i));
    stopping.reset();
    EXPECT_EQ(other.RegistersOf(0).data, 2999 & 0xFF);
    EXPECT_EQ(other.WriteCount(), 3000u);
    EXPECT_TRUE(ring.Closed());
    EXPECT_EQ(ring.In(888), 255);
}

// A program that floods its ring leaves the board's lock to others: the panel's thread and
// another program are served meanwhile.
TEST_F(ChannelServerTest, AFloodingRingLeavesTheBoardToOthers) {
    BoardClient flooder(path);
    ASSERT_TRUE(flooder.Welcomed());
    Ring ring(flooder);
    ASSERT_TRUE(ring.Good());
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (std::uint8_t v = 0; !stop.load(std::memory_order_relaxed); ++v) ring.Out(888, v);
    });
    ASSERT_TRUE(WaitUntil([&] { return server.Clients().writes > 10'000; }));
    BoardClient other(path);
    ASSERT_TRUE(other.Welcomed());
    auto panel = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000; ++i) {
            board.Out(956, static_cast<std::uint8_t>(i));
            if (board.In(956) != static_cast<std::uint8_t>(i)) return false;
        }
        return true;
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(other.Out(632, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(other.In(632), std::optional<int>(i)) << i;
    }
    EXPECT_EQ(panel.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(panel.get());
    stop = true;
    flood.join();
}

// While another thread waits for the board, a flooding ring's thread carries only a few of its
// messages under one hold of the lock, not a whole batch. Counted, not timed: the ring is full
// before its thread takes the lock; at its first message the other thread is set waiting; each
// message then carried is counted against the hold it was carried in (the server's count of
// carried writes is brought up to date between holds), until the other has the lock.
TEST_F(ChannelServerTest, AFloodingRingLetsTheLockGoWithinAFewMessagesOfAnotherWaiting) {
    constexpr int Flood = 1000;  // far more than a batch, and less than the ring holds
    static_assert(Flood > 2 * BoardServer::ChannelBatch && Flood < sim::channel::Slots);
    sim::SimBoard flooded;
    const std::string floodedPath = scratch.Path() + "/flooded/board";
    std::unique_ptr<BoardServer> flooding;
    std::atomic<bool> otherGo{false};
    std::atomic<bool> otherWaited{true};
    // These four only under the board's lock.
    bool otherIn = false;
    std::uint64_t carried = 0;
    std::uint64_t longestHold = 0;
    std::uint64_t carriedBeforeOther = 0;
    flooding = std::make_unique<BoardServer>(
        flooded, floodedPath, [&](std::uint16_t address, std::uint8_t, pid_t) {
            if (address != 888) return;
            ++carried;
            if (carried == 1) {
                otherGo = true;
                otherWaited = WaitUntil([&] { return flooded.Wanted(); });
            }
            if (otherIn) return;
            const std::uint64_t ofEarlierHolds = flooding->Clients().writes;
            longestHold = std::max(longestHold, carried - ofEarlierHolds);
        });
    ASSERT_EQ(flooding->Listen(), BoardServer::Start::Serving) << flooding->Error();
    BoardClient flooder(floodedPath);
    ASSERT_TRUE(flooder.Welcomed());
    Ring ring(flooder);
    ASSERT_TRUE(ring.Good());
    std::thread other([&] {
        if (!WaitUntil([&] { return otherGo.load(); })) return;
        const auto lock = flooded.Lock();
        otherIn = true;
        carriedBeforeOther = carried;
    });
    {
        const auto hold = flooded.Lock();
        for (int i = 0; i < Flood; ++i) ring.Out(888, static_cast<std::uint8_t>(i));
    }
    other.join();
    flooding->Sync();
    const auto lock = flooded.Lock();
    EXPECT_TRUE(otherWaited);
    EXPECT_EQ(carried, static_cast<std::uint64_t>(Flood));
    EXPECT_GE(carriedBeforeOther, 1u);
    EXPECT_GE(longestHold, 1u);
    EXPECT_LE(longestHold, BoardServer::ChannelBatch / 8)
        << "messages carried under one hold while another thread waited for the board";
}

// A program that writes anything at all into its ring's memory (here with addresses that no
// port decodes) disturbs only itself: the others are served, and its end ends its channel.
TEST_F(ChannelServerTest, AProgramThatScribblesOnItsRingHarmsOnlyItself) {
    auto scribbler = std::make_unique<BoardClient>(path);
    ASSERT_TRUE(scribbler->Welcomed());
    int memfd = -1;
    ASSERT_EQ(scribbler->AskChannel(memfd), std::optional<int>(sim::channel::ChannelType));
    void* memory =
        ::mmap(nullptr, sim::channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto& ring = *static_cast<sim::channel::Channel*>(memory);
    std::atomic<bool> stop{false};
    std::thread scribble([&] {
        std::mt19937_64 random(7);
        const std::uint64_t keep = ~(std::uint64_t{0xFFFF} << 8);  // no address a port decodes
        while (!stop.load(std::memory_order_relaxed)) {
            const std::uint64_t r = random();
            const std::uint64_t word = (r & keep) | (std::uint64_t{0x7000} << 8);
            switch (r % 8) {
                case 0:
                    ring.head.store(r % (4 * sim::channel::Slots));
                    break;
                case 1:
                    ring.tail.store(r % (4 * sim::channel::Slots));
                    break;
                case 2:
                    ring.consumerAsleep.store(static_cast<std::uint32_t>(r >> 32));
                    break;
                case 3:
                    ring.doorbell.fetch_add(1);
                    break;
                default:
                    ring.slot[(r >> 40) & sim::channel::Mask].store(word);
                    break;
            }
        }
    });
    BoardClient other(path);
    ASSERT_TRUE(other.Welcomed());
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(other.Out(632, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(other.In(632), std::optional<int>(i & 0xFF)) << i;
        board.Out(956, static_cast<std::uint8_t>(i));
        ASSERT_EQ(board.In(956), static_cast<std::uint8_t>(i)) << i;
    }
    server.Sync();
    stop = true;
    scribble.join();
    scribbler.reset();
    ASSERT_TRUE(WaitUntil([&] { return server.Clients().connected == 1; }));
    EXPECT_EQ(other.In(632), std::optional<int>(299 & 0xFF));
    ::munmap(memory, sim::channel::ChannelBytes);
    ::close(memfd);
}

// The board window names the program connected or heard last (its PID and name) and its last
// write, and then its end, whether the program writes on the board's socket or in its ring.
class BoardWindowNaming : public BoardServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BoardWindowNaming, NamesTheOutsideProgramAndItsLastWrite) {
    const bool channel = GetParam();
    board::BoardWindow window(board);
    window.ShowOutsidePrograms(server);
    EXPECT_EQ(window.Outside->text(), "");
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    const QString who = QStringLiteral("PID %1 (%2)").arg(::getpid()).arg(name.c_str());
    {
        BoardClient client(path);
        ASSERT_TRUE(client.Welcomed());
        std::optional<Ring> ring;
        if (channel) {
            ring.emplace(client);
            ASSERT_TRUE(ring->Good());
            ring->Out(888, 9);
            ASSERT_EQ(ring->In(888), 9);
        } else {
            client.Out(888, 9);
            ASSERT_EQ(client.In(888), 9);
        }
        // The ring's read is answered inside the batch; what was heard is noted after it.
        const QString heard = "Programa externo: " + who + "  OUT 888 = 9";
        EXPECT_TRUE(WaitUntil([&] {
            window.Refresh();
            return window.Outside->text() == heard;
        })) << window.Outside->text().toStdString();
        EXPECT_EQ(window.Shown().dataLines, 9);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Clients().connected == 0; }));
    window.Refresh();
    EXPECT_EQ(window.Outside->text(), "Programa externo terminado: " + who + "  OUT 888 = 9");
}

INSTANTIATE_TEST_SUITE_P(Transports, BoardWindowNaming, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Channel" : "Socket");
                         });

// --board-only: the board window alone has a close box, and closing it closes it (the program
// then leaves its event loop), where beside the main window a close request only minimises it.
TEST(BoardOnlyWindow, HasACloseBoxThatClosesTheWindow) {
    sim::SimBoard board;
    board::BoardWindow window(board);
    window.SetClosesProgram();
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
}

}  // namespace
