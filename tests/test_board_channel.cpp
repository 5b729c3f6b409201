// The board's channel on its own, between threads and processes with no board server: every
// message arrives once, each producer's in its order, a read comes after the writes before it,
// a closed channel drops writes and reads 255, and producers and readers killed or stopped
// anywhere leave whole messages and a ring that goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "sim_board/board_channel.h"
#include "tests/support/test_child.h"
#include "tests/support/wait_until.h"

namespace {

namespace ch = sim::channel;
using testing_support::WaitUntil;

// A board of 65536 one-byte registers that checks what reaches it: each producer writes to
// addresses of its own, and the values it writes to one address count up by one.
struct CheckingBoard {
    std::array<std::uint8_t, 65536> registers{};
    std::array<std::uint64_t, 65536> writes{};  // per address
    std::uint64_t disorders = 0;  // a value that did not follow the one before at its address
    bool counting = true;         // values count up at every address
    // Read by the test while the consumer runs.
    std::atomic<std::uint64_t> outs{0};
    std::atomic<std::uint64_t> ins{0};

    void Out(std::uint16_t address, std::uint8_t value) {
        if (counting && writes[address] > 0 &&
            value != static_cast<std::uint8_t>(registers[address] + 1))
            ++disorders;
        registers[address] = value;
        ++writes[address];
        outs.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint8_t In(std::uint16_t address) {
        ins.fetch_add(1, std::memory_order_relaxed);
        return registers[address];
    }
    void Reset() {
        registers.fill(0);
        writes.fill(0);
        disorders = 0;
        outs = 0;
        ins = 0;
    }
};

// A channel in memory shared with the test's children, and a consumer thread as the board has.
class ChannelTest : public ::testing::Test {
  protected:
    ChannelTest() {
        memory_ = ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ring = new (memory_) ch::Channel;
        ch::Initialise(*ring);
    }
    ~ChannelTest() override {
        StopConsumer();
        ::munmap(memory_, ch::ChannelBytes);
    }

    void StartConsumer() {
        stop_ = false;
        consumer_ = std::thread([this] {
            const auto stopped = [this] { return stop_.load(); };
            while (!stopped()) {
                if (ch::Consume(*ring, board, 256) == 0) ch::Sleep(*ring, stopped);
            }
        });
    }
    // Stops the consumer after it has carried out everything in the ring.
    void StopConsumer() {
        if (!consumer_.joinable()) return;
        stop_ = true;
        ch::WakeConsumer(*ring);
        consumer_.join();
        while (ch::Consume(*ring, board, 256) > 0) {
        }
    }
    std::uint64_t Head() const { return ring->head.load(); }
    ch::State StateAt(std::uint64_t index) const {
        return ch::StateOf(ring->slot[index & ch::Mask].load());
    }

    void* memory_ = nullptr;
    ch::Channel* ring = nullptr;
    CheckingBoard board;

  private:
    std::atomic<bool> stop_{false};
    std::thread consumer_;
};

// Waits for a child; its exit status, or -1 if it did not exit.
int ExitOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(ChannelTest, ThreadsAndProcessesLoseNothingAndKeepEachOnesOrder) {
    constexpr int Threads = 4;
    constexpr int Processes = 3;
    constexpr int Writes = 100'000;
    constexpr int ReadEvery = 997;
    StartConsumer();
    // Each producer writes to its own address, counting up, and now and then reads it back: the
    // read comes after its writes, so it sees the last of them.
    const auto produce = [this](int producer) {
        const auto address = static_cast<std::uint16_t>(0x1000 + producer);
        int wrong = 0;
        for (int i = 0; i < Writes; ++i) {
            ch::PutOut(*ring, address, static_cast<std::uint8_t>(i));
            if (i % ReadEvery == 0 && ch::PutIn(*ring, address, 64) != static_cast<std::uint8_t>(i))
                ++wrong;
        }
        return wrong;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t child = testing_support::ForkChild();
        if (child == 0) ::_exit(produce(Threads + p) == 0 ? 0 : 1);
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < Threads; ++t) threads.emplace_back([&, t] { wrong += produce(t); });
    for (std::thread& t : threads) t.join();
    for (const pid_t child : children) EXPECT_EQ(ExitOf(child), 0) << "a child's read was wrong";
    StopConsumer();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(board.disorders, 0u);
    for (int p = 0; p < Threads + Processes; ++p) {
        EXPECT_EQ(board.writes[0x1000 + p], static_cast<std::uint64_t>(Writes)) << p;
        EXPECT_EQ(board.registers[0x1000 + p], static_cast<std::uint8_t>(Writes - 1)) << p;
    }
    // Every message once; a read may be asked again (see below), never lost.
    EXPECT_EQ(board.outs, static_cast<std::uint64_t>(Writes) * (Threads + Processes));
    EXPECT_GE(board.ins, static_cast<std::uint64_t>((Writes + ReadEvery - 1) / ReadEvery) *
                             (Threads + Processes));
}

TEST_F(ChannelTest, AClosedChannelDropsWritesAndReads255AndWakesItsReaders) {
    // A reader waiting (asleep on its slot) when the channel closes gets 255.
    std::atomic<int> answer{-1};
    std::thread reader([&] { answer = ch::PutIn(*ring, 888, 16); });
    ASSERT_TRUE(WaitUntil([&] { return StateAt(0) == ch::InWaiting; }));
    ch::Close(*ring);
    reader.join();
    EXPECT_EQ(answer.load(), 255);
    // Later messages go nowhere, without waiting for a board that is not there.
    for (std::uint64_t i = 0; i < 2 * ch::Slots; ++i) ch::PutOut(*ring, 888, 1);
    EXPECT_EQ(ch::PutIn(*ring, 888), 255);
    while (ch::Consume(*ring, board, 256) > 0) {
    }
    EXPECT_EQ(board.outs, 0u);
    EXPECT_EQ(board.ins, 0u);
}

// A producer killed while it rang the sleeping consumer, after taking its flag and before its
// wake, leaves the consumer asleep and the flag down, so that no later producer rings: the
// consumer looks at its ring again after its longest sleep and carries the message out.
TEST_F(ChannelTest, AProducerKilledWhileItRangLeavesTheConsumerToWakeByItself) {
    StartConsumer();
    ASSERT_TRUE(WaitUntil([&] { return ring->consumerAsleep.load() != 0; }));
    ASSERT_NE(ring->consumerAsleep.exchange(0), 0u);  // the dead producer's half of the ring
    ch::PutOut(*ring, 888, 5);
    EXPECT_TRUE(WaitUntil([&] { return board.outs.load() == 1; }));
    StopConsumer();
    EXPECT_EQ(board.registers[888], 5);
}

// A producer killed at any moment, also between its compare-and-swap and its move of the tail,
// leaves only whole messages, and the next producer goes on where it stopped.
TEST_F(ChannelTest, AProducerKilledAnywhereLeavesWholeMessagesAndTheRingGoesOn) {
    board.counting = false;
    StartConsumer();
    std::mt19937 random(12345);
    std::uint64_t before = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = testing_support::ForkChild();
        if (child == 0) {
            // The value is the address's low byte: a message made of two writes' halves shows.
            for (std::uint32_t i = 0;; ++i) {
                const auto address = static_cast<std::uint16_t>(0x2000 + (i & 0xFF));
                if (i % 64 == 63) {
                    (void)ch::PutIn(*ring, address, 4);
                } else {
                    ch::PutOut(*ring, address, static_cast<std::uint8_t>(address));
                }
            }
        }
        ASSERT_GT(child, 0);
        // Killed after a random number of messages have been carried out.
        const std::uint64_t after = before + 1 + random() % 3000;
        ASSERT_TRUE(WaitUntil([&] { return board.outs + board.ins >= after; })) << round;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The ring still takes messages, more than a whole lap of them, and carries them out.
        for (std::uint64_t i = 0; i < ch::Slots + 100; ++i)
            ch::PutOut(*ring, 0x3000, static_cast<std::uint8_t>(0x00));
        EXPECT_EQ(ch::PutIn(*ring, 0x3000), 0) << round;
        before = board.outs + board.ins;
    }
    StopConsumer();
    std::uint64_t wrong = 0;
    for (int a = 0x2000; a < 0x2100; ++a)
        wrong += board.writes[a] > 0 && board.registers[a] != static_cast<std::uint8_t>(a);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(board.writes[0x3000], 40 * (ch::Slots + 100));
}

// A reader stopped while its answer waits in its slot: the board takes the answer back when the
// ring comes round to that slot, so the ring never jams. A reader that was only asleep asks
// again and reads the board as it is then; one that was killed is simply forgotten.
TEST_F(ChannelTest, AReaderThatLeavesItsAnswerNeitherJamsTheRingNorGetsAnotherAnswer) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        ch::Initialise(*ring);
        board.Reset();
        board.counting = false;
        board.registers[888] = 0xA1;
        const pid_t child = testing_support::ForkChild();
        if (child == 0) ::_exit(ch::PutIn(*ring, 888, 16));
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitUntil([&] { return StateAt(0) == ch::InWaiting; }));
        ASSERT_EQ(::kill(child, killed ? SIGKILL : SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, killed ? 0 : WUNTRACED), child);
        // The board answers; the reader does not take it.
        ASSERT_EQ(ch::Consume(*ring, board, 1), 1u);
        ASSERT_EQ(StateAt(0), ch::Answered);
        // A whole lap of writes by this thread, which carries them out itself: the slot of the
        // read is wanted again, and taken back, for the last of them.
        for (std::uint64_t i = 1; i <= ch::Slots; ++i) {
            ch::PutOut(*ring, 0x4000, 0x5C);
            (void)ch::Consume(*ring, board, 256);
            if (i == ch::Slots - 1) (void)ch::Consume(*ring, board, 256);  // takes it back
        }
        EXPECT_EQ(board.writes[0x4000], ch::Slots);
        EXPECT_EQ(ch::IndexOf(ring->slot[0].load()), ch::Slots + ch::Slots);
        // The board changes; the reader, woken, reads it again.
        board.registers[888] = 0xB2;
        if (!killed) {
            StartConsumer();
            ASSERT_EQ(::kill(child, SIGCONT), 0);
            EXPECT_EQ(ExitOf(child), 0xB2);
            StopConsumer();
            EXPECT_EQ(board.ins, 2u);
        } else {
            EXPECT_EQ(board.ins, 1u);
        }
    }
}

// The board sleeps while nothing comes and wakes for the next message; a message put in
// between its last look and its sleep is not missed.
TEST_F(ChannelTest, TheBoardSleepsAndEveryMessageWakesIt) {
    StartConsumer();
    for (int i = 0; i < 2000; ++i) {
        // The board asleep before each write (its flag set), or about to be.
        if (i % 2 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return ring->consumerAsleep.load() != 0; }));
        }
        ch::PutOut(*ring, 0x5000, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(WaitUntil([&] { return Head() == static_cast<std::uint64_t>(i + 1); })) << i;
    }
    StopConsumer();
    EXPECT_EQ(board.writes[0x5000], 2000u);
    EXPECT_EQ(board.disorders, 0u);
}

}  // namespace

namespace {

// The index in a slot's word is 37 bits wide and wraps; the ring goes on across the wrap, in
// order, and an answer left a whole lap there is still taken back. One thread, the board's
// Consume called between batches that never fill the ring, so a fault shows as a count, not a
// hang.
TEST_F(ChannelTest, IndexesGoOnAcrossTheirWrap) {
    const std::uint64_t start = (std::uint64_t{1} << 37) - 100;
    ring->head.store(start);
    ring->tail.store(start);
    for (std::uint64_t i = start; i < start + ch::Slots; ++i)
        ring->slot[i & ch::Mask].store(ch::Word(i, ch::Empty, 0, 0));
    std::uint8_t value = 0;
    for (int batch = 0; batch < 6; ++batch) {
        SCOPED_TRACE(batch);
        for (std::uint64_t n = 0; n < ch::Slots - 1; ++n) ch::PutOut(*ring, 0x378, ++value);
        ASSERT_TRUE(ch::Ready(*ring));
        ASSERT_EQ(ch::Consume(*ring, board, ch::Slots), ch::Slots - 1);
        EXPECT_FALSE(ch::Ready(*ring));
    }
    EXPECT_EQ(board.writes[0x378], 6 * (ch::Slots - 1));
    EXPECT_EQ(board.disorders, 0u);
    EXPECT_EQ(board.registers[0x378], value);
    // A reader that left its answer a lap ago, past the wrap: taken back, the slot free for the
    // index at the head.
    const std::uint64_t h = Head();
    ASSERT_GT(h, (std::uint64_t{1} << 37) + ch::Slots);
    ring->slot[h & ch::Mask].store(ch::Word(h - ch::Slots, ch::Answered, 0x378, 7));
    EXPECT_TRUE(ch::Ready(*ring));
    EXPECT_EQ(ch::Consume(*ring, board, 16), 0u);
    ASSERT_EQ(ring->slot[h & ch::Mask].load(), ch::Word(h, ch::Empty, 0, 0));
    ch::PutOut(*ring, 0x37A, 1);
    EXPECT_EQ(ch::Consume(*ring, board, 16), 1u);
    EXPECT_EQ(board.writes[0x37A], 1u);
}

// Consume takes at most `limit` messages, however many wait.
TEST_F(ChannelTest, ConsumeCarriesOutNoMoreThanItsLimit) {
    board.counting = false;
    for (int n = 0; n < 10; ++n) ch::PutOut(*ring, 0x378, static_cast<std::uint8_t>(n));
    EXPECT_EQ(ch::Consume(*ring, board, 0), 0u);
    EXPECT_EQ(ch::Consume(*ring, board, 3), 3u);
    EXPECT_EQ(board.outs.load(), 3u);
    EXPECT_EQ(board.registers[0x378], 2);
    EXPECT_EQ(Head(), 3u);
    EXPECT_EQ(ch::Consume(*ring, board, 1), 1u);
    EXPECT_EQ(ch::Consume(*ring, board, 100), 6u);
    EXPECT_EQ(board.outs.load(), 10u);
}

// Close answers 255 to the reads waiting in every slot, the first and the last included; the
// words are put there as a reader puts them (In, then InWaiting once it sleeps), without a
// thread, so that a read left unanswered shows as a word, not a reader asleep for ever.
TEST_F(ChannelTest, CloseAnswersTheReadsInEverySlot) {
    for (const std::uint64_t index :
         {std::uint64_t{0}, std::uint64_t{1}, ch::Slots - 2, ch::Slots - 1}) {
        const ch::State state = index % 2 == 0 ? ch::In : ch::InWaiting;
        ring->slot[index].store(ch::Word(index, state, 0x379, 0));
    }
    ring->slot[5].store(ch::Word(5, ch::Out, 0x378, 9));
    ch::Close(*ring);
    for (const std::uint64_t index :
         {std::uint64_t{0}, std::uint64_t{1}, ch::Slots - 2, ch::Slots - 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ring->slot[index].load(), ch::Word(index, ch::Answered, 0x379, 0xFF));
    }
    EXPECT_EQ(ring->slot[5].load(), ch::Word(5, ch::Out, 0x378, 9));  // a write is no read
    EXPECT_EQ(ch::PutIn(*ring, 0x379), 0xFF);
}

}  // namespace
