// The board's channel (sim_board/board_channel.h), in one run beside its baselines:
// - writes a second and read round trips a second through a real board server's channel, with
//   the pin recorder taking every write as the panel has it (app/board_sharing.cpp), from a thread
//   of this process as trainer-board-run's supervisor would put them, and writes from a process
//   of their own, as a program would (counted from its start to the last write carried out);
// - the same through a bare ring between two threads with no board behind it;
// - a read's round trip on the board's socket, and on a bare Unix socket to an echoing thread;
// and the machine's load average at the end. Each figure is the median of five rounds, each
// round measuring the figures and their baselines in turns, a ring's two ends on the same two
// cores for the board's ring and the bare one, a socket's on one processor (when the process
// may choose); `_spread` is the largest round over the smallest, and the run's label says which
// baseline, if any, did not bound its figure.
//
// Run: trainer_bench --benchmark_filter=Channel

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_socket.h"
#include "bench/pinning.h"
#include "bench/scratch_folder.h"
#include "record/pin_recorder.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_lines.h"
#include "sim_board/board_protocol.h"
#include "sim_board/board_server.h"
#include "sim_board/descriptor_passing.h"
#include "sim_board/sim_board.h"

namespace {

namespace ch = sim::channel;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A connection to the board server, welcomed; -1 if none.
int Connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::uint8_t welcome = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::recv(fd, &welcome, 1, 0) != 1 || welcome != sim::protocol::Welcome) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The channel asked for on a connection, mapped; null if none.
ch::Channel* AskChannel(int fd) {
    const std::uint8_t request[2] = {sim::protocol::ChannelType, sim::protocol::ChannelSize};
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != 2) return nullptr;
    std::uint8_t byte = 0;
    int memfd = -1;
    if (sim::ReceiveWithDescriptor(fd, byte, memfd) != 1 || byte != ch::ChannelType || memfd < 0)
        return nullptr;
    void* memory = ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    ::close(memfd);
    return memory == MAP_FAILED ? nullptr : static_cast<ch::Channel*>(memory);
}

// Writes a second into the ring, counted until the last is carried out (`done` says when).
template <typename Done>
double WritesPerSecond(ch::Channel& ring, int count, Done done) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) ch::PutOut(ring, 888, static_cast<std::uint8_t>(i));
    done();
    return count / Since(t0);
}

// The same from a process of its own (as a program under trainer-board-run puts them), until
// the last is carried out.
template <typename Done>
double ProcessWritesPerSecond(ch::Channel& ring, int count, Done done) {
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < count; ++i) ch::PutOut(ring, 888, static_cast<std::uint8_t>(i));
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    done();
    return count / Since(t0);
}

double ReadsPerSecond(ch::Channel& ring, int count) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(ch::PutIn(ring, 889));
    return count / Since(t0);
}

// Round trips a second of a read on the board's socket.
double SocketReadsPerSecond(int fd, int count) {
    std::uint8_t message[4];
    sim::protocol::EncodeIn(message, 889);
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::uint8_t byte = 0;
        if (::send(fd, message, sizeof message, MSG_NOSIGNAL) != 4 || ::recv(fd, &byte, 1, 0) != 1)
            return 0;
    }
    return count / Since(t0);
}

// A bare ring with a consumer thread that spins a moment, then sleeps, as the board's does,
// carrying the messages out to nothing but a register.
class BareRing {
  public:
    BareRing() {
        memory_ = ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ring_ = new (memory_) ch::Channel;
        ch::Initialise(*ring_);
        consumer_ = std::thread([this] {
            const auto stopped = [this] { return stop_.load(); };
            auto last = Clock::now();
            while (!stopped()) {
                if (ch::Consume(*ring_, sink_, 256) > 0) {
                    last = Clock::now();
                } else if (Clock::now() - last < sim::BoardServer::ChannelSpin) {
                    ch::Pause();
                } else {
                    ch::Sleep(*ring_, stopped);
                    last = Clock::now();
                }
            }
        });
    }
    ~BareRing() {
        stop_ = true;
        ch::WakeConsumer(*ring_);
        consumer_.join();
        ::munmap(memory_, ch::ChannelBytes);
    }
    ch::Channel& Ring() { return *ring_; }
    // Waits until the consumer has carried out everything put in.
    void Drained() {
        while (ring_->head.load() != ring_->tail.load()) ch::Pause();
    }

  private:
    struct Sink {
        std::uint8_t value = 0;
        void Out(std::uint16_t, std::uint8_t v) { value = v; }
        std::uint8_t In(std::uint16_t) { return value; }
    };
    void* memory_ = nullptr;
    ch::Channel* ring_ = nullptr;
    Sink sink_;
    std::atomic<bool> stop_{false};
    std::thread consumer_;
};

void BM_ChannelRates(benchmark::State& state) {
    constexpr int Writes = 2'000'000;
    constexpr int Reads = 100'000;
    constexpr int SocketReads = 20'000;
    constexpr int Rounds = 5;  // each figure and its baseline in turns, a median of these
    namespace bs = bench_support;
    bench_support::Scratch scratch("channel");
    auto owned = std::make_unique<sim::SimBoard>();
    sim::SimBoard* board = owned.get();
    port::PinRecorder recorder(std::move(owned), Clock::now(),
                               std::make_unique<sim::SimBoardLines>(*board));
    // The panel's observer: each outside write into the recorder, with the board held still.
    auto server = std::make_unique<sim::BoardServer>(
        *board, scratch.Socket(), [&](std::uint16_t address, std::uint8_t value, pid_t) {
            recorder.OutsideWrite(address, value);
        });
    const std::vector<pid_t> beforeServer = bs::Threads();
    if (server->Listen() != sim::BoardServer::Start::Serving) {
        state.SkipWithError(server->Error().c_str());
        return;
    }
    const pid_t serverThread = bs::NewThread(beforeServer);
    const std::vector<pid_t> beforeLane = bs::Threads();
    const int fd = Connect(scratch.Socket());
    const int socketFd = Connect(scratch.Socket());
    ch::Channel* ring = fd >= 0 ? AskChannel(fd) : nullptr;
    if (ring == nullptr || socketFd < 0) {
        state.SkipWithError("no channel from the board server");
        return;
    }
    pid_t laneThread = 0;
    for (int i = 0; i < 1000 && laneThread == 0; ++i) {
        laneThread = bs::NewThread(beforeLane);
        if (laneThread == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<pid_t> beforeBare = bs::Threads();
    BareRing bare;
    const pid_t bareThread = bs::NewThread(beforeBare);
    // A ring's two ends on two cores, the same two for the board's ring and the bare one; a
    // socket's two ends on one processor, for the board's socket and the bare one alike.
    cpu_set_t placement;
    const bool placed = ::sched_getaffinity(0, sizeof placement, &placement) == 0;
    const auto [reader, consumer] = bs::TwoProcessors();
    const bool pinned = placed && reader >= 0 && serverThread > 0 && laneThread > 0 &&
                        bareThread > 0 && bs::Pin(0, reader) && bs::Pin(laneThread, consumer) &&
                        bs::Pin(bareThread, consumer) && bs::Pin(serverThread, reader);
    std::vector<double> serverWrites, serverReads, processWrites, bareWrites, bareReads,
        socketReads, bareSocket;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int round = 0; round < Rounds; ++round) {
            serverWrites.push_back(WritesPerSecond(*ring, Writes, [&] { server->Sync(); }));
            bareWrites.push_back(WritesPerSecond(bare.Ring(), Writes, [&] { bare.Drained(); }));
            serverReads.push_back(ReadsPerSecond(*ring, Reads));
            bareReads.push_back(ReadsPerSecond(bare.Ring(), Reads));
            processWrites.push_back(ProcessWritesPerSecond(*ring, Writes, [&] { server->Sync(); }));
            socketReads.push_back(SocketReadsPerSecond(socketFd, SocketReads));
            bareSocket.push_back(bs::BareSocketRoundTrips(SocketReads, pinned ? reader : -1));
        }
        state.SetIterationTime(Since(t0));
    }
    if (placed) bs::Pin(0, -1, &placement);
    const auto figure = [&](const char* name, const std::vector<double>& values) {
        state.counters[std::string(name) + "/s"] = bs::Median(values);
        state.counters[std::string(name) + "_spread"] = bs::Spread(values);
        return bs::Median(values);
    };
    const double writes = figure("server_writes", serverWrites);
    const double reads = figure("server_reads", serverReads);
    figure("server_writes_from_a_process", processWrites);
    const double ringWrites = figure("bare_ring_writes", bareWrites);
    const double ringReads = figure("bare_ring_reads", bareReads);
    const double boardSocket = figure("board_socket_reads", socketReads);
    const double socket = figure("bare_socket_round_trips", bareSocket);
    state.counters["writes_vs_bare_ring"] = writes / ringWrites;
    state.counters["reads_vs_bare_ring"] = reads / ringReads;
    state.counters["socket_reads_vs_bare_socket"] = boardSocket / socket;
    state.counters["pinned"] = pinned ? 1 : 0;
    // Each baseline is the least its figure can cost: the run says so where one does not.
    std::string unbounded;
    if (ringWrites < writes) unbounded += " ring writes";
    if (ringReads < reads) unbounded += " ring reads";
    if (socket < boardSocket) unbounded += " socket reads";
    state.counters["baselines_bound"] = unbounded.empty() ? 1 : 0;
    if (!unbounded.empty()) state.SetLabel("baseline does not bound:" + unbounded);
    // Every write taken by the board is in the recorder's history, each with its own time.
    state.counters["recorded_vs_taken"] = static_cast<double>(recorder.History().End()) /
                                          static_cast<double>(server->Clients().writes);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
    ::munmap(ring, ch::ChannelBytes);
    ::close(fd);
    ::close(socketFd);
}
BENCHMARK(BM_ChannelRates)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
