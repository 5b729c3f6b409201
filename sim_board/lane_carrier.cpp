#include "sim_board/lane_carrier.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "sim_board/board_channel.h"

namespace sim {
namespace {

// Messages carried out between looks at whether another thread waits for the board.
constexpr std::size_t CarriedBetweenLooks = 16;
// How long the carrier, having let the board's lock go, waits for the thread that wanted it to
// take it (a lock let go and taken back at once is seldom taken by the thread that waits).
constexpr auto LetGoAtMost = std::chrono::milliseconds(1);
// Without futex_waitv (Linux before 5.16) the sleeping thread looks at the rings this often.
constexpr long PollNanoseconds = 1000000;
// The most rings one wait sleeps on, the thread's own word beside them.
constexpr std::size_t MostRings = FUTEX_WAITV_MAX - 1;

void LetGo(const SimBoard& board) {
    const auto until = std::chrono::steady_clock::now() + LetGoAtMost;
    while (board.Wanted() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

// What a pass has carried out so far, and the board as the carrier reaches it.
struct LaneCarrier::Tally {
    SimBoard& board;
    const WriteObserver& observer;
    Carried carried;
    pid_t pid = 0;  // the lane being carried out
    bool laneWrote = false;
    std::uint16_t laneAddress = 0;
    std::uint8_t laneValue = 0;

    void Out(std::uint16_t a, std::uint8_t v) {
        board.OutHeld(a, v);
        if (observer) observer(a, v, pid);
        ++carried.writes;
        laneWrote = true;
        laneAddress = a;
        laneValue = v;
    }
    std::uint8_t In(std::uint16_t a) { return board.InHeld(a); }
};

LaneCarrier::LaneCarrier(SimBoard& board, const WriteObserver& observer, Heard heard)
    : board_(board), observer_(observer), heard_(std::move(heard)) {}

LaneCarrier::~LaneCarrier() {
    Stop();
}

bool LaneCarrier::Start() {
    if (thread_.joinable()) return true;
    stop_.store(false, std::memory_order_seq_cst);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LaneCarrier::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_seq_cst);
    Ring();
    thread_.join();
}

void LaneCarrier::Ring() {
    wake_.fetch_add(1, std::memory_order_seq_cst);
    channel::FutexWakeAll(&wake_);
}

void LaneCarrier::Add(Lane& lane) {
    {
        const std::lock_guard hold(carrying_);
        lanes_.push_back(&lane);
    }
    Ring();  // a sleeping thread sleeps on the new ring's doorbell too
}

void LaneCarrier::Remove(Lane& lane) {
    {
        const std::lock_guard hold(carrying_);
        lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), &lane), lanes_.end());
    }
    Ring();  // the thread may sleep on the ring's doorbell: it looks at the lanes again
}

std::size_t LaneCarrier::CarryHeld(Lane& lane, std::size_t limit,
                                   std::unique_lock<std::mutex>& lock, Tally& tally) {
    tally.pid = lane.pid;
    tally.laneWrote = false;
    std::size_t done = 0;
    while (done < limit) {
        const std::size_t chunk = std::min(CarriedBetweenLooks, limit - done);
        const std::size_t n = channel::Consume(*lane.ring, tally, chunk);
        done += n;
        if (n < chunk) break;
        if (board_.Wanted()) {
            // What was carried under this hold is told before the lock goes, so that the count
            // of carried writes is whole between holds.
            Note(lane, tally);
            lock.unlock();
            Report(tally);
            tally.carried = {};
            LetGo(board_);
            lock = board_.Lock();
        }
    }
    if (done > 0) Note(lane, tally);
    return done;
}

void LaneCarrier::Note(const Lane& lane, Tally& tally) {
    tally.carried.last = &lane;
    tally.carried.wrote = tally.laneWrote;
    tally.carried.address = tally.laneAddress;
    tally.carried.value = tally.laneValue;
}

void LaneCarrier::Report(const Tally& tally) {
    if (tally.carried.last != nullptr && heard_) heard_(tally.carried);
}

std::size_t LaneCarrier::Round(std::size_t perLane) {
    const std::lock_guard hold(carrying_);
    // A ring closed from the programs' side (their end of the socket has gone) waits for its
    // owner to drain and remove it.
    const auto serves = [](const Lane* lane) {
        return lane->ring->closed.load(std::memory_order_acquire) == 0;
    };
    const bool any = std::any_of(lanes_.begin(), lanes_.end(), [&](const Lane* lane) {
        return serves(lane) && channel::Ready(*lane->ring);
    });
    if (!any) return 0;
    Tally tally{board_, observer_, {}};
    std::size_t done = 0;
    {
        auto lock = board_.Lock();
        for (Lane* lane : lanes_) {
            if (serves(lane)) done += CarryHeld(*lane, perLane, lock, tally);
        }
    }
    Report(tally);
    return done;
}

void LaneCarrier::Drain(Lane& lane) {
    const std::lock_guard hold(carrying_);
    // What the ring holds, and at most a lap more of what comes meanwhile: a program that fills
    // it as fast as it is carried out does not hold the caller for ever.
    std::size_t left = 2 * channel::Slots;
    while (left > 0 && channel::Ready(*lane.ring)) {
        Tally tally{board_, observer_, {}};
        std::size_t n = 0;
        {
            auto lock = board_.Lock();
            n = CarryHeld(lane, std::min(left, Batch), lock, tally);
        }
        Report(tally);
        if (n == 0) break;
        left -= std::min(left, n);
    }
}

void LaneCarrier::Run() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    while (!stop_.load(std::memory_order_seq_cst)) {
        const std::size_t done = Round();
        const auto now = Clock::now();
        if (done > 0) {
            last = now;
        } else if (now - last < Spin) {
            channel::Pause();
        } else {
            SleepOnAll();
            last = Clock::now();
        }
    }
}

void LaneCarrier::SleepOnAll() {
    // Read before the last looks: a Ring after them changes it, and the wait returns at once.
    const std::uint32_t woken = wake_.load(std::memory_order_seq_cst);
    futex_waitv waits[MostRings + 1] = {};
    std::size_t count = 0;
    std::vector<Lane*> asleep;
    {
        const std::lock_guard hold(carrying_);
        bool work = false;
        for (Lane* lane : lanes_) {
            channel::Channel& ring = *lane->ring;
            if (ring.closed.load(std::memory_order_seq_cst) != 0) continue;
            if (count == MostRings) {
                work = true;  // more rings than the wait takes: look again rather than sleep
                break;
            }
            // Each ring's half of the sleep protocol, as channel::Sleep: the doorbell, then the
            // flag, then the look at the ring.
            waits[count].val = ring.doorbell.load(std::memory_order_seq_cst);
            waits[count].uaddr = reinterpret_cast<std::uintptr_t>(&ring.doorbell);
            waits[count].flags = FUTEX_32;  // shared: the programs ring from their processes
            ++count;
            ring.consumerAsleep.store(1, std::memory_order_seq_cst);
            asleep.push_back(lane);
            if (channel::Ready(ring)) work = true;
        }
        if (work || stop_.load(std::memory_order_seq_cst)) {
            for (Lane* lane : asleep)
                lane->ring->consumerAsleep.store(0, std::memory_order_seq_cst);
            return;
        }
    }
    waits[count].val = woken;
    waits[count].uaddr = reinterpret_cast<std::uintptr_t>(&wake_);
    waits[count].flags = FUTEX_32;
    ++count;
    // A ring removed meanwhile has rung `wake_`: the wait returns at once (EAGAIN), or fails on a
    // doorbell no longer mapped (EFAULT); either way the thread looks at the lanes again.
    // At most a ring's longest sleep (a program killed while it rang wakes no one).
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += channel::LongestSleepNanoseconds / 1000000000;
    const long result = ::syscall(SYS_futex_waitv, waits, static_cast<unsigned>(count), 0U, &until,
                                  CLOCK_MONOTONIC);
    if (result < 0 && errno == ENOSYS) {
        timespec poll{0, PollNanoseconds};
        ::syscall(SYS_futex, &wake_, FUTEX_WAIT, woken, &poll, nullptr, 0);
    }
    const std::lock_guard hold(carrying_);
    for (Lane* lane : lanes_) lane->ring->consumerAsleep.store(0, std::memory_order_seq_cst);
}

}  // namespace sim
