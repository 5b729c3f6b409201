#pragma once
// The one thread that carries out every program's channel (sim_board/board_channel.h) on the
// board, for the board server.
//
// It goes round the rings in turn, and in each round takes the board's lock once and carries out
// up to `Batch` messages of each ring, each ring's in the order they were put in. So programs
// never wait on each other for the board's lock, each gets its share of the board (the same
// batch a round however fast it writes), and the lock changes hands once a round, not once a
// program. Every 16 messages it looks whether another thread waits for the lock
// (SimBoard::Wanted) and, if one does, lets it have the lock before going on.
//
// After its last message it spins a moment, then sleeps on every ring's doorbell at once
// (futex_waitv) and on a word of its own, which Add, Remove and Stop ring. Each ring's half of
// the channel's sleep protocol is the one a consumer of that ring alone follows (the doorbell
// read, then `consumerAsleep` set, then a last look at the ring), so the programs' side is the
// same whether one thread serves one ring or all of them.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_board/sim_board.h"

namespace sim {

namespace channel {
struct Channel;  // sim_board/board_channel.h, kept out of here: Qt's `slots` is a macro
}  // namespace channel

class LaneCarrier {
  public:
    // Called after each write has reached the board, with the board's lock held; the calls
    // never overlap. It must not take the board's lock.
    using WriteObserver = std::function<void(std::uint16_t address, std::uint8_t value, pid_t pid)>;

    // A program's ring, and who put it there.
    struct Lane {
        int fd = -1;  // the ring's memfd, kept by the owner (the carrier does not look at it)
        channel::Channel* ring = nullptr;
        pid_t pid = 0;
        std::uint64_t serial = 0;
        std::string name;
    };

    // What one pass carried out: `writes` of all its lanes; `last` the last lane it carried
    // anything of, and that lane's last write if it wrote (`wrote`).
    struct Carried {
        const Lane* last = nullptr;
        std::uint64_t writes = 0;
        bool wrote = false;
        std::uint16_t address = 0;
        std::uint8_t value = 0;
    };
    // Called after a pass that carried anything, with the board's lock free (on the carrier's
    // thread, or on the thread that called Round or Drain).
    using Heard = std::function<void(const Carried&)>;

    // The most messages of one ring carried out in one round.
    static constexpr std::size_t Batch = 256;
    // How long the thread looks again without sleeping after its last message.
    static constexpr std::chrono::microseconds Spin{50};

    LaneCarrier(SimBoard& board, const WriteObserver& observer, Heard heard);
    ~LaneCarrier();
    LaneCarrier(const LaneCarrier&) = delete;
    LaneCarrier& operator=(const LaneCarrier&) = delete;

    // Starts the thread if it has not started; false if it cannot be started.
    bool Start();
    // Stops the thread (Remove and Drain still work). Any number of times.
    void Stop();

    // The lane is served from now on, after the lanes added before it. It must stay until
    // Remove.
    void Add(Lane& lane);
    // Once this returns the carrier does not look at the lane again (Drain still may).
    void Remove(Lane& lane);

    // One round: up to `perLane` messages of each lane's ring in turn, under one hold of the
    // board's lock (let go on the way whenever another thread waits for it); how many. The
    // thread's own step; a test drives the carrier with it, the thread not started.
    std::size_t Round(std::size_t perLane = Batch);
    // Carries out what the lane's ring holds now, and at most a lap more of what comes meanwhile,
    // between two rounds; the lane need not be among the carrier's.
    void Drain(Lane& lane);

  private:
    struct Tally;
    // Carries out up to `limit` of the lane's messages with the board's lock (`lock`) held,
    // letting it go and taking it back whenever another thread waits for it.
    std::size_t CarryHeld(Lane& lane, std::size_t limit, std::unique_lock<std::mutex>& lock,
                          Tally& tally);
    static void Note(const Lane& lane, Tally& tally);  // the lane as the last carried
    void Report(const Tally& tally);
    void Run();
    // Sleeps until a ring has a message or its doorbell rings, or `wake_` moves on.
    void SleepOnAll();
    void Ring();  // wakes the thread from SleepOnAll

    SimBoard& board_;
    const WriteObserver& observer_;
    Heard heard_;
    std::mutex carrying_;  // held by whoever carries out messages; guards lanes_
    std::vector<Lane*> lanes_;
    std::atomic<std::uint32_t> wake_{0};  // the thread's own futex word
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
