// The one thread that carries out every program's ring (sim_board/lane_carrier.h): each round
// takes a batch of each ring in turn, so every program's writes reach the board and the write
// observer in its own order, interleaved batch by batch; a read is answered after the writes
// of all the rings carried out before it; the thread sleeps on all the rings at once and a
// message in any of them wakes it; a lane drained and removed has all it held carried out.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim_board/board_channel.h"
#include "sim_board/lane_carrier.h"
#include "sim_board/sim_board.h"
#include "tests/support/wait_until.h"

namespace {

namespace ch = sim::channel;
using testing_support::WaitUntil;

constexpr std::uint16_t Data = 0x378;  // LPT1's data register

// Rings in shared memory, as the board server maps them, each a lane of its own program.
struct Rings {
    std::vector<std::unique_ptr<sim::LaneCarrier::Lane>> lanes;
    explicit Rings(int count) {
        for (int i = 0; i < count; ++i) {
            void* at = ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(at, MAP_FAILED);
            auto lane = std::make_unique<sim::LaneCarrier::Lane>();
            lane->ring = new (at) ch::Channel;
            ch::Initialise(*lane->ring);
            lane->pid = 100 + i;
            lane->serial = static_cast<std::uint64_t>(i + 1);
            lanes.push_back(std::move(lane));
        }
    }
    ~Rings() {
        for (const auto& lane : lanes) ::munmap(lane->ring, ch::ChannelBytes);
    }
    ch::Channel& operator[](std::size_t i) { return *lanes[i]->ring; }
};

struct Write {
    pid_t pid;
    std::uint8_t value;
    bool operator==(const Write&) const = default;
};

// N rings filled beforehand, the carrier's rounds driven by the test (its thread not started):
// the writes reach the observer batch by batch, lane after lane, each lane's in its order, and
// what each round names is the last lane it carried anything of.
TEST(LaneCarrier, EachRoundTakesABatchOfEveryRingInTurn) {
    struct Case {
        std::vector<int> fills;  // the writes put in each ring
        std::size_t perLane;
    };
    const Case cases[] = {
        {{600, 256, 100, 0, 513}, 256},
        {{40, 40, 40}, 16},
        {{4096, 1, 4096, 4096}, 256},
        {{1}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fills.size() << " rings, batch " << c.perLane);
        Rings rings(static_cast<int>(c.fills.size()));
        sim::SimBoard board;
        std::vector<Write> seen;
        const sim::LaneCarrier::WriteObserver observer = [&](std::uint16_t address,
                                                             std::uint8_t value, pid_t pid) {
            EXPECT_EQ(address, Data);
            EXPECT_EQ(board.RegistersOf(0).data, value);  // the board as this write left it
            seen.push_back({pid, value});
        };
        std::uint64_t heardWrites = 0;
        std::vector<pid_t> named;
        sim::LaneCarrier carrier(board, observer, [&](const sim::LaneCarrier::Carried& carried) {
            heardWrites += carried.writes;
            named.push_back(carried.last->pid);
        });
        for (std::size_t i = 0; i < c.fills.size(); ++i) {
            for (int n = 0; n < c.fills[i]; ++n)
                ch::PutOut(rings[i], Data, static_cast<std::uint8_t>(n * 7 + i));
            carrier.Add(*rings.lanes[i]);
        }

        // What the rounds must carry out: a batch of each ring in turn, round after round.
        std::vector<Write> expected;
        std::vector<pid_t> expectedNamed;
        std::vector<int> next(c.fills.size(), 0);
        for (bool left = true; left;) {
            left = false;
            pid_t last = 0;
            for (std::size_t i = 0; i < c.fills.size(); ++i) {
                const int take = std::min(c.fills[i] - next[i], static_cast<int>(c.perLane));
                for (int k = 0; k < take; ++k, ++next[i])
                    expected.push_back(
                        {100 + static_cast<pid_t>(i), static_cast<std::uint8_t>(next[i] * 7 + i)});
                if (take > 0) last = 100 + static_cast<pid_t>(i);
                left = left || take > 0;
            }
            if (last != 0) expectedNamed.push_back(last);
        }

        std::size_t rounds = 0;
        while (carrier.Round(c.perLane) > 0) ++rounds;
        EXPECT_EQ(rounds, expectedNamed.size());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(named, expectedNamed);
        EXPECT_EQ(heardWrites, expected.size());
        for (std::size_t i = 0; i < c.fills.size(); ++i)
            EXPECT_EQ(rings[i].head.load(), static_cast<std::uint64_t>(c.fills[i]));
    }
}

// A read waits its turn in its own ring, and sees every write the rounds carried out before it,
// its own ring's and the other rings' batches before its own.
TEST(LaneCarrier, AReadSeesTheWritesCarriedOutBeforeItInTheRound) {
    Rings rings(2);
    sim::SimBoard board;
    const sim::LaneCarrier::WriteObserver none;
    sim::LaneCarrier carrier(board, none, {});
    carrier.Add(*rings.lanes[0]);
    carrier.Add(*rings.lanes[1]);
    ch::PutOut(rings[0], Data, 0x11);
    const std::uint64_t first = ch::Put(rings[0], ch::In, Data, 0);   // after 0x11
    ch::PutOut(rings[1], Data, 0x22);                                 // ring 1's turn after
    const std::uint64_t second = ch::Put(rings[1], ch::In, Data, 0);  // after 0x22
    ASSERT_EQ(carrier.Round(), 4u);
    const std::uint64_t a = rings[0].slot[first & ch::Mask].load();
    const std::uint64_t b = rings[1].slot[second & ch::Mask].load();
    EXPECT_EQ(ch::StateOf(a), ch::Answered);
    EXPECT_EQ(ch::ValueOf(a), 0x11);
    EXPECT_EQ(ch::StateOf(b), ch::Answered);
    EXPECT_EQ(ch::ValueOf(b), 0x22);
}

// The thread asleep on all the rings wakes for a message in any one of them, also in a ring
// added while it sleeps; a ring removed and drained has every write it held carried out.
TEST(LaneCarrier, TheThreadSleepsOnEveryRingAndAnyOneWakesIt) {
    constexpr int Count = 6;
    Rings rings(Count);
    sim::SimBoard board;
    std::vector<std::vector<std::uint8_t>> seen(Count);
    const sim::LaneCarrier::WriteObserver observer = [&](std::uint16_t, std::uint8_t value,
                                                         pid_t pid) {
        seen[static_cast<std::size_t>(pid - 100)].push_back(value);
    };
    std::atomic<std::uint64_t> heard{0};
    sim::LaneCarrier carrier(board, observer, [&](const sim::LaneCarrier::Carried& carried) {
        heard.fetch_add(carried.writes);
    });
    for (int i = 0; i < Count - 1; ++i) carrier.Add(*rings.lanes[i]);
    ASSERT_TRUE(carrier.Start());
    const auto allAsleep = [&](int lanes) {
        for (int i = 0; i < lanes; ++i) {
            if (rings[static_cast<std::size_t>(i)].consumerAsleep.load() == 0) return false;
        }
        return true;
    };
    std::uint64_t written = 0;
    std::vector<std::uint8_t> sent[Count];
    for (int step = 0; step < 300; ++step) {
        if (step == 100) carrier.Add(*rings.lanes[Count - 1]);  // while the thread sleeps
        const int lanes = step < 100 ? Count - 1 : Count;
        if (step % 2 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return allAsleep(lanes); })) << step;
        }
        const auto i = static_cast<std::size_t>((step * 5) % lanes);
        const auto value = static_cast<std::uint8_t>(step);
        ch::PutOut(rings[i], Data, value);
        sent[i].push_back(value);
        ++written;
        ASSERT_TRUE(WaitUntil([&] { return heard.load() == written; })) << step;
    }
    // Writes left in a ring as its lane is taken away still reach the board, in order.
    carrier.Stop();
    for (int n = 0; n < 1000; ++n) {
        ch::PutOut(rings[2], Data, static_cast<std::uint8_t>(n));
        sent[2].push_back(static_cast<std::uint8_t>(n));
    }
    carrier.Remove(*rings.lanes[2]);
    carrier.Drain(*rings.lanes[2]);
    EXPECT_EQ(heard.load(), written + 1000);
    for (int i = 0; i < Count; ++i) EXPECT_EQ(seen[i], sent[i]) << "lane " << i;
}

}  // namespace
