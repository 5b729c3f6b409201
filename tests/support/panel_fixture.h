#pragma once
// A main window on a recording backend, with the platform's blocking and ending effects
// recorded instead: message boxes, beeps, the end of the program and run-time errors.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMetaObject>
#include <memory>
#include <optional>

#include "panel/form1.h"
#include "port/port.h"
#include "tests/support/recording_backend.h"
#include "ui/platform.h"

namespace testing_support {

// Records what the platform would have shown or done.
struct PlatformRecorder {
    std::vector<QString> messageBoxes;
    int beeps = 0;
    std::optional<int> endStatus;
    std::vector<int> runtimeErrors;  // error numbers

    void Install() {
        ui::SetPlatformHooks({
            [this](const QString& text) { messageBoxes.push_back(text); },
            [this](int status) { endStatus = status; },
            [this] { ++beeps; },
            [this](const rt::RuntimeError& e) { runtimeErrors.push_back(e.number()); },
        });
    }
    ~PlatformRecorder() { ui::SetPlatformHooks({}); }
};

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.Install();
        auto backend = std::make_unique<RecordingBackend>();
        port = backend.get();
        installed_.emplace(std::move(backend));
        form = std::make_unique<panel::Form1>();
        ui::Invoke([this] { form->Form_Load(); });
    }

    void TearDown() override {
        form.reset();
        installed_.reset();
    }

    // A click as the user makes it, handled at once (use only for handlers that run no loop).
    void Click(int command) { form->Command(command)->click(); }

    // A click posted to the event queue: it is handled by the next pump, inside a running loop.
    void PostClick(int command) {
        QMetaObject::invokeMethod(form->Command(command), "click", Qt::QueuedConnection);
    }

    PlatformRecorder platform;
    RecordingBackend* port = nullptr;
    std::unique_ptr<panel::Form1> form;

  private:
    std::optional<port::ScopedBackend> installed_;
};

}  // namespace testing_support
