// The USB adapter's backend against the shipped firmware on the emulated chip
// (trainer-adapter-sim): the main window's and the grapher's writes reach the chip's pins as
// they reach the simulated board's lines, write for write and in order; the board's switches
// and the data lines as inputs read through it; an adapter unplugged while the panel runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "adapter/protocol.h"
#include "grapher/form2.h"
#include "grapher/grapher_host.h"
#include "panel/data_lines.h"
#include "port/linux/adapter_backend.h"
#include "port/linux/adapter_doctor.h"
#include "sim_board/sim_board.h"
#include "tests/support/adapter_on_chip.h"
#include "tests/support/loop_fixture.h"

using testing_support::AdapterOnChip;
using testing_support::EmulatedAdapter;
using testing_support::Levels;
using testing_support::LoopTest;
using testing_support::PinsIn;
using testing_support::PortWrite;

namespace {

// The panel's writes to the simulated board (which answers its reads, as in every panel test)
// and to the adapter.
class Both : public port::Backend {
  public:
    Both(port::Backend& board, port::Backend& adapter) : board_(board), adapter_(adapter) {}
    void Out(std::uint16_t address, std::uint8_t value) override {
        adapter_.Out(address, value);
        board_.Out(address, value);
    }
    std::uint8_t In(std::uint16_t address) override { return board_.In(address); }

  private:
    port::Backend& board_;
    port::Backend& adapter_;
};

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
}

class AdapterOnTheEmulatedChip : public LoopTest {
  protected:
    void SetUp() override {
        LoopTest::SetUp();
        form->SetGrapherOpener([this] { host.Show(); });
    }
    grapher::GrapherHost host;
};

TEST_F(AdapterOnTheEmulatedChip, EveryWriteOfThePanelReachesThePinsInOrderAsOnTheSimulatedBoard) {
    const std::string pins = TempPath("adapter-pins");
    std::remove(pins.c_str());
    AdapterOnChip rig({"--pins=" + pins});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    const port::ScopedBackend both(std::make_unique<Both>(*port, adapter));

    // Loads: every control-line state, every data line on and off.
    for (int latch = 0; latch < 16; ++latch) {
        for (int line = 0; line < 4; ++line)
            Click((latch >> line) & 1 ? panel::ControlLines[line].onButton
                                      : panel::ControlLines[line].offButton);
    }
    for (int line = 0; line < 8; ++line) Click(panel::cmd::DataLineOn(line));
    for (int line = 0; line < 8; ++line) Click(panel::cmd::DataLineOff(line));
    Click(panel::cmd::DataLineOn(2));
    // The input monitor and the thermometer.
    ClickAtRead(3, panel::cmd::ReadStop);
    Run(panel::cmd::ReadStart);
    ClickAtRead(3, panel::cmd::ThermometerStop);
    Run(panel::cmd::ThermometerOn);
    // Both motors, each way.
    for (const int motor : {panel::cmd::Motor1Right, panel::cmd::Motor1Left,
                            panel::cmd::Motor2Right, panel::cmd::Motor2Left}) {
        ClickAtWrite(6, panel::cmd::MotorStop);
        Run(motor);
    }
    // The tick counter to its end.
    form->Text1->setText("3");
    Click(panel::cmd::TickStart);
    for (int tick = 0; tick < 3; ++tick) form->Timer1_Timer();
    // LPT2 selected: its writes reach neither LPT1's lines nor the adapter; LPT1 again.
    form->Option(2)->setChecked(true);
    Click(panel::cmd::SelectPort);
    Click(panel::cmd::DataLineOn(5));
    form->Option(1)->setChecked(true);
    Click(panel::cmd::SelectPort);
    Click(panel::cmd::DataLineOn(6));
    // The grapher: its Load, a sweep and Regresar.
    Click(panel::cmd::OpenGrapher);
    ASSERT_NE(host.Window(), nullptr);
    host.Window()->Command1->click();
    for (int i = 0; i < 5; ++i) host.Window()->Timer1_Timer();
    host.Window()->Command2->click();

    // An exact read comes back after every write before it was carried out, and the emulator
    // has written each change to its file by then.
    adapter.Out(890, port::ControlIdle);
    port->Out(890, port::ControlIdle);
    adapter.In(889);

    // What the simulated board's LPT1 showed after each write since the Load, a change at a
    // time, from the Load's levels, which are the adapter's at its start.
    sim::SimBoard board;
    board.Out(890, port::ControlIdle);
    board.Out(888, 0);
    std::vector<Levels> expected;
    Levels last{board.DataLines(0), board.ControlLines(0)};
    std::size_t lpt1Writes = 0;
    for (const PortWrite& w : WritesSince()) {
        board.Out(w.address, w.value);
        lpt1Writes += w.address == 888 || w.address == 890;
        const Levels now{board.DataLines(0), board.ControlLines(0)};
        if (now != last) expected.push_back(now);
        last = now;
    }
    ASSERT_GT(lpt1Writes, 75u);
    ASSERT_GT(expected.size(), 40u);

    const std::vector<Levels> shown = PinsIn(pins);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), (Levels{0, 0})) << "the adapter's start";
    EXPECT_EQ(std::vector<Levels>(shown.begin() + 1, shown.end()), expected);
    EXPECT_TRUE(rig.warnings.Lines().empty());
    std::remove(pins.c_str());
}

// The panel on the adapter alone: every read of the run loops and the grapher from it.
class CountingReads : public port::Backend {
  public:
    explicit CountingReads(port::Backend& adapter) : adapter_(adapter) {}
    void Out(std::uint16_t address, std::uint8_t value) override { adapter_.Out(address, value); }
    std::uint8_t In(std::uint16_t address) override {
        const std::uint8_t v = adapter_.In(address);
        std::function<void(std::size_t)> after;
        std::size_t n = 0;
        {
            const std::lock_guard lock(mutex_);
            if (address == 888) values_.push_back(v);
            n = ++reads_;
            after = afterRead_;
        }
        if (after) after(n);
        return v;
    }
    // Runs fn after each read from now, with the number of reads since.
    void AfterRead(std::function<void(std::size_t)> fn) {
        const std::lock_guard lock(mutex_);
        afterRead_ = std::move(fn);
        reads_ = 0;
        values_.clear();
    }
    std::vector<int> Values() {
        const std::lock_guard lock(mutex_);
        return {values_.begin(), values_.end()};
    }

  private:
    port::Backend& adapter_;
    std::mutex mutex_;  // the grapher's sampler reads on a thread of its own
    std::function<void(std::size_t)> afterRead_;
    std::size_t reads_ = 0;
    std::vector<std::uint8_t> values_;
};

TEST_F(AdapterOnTheEmulatedChip, TheRunLoopsAndTheGrapherReadTheRealBoardThroughTheAdapter) {
    AdapterOnChip rig({"--dip=60"});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    auto counting = std::make_unique<CountingReads>(adapter);
    CountingReads& reads = *counting;
    const port::ScopedBackend installed(std::move(counting));

    for (const auto& [start, stop] :
         {std::pair{panel::cmd::ReadStart, panel::cmd::ReadStop},
          std::pair{panel::cmd::ThermometerOn, panel::cmd::ThermometerStop}}) {
        SCOPED_TRACE(start);
        const int stopAt = stop;
        reads.AfterRead([this, stopAt](std::size_t n) {
            if (n == 20) PostClick(stopAt);
        });
        Run(start);
        const std::vector<int> values = reads.Values();
        EXPECT_GE(values.size(), 20u);
        EXPECT_EQ(values, std::vector<int>(values.size(), 60));
        EXPECT_EQ(adapter.In(890), port::ControlIdle);  // the loop's exit step reached it
    }
    reads.AfterRead({});

    Click(panel::cmd::OpenGrapher);
    ASSERT_NE(host.Window(), nullptr);
    host.Window()->Command1->click();
    for (int i = 0; i < 5; ++i) {
        host.Window()->Timer1_Timer();
        EXPECT_EQ(host.Window()->State.Sample, 60);
    }
    host.Window()->Command2->click();
    EXPECT_EQ(adapter.In(890), port::ControlIdle);
    EXPECT_TRUE(rig.warnings.Lines().empty());
}

// The grapher's sampler on its own thread, every millisecond, reading through the adapter.
TEST(AdapterEmulatedGrapher, TheSamplerThreadReadsTheBoardEveryMillisecondThroughTheAdapter) {
    AdapterOnChip rig({"--dip=77"});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    auto counting = std::make_unique<CountingReads>(adapter);
    CountingReads& reads = *counting;
    const port::ScopedBackend installed(std::move(counting));
    grapher::Sampler::ReadOnUiThread(false);
    auto form = std::make_unique<grapher::Form2>();
    grapher::Sampler::ReadOnUiThread(true);
    form->Form_Load();
    form->show();
    QPushButton* regresar = form->Command2;
    reads.AfterRead([regresar](std::size_t n) {
        if (n == 300) QMetaObject::invokeMethod(regresar, "click", Qt::QueuedConnection);
    });
    form->Command1_Click();
    QElapsedTimer clock;
    clock.start();
    while (!form->isHidden() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    ASSERT_TRUE(form->isHidden());
    const std::vector<int> values = reads.Values();
    ASSERT_GE(values.size(), 300u);
    EXPECT_EQ(values, std::vector<int>(values.size(), 77));
    EXPECT_EQ(form->State.Sample, 77);
    EXPECT_EQ(adapter.In(890), port::ControlIdle);  // Regresar's writes reached it
    EXPECT_TRUE(rig.warnings.Lines().empty());
    form.reset();
}

TEST(AdapterEmulated, TheSwitchesAndTheDataLinesAsInputsReadThroughTheAdapter) {
    AdapterOnChip rig({"--dip=165", "--status=5"});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    EXPECT_EQ(adapter.Version().name, ADAPTER_FIRMWARE_NAME);
    EXPECT_EQ(adapter.Version().pinMapName, ADAPTER_PIN_MAP_NAME);

    sim::SimBoard board(165);
    board.SetStatusSwitch(5);
    EXPECT_EQ(adapter.In(889), board.In(889));

    // Read mode: the board drives the data lines (the DIP switch, or the converter's output);
    // a write then only sets the latch, which the lines show again in write mode.
    const struct {
        std::uint16_t address;
        std::uint8_t value;
    } steps[] = {{890, port::ControlReadMode},
                 {888, 0x0F},
                 {890, port::ControlIdle},
                 {888, 0x3C},
                 {890, port::ControlReadMode}};
    for (const auto& s : steps) {
        adapter.Out(s.address, s.value);
        board.Out(s.address, s.value);
        EXPECT_EQ(adapter.In(888), board.In(888)) << s.address << " " << int(s.value);
    }

    // The switches changed while it runs; a write first, so the read is an exact one.
    for (const int status : {0, 31, 16, 1, 10}) {
        ASSERT_TRUE(rig.chip.Say("status " + std::to_string(status)));
        board.SetStatusSwitch(static_cast<port::Byte>(status));
        adapter.Out(890, port::ControlReadMode);
        EXPECT_EQ(adapter.In(889), board.In(889)) << status;
    }
    for (const int dip : {0, 255, 90, 1, 128}) {
        ASSERT_TRUE(rig.chip.Say("dip " + std::to_string(dip)));
        adapter.Out(890, port::ControlReadMode);
        EXPECT_EQ(adapter.In(888), dip);
    }
    EXPECT_TRUE(rig.warnings.Lines().empty());
}

TEST(AdapterEmulated, AStreamOfWritesAtTheLinesFullRateLosesAndReordersNothing) {
    const std::string pins = TempPath("adapter-stream");
    std::remove(pins.c_str());
    AdapterOnChip rig({"--pins=" + pins});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    constexpr int Writes = 20000;  // about half a second at the line's rate
    for (int i = 1; i <= Writes; ++i) adapter.Out(888, static_cast<std::uint8_t>(i));
    EXPECT_EQ(adapter.In(888), Writes & 0xFF);
    EXPECT_EQ(adapter.ExactReads(), 1u);

    std::vector<int> data;
    for (const Levels& l : PinsIn(pins)) data.push_back(l.data);
    ASSERT_EQ(data.size(), static_cast<std::size_t>(Writes) + 1);  // and the start's levels
    for (int i = 1; i <= Writes; ++i) ASSERT_EQ(data[i], i & 0xFF) << "write " << i;
    EXPECT_TRUE(rig.warnings.Lines().empty());
    std::remove(pins.c_str());
}

TEST(AdapterEmulated, AChipResetWhileThePanelRunsIsSaidOnceAndTheLinesAreSetAgain) {
    const std::string pins = TempPath("adapter-reset");
    std::remove(pins.c_str());
    AdapterOnChip rig({"--pins=" + pins});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    adapter.Out(888, 0x5A);
    adapter.Out(890, port::ControlByte(0x5));  // C0 and C2 high
    adapter.In(889);
    ASSERT_TRUE(rig.chip.Say("reset"));
    ASSERT_TRUE(rig.warnings.WaitForOne());
    const std::vector<std::string> said = rig.warnings.Lines();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("restarted: its lines were set again as the panel had them"),
              std::string::npos)
        << said[0];
    EXPECT_EQ(adapter.In(888), 0x5A);  // an exact read, after the lines were written again
    EXPECT_EQ(PinsIn(pins),
              (std::vector<Levels>{{0, 0}, {0x5A, 0}, {0x5A, 5}, {0, 0}, {0, 5}, {0x5A, 5}}));
    std::remove(pins.c_str());
}

// The firmware alone, on its pty: a byte that is no command is reported, never hidden, and the
// commands after it are carried out.
class RawLine {
  public:
    explicit RawLine(const std::string& pty)
        : fd_(::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios raw{};
        ::tcgetattr(fd_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd_, TCSANOW, &raw);
    }
    ~RawLine() { ::close(fd_); }
    bool Open() const { return fd_ >= 0; }
    bool Send(const std::vector<std::uint8_t>& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Whole frames until one that done() accepts, sending every 100 ms what again() gives; every
    // byte must belong to a frame whose sum is right.
    std::vector<std::vector<std::uint8_t>> Until(
        const std::function<bool(const std::vector<std::uint8_t>&)>& done,
        const std::vector<std::uint8_t>& again = {}) {
        std::vector<std::vector<std::uint8_t>> frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!again.empty()) Send(again);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) break;
            stream_.insert(stream_.end(), chunk, chunk + n);
            while (!stream_.empty()) {
                const std::uint8_t size = adapter_frame_size(stream_[0]);
                EXPECT_NE(size, 0) << "a byte that starts no frame: " << int(stream_[0]);
                if (size == 0 || stream_.size() < size) break;
                EXPECT_EQ(adapter_check(stream_.data(), size), 0);
                frames.emplace_back(stream_.begin(), stream_.begin() + size);
                stream_.erase(stream_.begin(), stream_.begin() + size);
                if (done(frames.back())) return frames;
            }
        }
        ADD_FAILURE() << "no such frame in " << frames.size();
        return frames;
    }

  private:
    int fd_;
    std::vector<std::uint8_t> stream_;
};

TEST(AdapterEmulated, TheFirmwareReportsARefusedByteAndGoesOn) {
    EmulatedAdapter chip({"--dip=9"});
    ASSERT_FALSE(chip.Pty().empty());
    RawLine line(chip.Pty());
    ASSERT_TRUE(line.Open());
    // Bytes sent before the firmware has started go nowhere, as on a real chip: a hello until
    // it answers.
    line.Until(
        [](const auto& f) {
            return f[0] == ADAPTER_FRAME_VERSION && f[ADAPTER_VERSION_WHY] == ADAPTER_WHY_HELLO;
        },
        {ADAPTER_CMD_HELLO, 0});
    // Answers to hellos still on their way, then the bytes.
    ASSERT_TRUE(line.Send({ADAPTER_CMD_READ, 0x01}));
    line.Until([](const auto& f) {
        return f[0] == ADAPTER_FRAME_SAMPLE && (f[ADAPTER_SAMPLE_FLAGS] & ADAPTER_SAMPLE_EXACT) &&
               f[ADAPTER_SAMPLE_TAG] == 0x01;
    });
    ASSERT_TRUE(line.Send({'Z', 'C', 0x2B, 'R', 0x77}));
    const auto frames = line.Until([](const auto& f) {
        return f[0] == ADAPTER_FRAME_SAMPLE && (f[ADAPTER_SAMPLE_FLAGS] & ADAPTER_SAMPLE_EXACT);
    });
    ASSERT_FALSE(frames.empty());
    const auto& answer = frames.back();
    EXPECT_EQ(answer[ADAPTER_SAMPLE_TAG], 0x77);
    EXPECT_EQ(answer[ADAPTER_SAMPLE_DATA], 9);  // read mode: the board's DIP switch
    EXPECT_EQ(answer[ADAPTER_SAMPLE_WRITES], 1);
    EXPECT_TRUE(answer[ADAPTER_SAMPLE_FLAGS] & ADAPTER_SAMPLE_INPUTS);
    const auto error = std::find_if(frames.begin(), frames.end(),
                                    [](const auto& f) { return f[0] == ADAPTER_FRAME_ERROR; });
    ASSERT_NE(error, frames.end());
    EXPECT_EQ((*error)[ADAPTER_ERROR_FLAGS], ADAPTER_LOST_COMMAND);
    EXPECT_EQ((*error)[ADAPTER_ERROR_COUNT], 1);
}

TEST(AdapterEmulated, AnAdapterUnpluggedWhileThePanelRunsIsSaidOnceAndNothingWaits) {
    AdapterOnChip rig({"--dip=7"});
    ASSERT_NE(rig.adapter, nullptr);
    port::AdapterBackend& adapter = *rig.adapter;
    adapter.Out(890, port::ControlReadMode);
    EXPECT_EQ(adapter.In(888), 7);
    rig.chip.End(SIGKILL);
    for (int i = 0; i < 3; ++i) {
        adapter.Out(888, static_cast<std::uint8_t>(i));
        EXPECT_EQ(adapter.In(888), 255);
        EXPECT_EQ(adapter.In(889), 255);
    }
    EXPECT_EQ(adapter.In(890), port::ControlReadMode);
    EXPECT_TRUE(adapter.Gone());
    const std::vector<std::string> said = rig.warnings.Lines();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("is gone"), std::string::npos) << said[0];
}

TEST(AdapterEmulated, TheDiagnosisFindsTheFirmwareTheLinesAndTheRates) {
    EmulatedAdapter chip({"--dip=66", "--status=3"});
    ASSERT_FALSE(chip.Pty().empty());
    const port::Diagnosis d =
        port::DiagnoseAdapter(port::MakeSerialIo(), chip.Pty(), testing_support::Patient());
    EXPECT_TRUE(d.canStart);
    const std::string all = [&] {
        std::string text;
        for (const std::string& l : d.lines) text += l + "\n";
        return text;
    }();
    EXPECT_EQ(all.find("problem"), std::string::npos) << all;
    for (const std::string& part :
         {"ok: adapter: " + chip.Pty() + " runs trainer-adapter 1.0, protocol 1, pin map nano-1",
          std::string("ok: adapter: D0-D7 read back as driven, each high and low"),
          std::string("the board drives 66 (the DIP switch or the converter); the status "
                      "register reads 152"),
          std::string(" writes/s (the line's limit at 1,000,000 baud: 50000)"),
          std::string("ok: adapter: a write and an exact read: ")}) {
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    }
}

}  // namespace
