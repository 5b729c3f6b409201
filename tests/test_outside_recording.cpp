// Another program's writes to the shared board reach the pin recorder and its VCD file one by
// one, each with its own time, as the panel's do: a program that writes as fast as it can loses
// none of them, whatever the board window does.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/board_sharing.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "tests/support/board_client.h"
#include "tests/support/sigrok.h"

namespace {

class OutsideRecording : public ::testing::Test {
  protected:
    OutsideRecording() {
        auto owned = std::make_unique<sim::SimBoard>();
        board = owned.get();
        // Every look at the clock is one microsecond later, so each recorded change has a time
        // of its own however fast the writes come.
        recorder = std::make_unique<port::PinRecorder>(
            std::move(owned), std::chrono::steady_clock::now(),
            std::make_unique<sim::SimBoardLines>(*board), [this] { return ++now; });
        recorder->RecordTo(
            std::make_unique<port::VcdFile>(vcdPath, std::chrono::steady_clock::now()), "sim");
    }
    ~OutsideRecording() override { std::filesystem::remove_all(folder_); }

    static std::string MakeFolder() {
        char name[] = "/tmp/trainer-outside-XXXXXX";
        return ::mkdtemp(name);
    }

    std::string folder_ = MakeFolder();
    std::string vcdPath = folder_ + "/outside.vcd";
    std::string socketPath = folder_ + "/board";
    std::atomic<std::uint64_t> now{0};
    sim::SimBoard* board = nullptr;
    std::unique_ptr<port::PinRecorder> recorder;

    // The recorder's samples after `writes` counting writes on LPT2 (the outside program's) and
    // LPT3 (the panel's): one sample a write, each write one step of its own port's count, in
    // order. `ownTimes`: each sample at a time later than the one before, and none without a
    // write.
    void ExpectCountingOnLpt2AndLpt3(int writes, bool ownTimes) {
        const port::PinHistory& history = recorder->History();
        ASSERT_EQ(history.End() - history.Begin(), static_cast<std::uint64_t>(2 * writes) + 1);
        int lpt2 = 0;
        int lpt3 = 0;
        for (std::uint64_t n = history.Begin() + 1; n < history.End(); ++n) {
            if (ownTimes) {
                ASSERT_GT(history.At(n).Us(), history.At(n - 1).Us()) << "sample " << n;
            } else {
                ASSERT_GE(history.At(n).Us(), history.At(n - 1).Us());
            }
            const int d2 = history.At(n).Pins(1).Data();
            const int d3 = history.At(n).Pins(2).Data();
            if (ownTimes) {
                ASSERT_TRUE(d2 != lpt2 || d3 != lpt3) << "sample " << n << " records no write";
            }
            if (d2 != lpt2) {
                ASSERT_EQ(d2, (lpt2 + 1) % 256) << "sample " << n;
                lpt2 = d2;
            }
            if (d3 != lpt3) {
                ASSERT_EQ(d3, (lpt3 + 1) % 256) << "sample " << n;
                lpt3 = d3;
            }
        }
        EXPECT_EQ(lpt2, writes % 256);
        EXPECT_EQ(lpt3, writes % 256);
    }
};

// The data lines' byte at each sample of the file, with repeats of one level taken as one.
std::vector<int> DataBytesOf(const std::string& vcdPath) {
    const std::vector<std::string> samples = testing_support::SigrokSamples(
        vcdPath, "LPT1_D7,LPT1_D6,LPT1_D5,LPT1_D4,LPT1_D3,LPT1_D2,LPT1_D1,LPT1_D0");
    std::vector<int> bytes;
    for (const std::string& s : samples) {
        const int byte = static_cast<int>(std::stoul(s, nullptr, 2));
        if (bytes.empty() || bytes.back() != byte) bytes.push_back(byte);
    }
    return bytes;
}

TEST_F(OutsideRecording, EveryWriteOfAFastProgramIsInTheHistoryAndTheVcdInOrder) {
    constexpr int Writes = 3000;
    std::vector<int> want{0};  // the data register before anyone writes
    {
        app::BoardSharing sharing(*board, nullptr, socketPath, recorder.get());
        ASSERT_NE(sharing.Server(), nullptr);
        testing_support::BoardClient client(socketPath);
        ASSERT_TRUE(client.Welcomed());
        // Sent without waiting for anything: the server reads them in large pieces.
        std::vector<std::uint8_t> stream;
        for (int i = 1; i <= Writes; ++i) {
            const auto value = static_cast<std::uint8_t>(i % 256);
            std::uint8_t m[5];
            sim::protocol::EncodeOut(m, 888, value);
            stream.insert(stream.end(), m, m + 5);
            want.push_back(value);
        }
        ASSERT_TRUE(client.Send(stream));
        // The reply comes once every write before it has reached the board and the recorder.
        ASSERT_EQ(client.In(888), Writes % 256);
    }
    const port::PinHistory& history = recorder->History();
    ASSERT_EQ(history.End() - history.Begin(), std::uint64_t{Writes} + 1);
    for (std::uint64_t n = history.Begin() + 1; n < history.End(); ++n) {
        ASSERT_GT(history.At(n).Us(), history.At(n - 1).Us()) << "sample " << n;
        ASSERT_EQ(history.At(n).Pins(0).Data(), want[n - history.Begin()]) << "sample " << n;
    }
    recorder->Vcd()->Finish(++now);
    EXPECT_EQ(DataBytesOf(vcdPath), want);
}

// How the outside program reaches the board: its socket, or the board's channel, where the
// server carries out the ring in batches under one hold of the board's lock.
struct Transport {
    const char* name;
    bool channel;
    // Each write gets a sample and a time of its own. Through the socket a write of the panel's
    // may share the server's look at the clock, so only the order is checked.
    bool ownTimes;
};

class OutsideWriter : public OutsideRecording, public ::testing::WithParamInterface<Transport> {};

// The panel's writes and another program's, made at the same time on two threads, are all
// recorded, each program's in its own order, with times that never go back.
TEST_P(OutsideWriter, ThePanelsWritesAndAnOutsideProgramsMixWithoutLoss) {
    constexpr int Writes = 3000;
    {
        app::BoardSharing sharing(*board, nullptr, socketPath, recorder.get());
        ASSERT_NE(sharing.Server(), nullptr);
        testing_support::BoardClient client(socketPath);
        ASSERT_TRUE(client.Welcomed());
        sim::channel::Channel* ring = nullptr;
        int memfd = -1;
        if (GetParam().channel) {
            ASSERT_EQ(client.AskChannel(memfd), std::optional<int>(sim::channel::ChannelType));
            void* memory = ::mmap(nullptr, sim::channel::ChannelBytes, PROT_READ | PROT_WRITE,
                                  MAP_SHARED, memfd, 0);
            ASSERT_NE(memory, MAP_FAILED);
            ring = static_cast<sim::channel::Channel*>(memory);
        }
        // The outside program writes LPT2's data lines, the panel LPT3's. Through the socket
        // the writes go without waiting for anything, so the server reads them in large pieces.
        std::thread program([&] {
            std::vector<std::uint8_t> stream;
            for (int i = 1; i <= Writes; ++i) {
                const auto value = static_cast<std::uint8_t>(i % 256);
                if (ring != nullptr) {
                    sim::channel::PutOut(*ring, 956, value);
                } else {
                    std::uint8_t m[5];
                    sim::protocol::EncodeOut(m, 956, value);
                    stream.insert(stream.end(), m, m + 5);
                }
            }
            if (ring == nullptr) {
                EXPECT_TRUE(client.Send(stream));
            }
        });
        for (int i = 1; i <= Writes; ++i) recorder->Out(632, static_cast<std::uint8_t>(i % 256));
        program.join();
        // The answer comes once every write before it has reached the board and the recorder.
        EXPECT_EQ(ring != nullptr ? sim::channel::PutIn(*ring, 956) : client.In(956), Writes % 256);
        if (ring != nullptr) {
            ::munmap(ring, sim::channel::ChannelBytes);
            ::close(memfd);
        }
    }
    ExpectCountingOnLpt2AndLpt3(Writes, GetParam().ownTimes);
}

INSTANTIATE_TEST_SUITE_P(Transports, OutsideWriter,
                         ::testing::Values(Transport{"Socket", false, false},
                                           Transport{"Channel", true, true}),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
