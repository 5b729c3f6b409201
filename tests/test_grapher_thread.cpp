// The grapher's samples read on a thread of their own: every byte read is drawn once, in the
// order read, the bytes read before "Inicio" on the old sweep and those after it on the new one;
// after "Regresar" the port's last accesses are its two writes; a single sweep reads no byte
// beyond its right edge. The clicks are posted from the port after its Nth read, so each case
// runs the same way every time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "grapher/form2.h"
#include "port/port.h"
#include "tests/support/wait_until.h"
#include "ui/interval_timer.h"

namespace {

struct Access {
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
};

// Every access in order, from any thread. Read n (from 1) gives n % 256 and then runs the action
// given for it, on the reading thread.
class OrderedPort : public port::Backend {
  public:
    void Out(std::uint16_t address, std::uint8_t value) override {
        const std::lock_guard lock(mutex);
        log.push_back({true, address, value});
    }
    std::uint8_t In(std::uint16_t address) override {
        std::function<void()> action;
        std::uint8_t value = 0;
        {
            const std::lock_guard lock(mutex);
            ++reads;
            value = static_cast<std::uint8_t>(reads % 256);
            log.push_back({false, address, value});
            if (const auto it = actions.find(reads); it != actions.end()) action = it->second;
        }
        if (action) action();
        return value;
    }
    int Reads() {
        const std::lock_guard lock(mutex);
        return reads;
    }
    std::vector<Access> Log() {
        const std::lock_guard lock(mutex);
        return log;
    }

    std::mutex mutex;
    std::vector<Access> log;
    int reads = 0;
    std::map<int, std::function<void()>> actions;  // set before sampling starts
};

class GrapherThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        grapher::Sampler::ReadOnUiThread(false);
        form = std::make_unique<grapher::Form2>();
        grapher::Sampler::ReadOnUiThread(true);
        form->Form_Load();
        form->show();
    }
    void TearDown() override { form.reset(); }

    // The click, posted to the window from the reading thread.
    std::function<void()> Post(QPushButton* button) {
        return [button] { QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection); };
    }
    // Runs the event loop until the condition holds, for at most 10 s.
    bool PumpUntil(const std::function<bool()>& done) {
        return testing_support::WaitUntil(done, std::chrono::seconds(10), [] {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        });
    }
    // Waits for 20 ticks of a 1 ms timer of its own, time for the sampler to read had it not
    // stopped.
    void LetTwentyMillisecondsPass() {
        ui::IntervalTimer other(nullptr, 1);
        int ticks = 0;
        QObject::connect(&other, &ui::IntervalTimer::timeout, [&ticks] { ++ticks; });
        other.start();
        ASSERT_TRUE(PumpUntil([&ticks] { return ticks >= 20; }));
    }

    OrderedPort* port_ = new OrderedPort;
    port::ScopedBackend installed{std::unique_ptr<port::Backend>(port_)};
    std::unique_ptr<grapher::Form2> form;  // goes before the port
};

TEST_F(GrapherThreadTest, RegresarDrawsEveryByteReadAndItsWritesAreTheLastAccesses) {
    port_->actions[260] = Post(form->Command2);  // past one restart at the right edge
    form->Command1_Click();
    ASSERT_TRUE(PumpUntil([this] { return form->isHidden(); }));
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->armedPeriodNs(), 0);
    const std::vector<Access> log = port_->Log();
    const int reads = port_->Reads();
    ASSERT_GE(reads, 260);
    ASSERT_EQ(log.size(), 2u + 2u + static_cast<std::size_t>(reads));  // Load, reads, Regresar
    EXPECT_EQ(log[log.size() - 2], (Access{true, 888, 0}));
    EXPECT_EQ(log[log.size() - 1], (Access{true, 890, 11}));
    for (std::size_t i = 2; i < log.size() - 2; ++i) EXPECT_FALSE(log[i].write) << i;
    // Each byte drawn once, in order: the sweep holds the reads since the last restart.
    EXPECT_EQ(form->State.PlotX, reads % 200);
    EXPECT_EQ(form->State.Sample, reads % 256);
    EXPECT_EQ(form->Label1->caption(), QString::number(reads % 256));
    const std::vector<grapher::SweepSample>& sweep = form->Sweeps.Current();
    ASSERT_EQ(sweep.size(), static_cast<std::size_t>(reads % 200));
    for (std::size_t i = 0; i < sweep.size(); ++i)
        EXPECT_EQ(sweep[i].value, (reads - reads % 200 + 1 + static_cast<int>(i)) % 256) << i;
    ASSERT_EQ(form->Sweeps.LastFull().size(), 200u);
    EXPECT_EQ(form->Sweeps.LastFull().back().value, (reads - reads % 200) % 256);
    LetTwentyMillisecondsPass();
    EXPECT_EQ(port_->Reads(), reads);  // nothing read after Regresar
}

TEST_F(GrapherThreadTest, BytesReadBeforeInicioStayOnTheOldSweepAndTheRestStartTheNewOne) {
    port_->actions[100] = Post(form->Command1);  // "Inicio" again, in mid-sweep
    port_->actions[150] = Post(form->Command2);
    form->Command1_Click();
    ASSERT_TRUE(PumpUntil([this] { return form->isHidden(); }));
    const int reads = port_->Reads();
    ASSERT_GE(reads, 150);
    const int x = form->State.PlotX;
    ASSERT_GT(x, 0);
    ASSERT_LE(x, reads - 100);  // the new sweep began after read 100
    const std::vector<grapher::SweepSample>& sweep = form->Sweeps.Current();
    ASSERT_EQ(sweep.size(), static_cast<std::size_t>(x));
    // The new sweep holds exactly the last x reads, one after another.
    for (int i = 0; i < x; ++i) EXPECT_EQ(sweep[i].value, (reads - x + 1 + i) % 256) << i;
    for (int i = 1; i < x; ++i) EXPECT_GE(sweep[i].ms, sweep[i - 1].ms) << i;
}

TEST_F(GrapherThreadTest, ASingleSweepReadsNoByteBeyondItsRightEdge) {
    form->SetSingleSweep(true);
    form->Command1_Click();
    ASSERT_TRUE(PumpUntil([this] { return form->Held(); }));
    EXPECT_EQ(port_->Reads(), 200);
    EXPECT_EQ(form->State.PlotX, 200);
    EXPECT_EQ(form->Sweeps.Current().size(), 200u);
    EXPECT_FALSE(form->Timer1->isActive());
    LetTwentyMillisecondsPass();
    EXPECT_EQ(port_->Reads(), 200);
    // Switched off, the sampling goes on with a new sweep.
    form->SetSingleSweep(false);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->State.PlotX, 0);
}

}  // namespace
