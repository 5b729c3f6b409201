// Stepper motor drive: "Control de Motores STEP" and the step-time scroll bar.
//
// Each motor button runs a motor loop: it energises one coil at a time (wave drive), writing the
// coil's byte as the whole data register, holds it for one step and moves to the next coil in
// its direction until MotorRun is cleared. There are no exit steps: the last coil stays on.

#include <algorithm>
#include <chrono>
#include <thread>

#include "panel/form1.h"
#include "panel/loop_level.h"
#include "port/port.h"
#include "ui/accessibility.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace panel {
namespace {

// The four motor buttons differ only in these.
struct MotorButton {
    const char* activity;             // the text of ActivityPanel
    std::int16_t PanelState::*phase;  // the coil to energise next, also its line and indicator
    int advance;                      // +1 right, -1 left
    std::int16_t wrapAt;              // when the advanced phase equals this...
    std::int16_t wrapTo;              // ...it becomes this
};

constexpr MotorButton Motor1Right{QT_TRANSLATE_NOOP("ui", "M. Step Der &378"),
                                  &PanelState::Motor1Phase, +1, 4, 0};
constexpr MotorButton Motor1Left{QT_TRANSLATE_NOOP("ui", "M. Step IZQ &378"),
                                 &PanelState::Motor1Phase, -1, -1, 3};
constexpr MotorButton Motor2Right{QT_TRANSLATE_NOOP("ui", "M. Step Der &378"),
                                  &PanelState::Motor2Phase, +1, 8, 4};
constexpr MotorButton Motor2Left{QT_TRANSLATE_NOOP("ui", "M. Step Izq &378"),
                                 &PanelState::Motor2Phase, -1, 3, 7};

// One count of StepDelay lasts this long, so a step holds for 30 ms at the top of the bar
// (200 x 1500 counts) and 150 ms at the bottom.
constexpr std::chrono::nanoseconds StepCountTime{100};

// The busy-wait of a step, as time: the thread sleeps, so no event is handled until it is up.
// The lit indicator, whose repaint may be waiting for the screen's next frame, is painted
// first: nothing could paint it during the wait, and it is what the step shows. A screen
// reader's requests alone are answered during the wait, at its start and every 2 ms, so that
// it is not kept waiting a whole step; they run no handler: a press or a value set that comes
// then is handled after the wait, as a click of the mouse is.
void StepWait(std::int32_t counts) {
    if (counts < 1) return;
    ui::PaintPending();
    const auto end = std::chrono::steady_clock::now() + counts * StepCountTime;
    constexpr std::chrono::milliseconds ReaderSlice{2};
    auto now = std::chrono::steady_clock::now();
    do {
        ui::ServeScreenReader();
        std::this_thread::sleep_until(std::min(end, now + ReaderSlice));
        now = std::chrono::steady_clock::now();
    } while (now < end);
}

// The coil byte of a phase: 2 to the power of the phase, the bit of its data line.
port::Byte CoilByte(std::int16_t phase) {
    return rt::Narrow<port::Byte>(1LL << phase);
}

std::int32_t StepDelayOf(int barValue) {
    return rt::Narrow<std::int32_t>(barValue * 1500LL);
}

void RunMotor(Form1& form, const MotorButton& motor) {
    const LoopLevel level;
    if (!level) return;
    PanelState& s = form.State;
    std::int16_t& phase = s.*motor.phase;
    auto indicator = [&form, &phase] { return form.Shape1.at(static_cast<std::size_t>(phase)); };

    form.SetActivityPanel(ui::Tr(motor.activity));
    s.MotorRun = False;
    s.ReadRun = False;
    s.ThermoRun = False;
    s.MotorRun = True;
    // Every step reads the phase afresh: a run nested in one of the pumps may have moved it.
    while (s.MotorRun != False) {
        port::PortOut(port::DataRegister(s.PortBase), CoilByte(phase));
        indicator()->setBackColor(ui::LitColor);
        ui::PumpEvents();
        StepWait(s.StepDelay);
        indicator()->setBackColor(ui::UnlitColor);
        ui::PumpEvents();
        phase = rt::CheckedAdd<std::int16_t>(phase, motor.advance);
        if (phase == motor.wrapAt) phase = motor.wrapTo;
    }
}

}  // namespace

void Form1::Command17_Click() {
    RunMotor(*this, Motor1Right);
}
void Form1::Command19_Click() {
    RunMotor(*this, Motor1Left);
}
void Form1::Command20_Click() {
    RunMotor(*this, Motor2Right);
}
void Form1::Command21_Click() {
    RunMotor(*this, Motor2Left);
}

// Change and Scroll set the same step time: the bar's value (200-1000) times 1500, in 32 bits.
// It takes effect at the next step's wait. While the thumb is dragged the bar's value is where
// the thumb is; Qt reports the drag before it moves value(), so Scroll reads the thumb itself.
void Form1::VScroll1_Change() {
    State.StepDelay = StepDelayOf(VScroll1->value());
}
void Form1::VScroll1_Scroll() {
    State.StepDelay = StepDelayOf(VScroll1->sliderPosition());
}

}  // namespace panel
