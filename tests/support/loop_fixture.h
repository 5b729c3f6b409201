#pragma once
// A main window for run-loop tests: actions fired right after the Nth port access, calls posted
// to land in a given later event pump, and a guard that stops every loop if a test's stop never
// arrives, so a broken loop fails the test instead of hanging it.

#include <QCoreApplication>
#include <QMetaObject>
#include <functional>
#include <map>

#include "tests/support/panel_fixture.h"

namespace testing_support {

// Runs fn inside the event pump that comes `later` pumps after the next one (0: the next pump).
// Qt delivers a call posted during a pump only in the following pump, so a call that posts
// itself again counts pumps exactly.
//
// Post clicks for a running loop while it runs (from a port hook or a posted call), not before
// it starts: with Qt's glib event dispatcher a pump nested inside the delivery of a posted event
// delivers the events that were already queued only once something new has been posted.
inline void PostAfterPumps(int later, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        qApp,
        [later, fn = std::move(fn)]() mutable {
            if (later == 0) {
                fn();
            } else {
                PostAfterPumps(later - 1, std::move(fn));
            }
        },
        Qt::QueuedConnection);
}

class LoopTest : public PanelTest {
  protected:
    // A loop test that runs away is stopped after this many port accesses.
    static constexpr std::size_t RunawayAccesses = 200000;

    void SetUp() override {
        PanelTest::SetUp();
        form->State.StepDelay = 0;  // motor steps without waiting; the wait is not what is tested
        loadWrites = port->writes.size();
        port->afterWrite = [this](std::size_t n) {
            if (onEveryWrite) onEveryWrite();
            Fire(atWrite_, n);
        };
        port->afterRead = [this](std::size_t n) {
            if (onEveryRead) onEveryRead();
            Fire(atRead_, n);
        };
    }

    // Runs fn right after the nth port write (or read) from now; n = 1 is the next one.
    void AtWrite(std::size_t n, std::function<void()> fn) {
        atWrite_.emplace(port->writes.size() + n, std::move(fn));
    }
    void AtRead(std::size_t n, std::function<void()> fn) {
        atRead_.emplace(port->reads + n, std::move(fn));
    }
    // A click posted right after the nth write (or read): the next pump of the loop handles it.
    void ClickAtWrite(std::size_t n, int command) {
        AtWrite(n, [this, command] { PostClick(command); });
    }
    void ClickAtRead(std::size_t n, int command) {
        AtRead(n, [this, command] { PostClick(command); });
    }

    // Posts the click and pumps: the handler runs, with every loop it starts, until it returns.
    void Run(int command) {
        PostClick(command);
        ui::PumpEvents();
    }

    // The values written to an address since the Load.
    std::vector<int> WrittenSinceLoad(std::uint16_t address) const {
        std::vector<int> values;
        for (std::size_t i = loadWrites; i < port->writes.size(); ++i) {
            if (port->writes[i].address == address) values.push_back(port->writes[i].value);
        }
        return values;
    }
    // The writes since the Load.
    std::vector<PortWrite> WritesSince() const {
        return {port->writes.begin() + static_cast<std::ptrdiff_t>(loadWrites), port->writes.end()};
    }
    std::uint8_t DataRegister() const { return port->sim.RegistersOf(0).data; }
    std::uint8_t ControlRegister() const { return port->sim.RegistersOf(0).control; }

    bool AllFlagsClear() const {
        const panel::PanelState& s = form->State;
        return s.MotorRun == 0 && s.ReadRun == 0 && s.ThermoRun == 0;
    }

    std::size_t loadWrites = 0;
    std::function<void()> onEveryWrite;  // runs right after every port write
    std::function<void()> onEveryRead;   // runs right after every port read

  private:
    void Fire(std::multimap<std::size_t, std::function<void()>>& actions, std::size_t n) {
        auto [first, last] = actions.equal_range(n);
        std::vector<std::function<void()>> due;
        for (auto it = first; it != last; ++it) due.push_back(std::move(it->second));
        actions.erase(first, last);
        for (auto& fn : due) fn();
        if (port->writes.size() + port->reads > RunawayAccesses && !AllFlagsClear()) {
            ADD_FAILURE() << "a loop ran away; stopping every loop";
            form->State.MotorRun = form->State.ReadRun = form->State.ThermoRun = 0;
        }
    }

    std::multimap<std::size_t, std::function<void()>> atWrite_;
    std::multimap<std::size_t, std::function<void()>> atRead_;
};

}  // namespace testing_support
