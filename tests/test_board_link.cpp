// trainer-board-run's line to the board: the process that serves asks for the channel and
// writes and reads through it, hands its memfd to whoever serves programs, keeps the socket
// with a board that has no channel to give (or is older than the channel), and finds the ports
// absent once the board has gone, also when it was killed without closing the ring.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim_board/board_channel.h"
#include "sim_board/board_protocol.h"
#include "sim_board/board_server.h"
#include "sim_board/descriptor_passing.h"
#include "sim_board/sim_board.h"
#include "supervisor/board_link.h"
#include "tests/support/test_child.h"

namespace {

namespace ch = sim::channel;

// A runtime folder of the test's own, where the link looks for the board, for the test's time.
class Runtime {
  public:
    Runtime() {
        char name[] = "/tmp/trainer-link-XXXXXX";
        path_ = ::mkdtemp(name);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~Runtime() {
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(path_);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    std::string Socket() const { return path_ + "/trainer-panel/board"; }

  private:
    std::string path_;
    std::optional<std::string> saved_;
};

class BoardLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(server->Listen(), sim::BoardServer::Start::Serving) << server->Error();
    }
    std::vector<std::string> Trace() {
        const std::lock_guard lock(traceMutex);
        return trace;
    }

    Runtime runtime;
    sim::SimBoard board;
    std::mutex traceMutex;
    std::vector<std::string> trace;
    std::unique_ptr<sim::BoardServer> server = std::make_unique<sim::BoardServer>(
        board, runtime.Socket(), [this](std::uint16_t address, std::uint8_t value, pid_t) {
            const std::lock_guard lock(traceMutex);
            trace.push_back(std::to_string(address) + "=" + std::to_string(value));
        });
};

TEST_F(BoardLinkTest, ALinkWritesAndReadsThroughTheChannelAndSharesIt) {
    supervisor::BoardLink link;
    EXPECT_EQ(link.ChannelDescriptor(), -1);
    link.Out(888, 3);
    ASSERT_GE(link.ChannelDescriptor(), 0);
    EXPECT_EQ(server->ChannelsGiven(), 1u);
    EXPECT_EQ(link.In(888), 3);
    // A program given the memfd maps the same ring: its accesses and the link's keep one order.
    void* memory = ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                          link.ChannelDescriptor(), 0);
    ASSERT_NE(memory, MAP_FAILED);
    ch::Channel& ring = *static_cast<ch::Channel*>(memory);
    ASSERT_TRUE(ch::Valid(ring));
    ch::PutOut(ring, 888, 4);
    EXPECT_EQ(link.In(888), 4);
    link.Out(890, 0x2B);
    EXPECT_EQ(ch::PutIn(ring, 890), 0x2B);
    ::munmap(memory, ch::ChannelBytes);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"888=3", "888=4", "890=43"}));
    EXPECT_EQ(server->Accepted(), 1u);
}

// trainer-board-run connects in the program's own process and hands the connection to the
// supervisor: the channel is the supervisor's, asked for when it takes the connection.
TEST_F(BoardLinkTest, TheChannelIsAskedForByTheProcessThatTakesTheConnection) {
    supervisor::BoardLink probe;
    ASSERT_TRUE(probe.Ready());
    const int fd = probe.Release();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(probe.ChannelDescriptor(), -1);
    EXPECT_EQ(server->ChannelsGiven(), 0u);
    supervisor::BoardLink supervisor;
    supervisor.Adopt(fd);
    EXPECT_GE(supervisor.ChannelDescriptor(), 0);
    EXPECT_EQ(server->ChannelsGiven(), 1u);
    supervisor.Out(888, 0x66);
    EXPECT_EQ(supervisor.In(888), 0x66);
    EXPECT_EQ(server->Accepted(), 1u);
}

TEST_F(BoardLinkTest, ABoardThatStopsLeavesThePortsAbsentAfterOneLine) {
    auto link = std::make_unique<supervisor::BoardLink>();
    link->Out(888, 5);
    ASSERT_GE(link->ChannelDescriptor(), 0);
    server.reset();
    EXPECT_EQ(board.RegistersOf(0).data, 5);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(link->In(888), 255);
    link->Out(888, 6);
    EXPECT_EQ(link->In(888), 255);
    EXPECT_FALSE(link->Ready());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "trainer-board-run: the simulated board has gone; its ports are absent now\n");
    EXPECT_EQ(board.RegistersOf(0).data, 5);
}

// The registers of the board below, in its own process.
struct Registers {
    std::array<std::uint8_t, 65536> value{};
    void Out(std::uint16_t a, std::uint8_t v) { value[a] = v; }
    std::uint8_t In(std::uint16_t a) { return value[a]; }
};
Registers registers_;

// A board of another make in a child process, without threads: greets, serves Out and In on
// the socket from registers of its own, and answers a channel request as told; with a channel
// it carries out the ring until it is killed.
class OtherBoard {
  public:
    enum class Answer { HangUp, NoChannel, Channel };

    OtherBoard(const std::string& socketPath, Answer answer) {
        const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
        ::mkdir(folder.c_str(), 0700);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        pid_ = testing_support::ForkChild();
        if (pid_ == 0) Serve(listener, answer);
        ::close(listener);
    }
    ~OtherBoard() { Kill(); }
    OtherBoard(const OtherBoard&) = delete;
    OtherBoard& operator=(const OtherBoard&) = delete;

    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    static bool Read(int fd, std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(fd, bytes, size, 0);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    [[noreturn]] static void Serve(int listener, Answer answer) {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) ::_exit(1);
            std::uint8_t byte = sim::protocol::Welcome;
            (void)!::send(fd, &byte, 1, MSG_NOSIGNAL);
            std::uint8_t m[sim::protocol::LongestMessage];
            while (Read(fd, m, sim::protocol::HeaderSize) &&
                   m[1] <= sim::protocol::LongestMessage - sim::protocol::HeaderSize &&
                   Read(fd, m + 2, m[1])) {
                const auto address = static_cast<std::uint16_t>(m[2] | (m[3] << 8));
                if (m[0] == sim::protocol::OutType) {
                    registers_.Out(address, m[4]);
                } else if (m[0] == sim::protocol::InType) {
                    byte = registers_.In(address);
                    (void)!::send(fd, &byte, 1, MSG_NOSIGNAL);
                } else if (answer == Answer::HangUp) {
                    break;
                } else if (answer == Answer::NoChannel) {
                    byte = ch::NoChannel;
                    (void)!::send(fd, &byte, 1, MSG_NOSIGNAL);
                } else {
                    Give(fd);
                }
            }
            ::close(fd);
        }
    }

    [[noreturn]] static void Give(int socket) {
        const int memfd = ::memfd_create("other-board", MFD_CLOEXEC);
        if (memfd < 0 || ::ftruncate(memfd, ch::ChannelBytes) != 0) ::_exit(1);
        void* memory =
            ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        if (memory == MAP_FAILED) ::_exit(1);
        ch::Channel& ring = *new (memory) ch::Channel;
        ch::Initialise(ring);
        if (sim::SendWithDescriptor(socket, ch::ChannelType, memfd) != 1) ::_exit(1);
        for (;;) {
            if (ch::Consume(ring, registers_, 256) == 0) ch::Sleep(ring);
        }
    }

    pid_t pid_ = -1;
};

// A board with no channel to give keeps the link on the socket; so does one older than the
// channel, which ends the connection at the request: the link connects again.
TEST(BoardLinkOtherBoards, WithoutAChannelTheSocketServes) {
    for (const auto answer : {OtherBoard::Answer::NoChannel, OtherBoard::Answer::HangUp}) {
        SCOPED_TRACE(answer == OtherBoard::Answer::NoChannel ? "no channel" : "hangs up");
        Runtime runtime;
        OtherBoard other(runtime.Socket(), answer);
        supervisor::BoardLink link;
        ::testing::internal::CaptureStderr();
        link.Out(888, 0x35);
        EXPECT_EQ(link.ChannelDescriptor(), -1);
        EXPECT_EQ(link.In(888), 0x35);
        link.Out(888, 0x36);
        EXPECT_EQ(link.In(888), 0x36);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// A board killed without closing its ring: the link sees its socket end and closes the ring,
// so that a read waiting on it, or made later, gets 255 instead of waiting for ever.
TEST(BoardLinkOtherBoards, ABoardKilledWithoutClosingTheRingLeavesNoReaderWaiting) {
    Runtime runtime;
    OtherBoard other(runtime.Socket(), OtherBoard::Answer::Channel);
    supervisor::BoardLink link;
    link.Out(888, 0x47);
    ASSERT_GE(link.ChannelDescriptor(), 0);
    EXPECT_EQ(link.In(888), 0x47);
    other.Kill();
    ::testing::internal::CaptureStderr();
    auto read = std::async(std::launch::async, [&] { return link.In(888); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read.get(), 255);
    link.Out(888, 1);
    EXPECT_EQ(link.In(888), 255);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("has gone"), std::string::npos);
}

}  // namespace
