// Tick counter: "Temporizador". "Inicio" starts, pauses and resumes the count; every tick of
// Timer1 holds D0 high and shows the count in Label16 until its text equals the target typed in
// Text1. Apart from TickCount, the counter's state lives in its controls and is read back from
// them: Timer1 on or off, Text1's text and enabled state, and the captions of Label16 and Label20.

#include "panel/form1.h"
#include "port/port.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace panel {
namespace {

// The finish sounds 100 passes of three beeps, with no event handled in between.
constexpr int FinishBeepPasses = 100;
constexpr int BeepsPerPass = 3;

// A count showing this caption has run past every target that can be typed (3 characters).
const QString GuardCaption = QStringLiteral("1000");

}  // namespace

void Form1::Command25_Click() {
    State.MotorRun = False;
    State.ReadRun = False;
    State.ThermoRun = False;
    // The data lines are outputs again, whatever the input monitor or the thermometer left.
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlIdle);
    if (Text1->text().isEmpty()) {
        ui::MessageBox(ui::Tr("Contador en cero introduce un Valor "));
        return;
    }
    Text1->setEnabled(false);
    if (Timer1->isActive()) {
        Label(20)->setCaption(ui::Tr("PAUSA"));  // as written in Spanish; English translates it
        Timer1->stop();
        port::PortOut(port::DataRegister(State.PortBase), 0);
    } else {
        // Nothing is written here; the first tick writes 1.
        Label(20)->setCaption(QStringLiteral("RUN"));
        Timer1->start();
    }
}

// A tick runs to its end without pumping events, the 300 beeps of a finish included.
void Form1::Timer1_Timer() {
    // The guard stops the timer but lets this tick count on, so it ends showing "1001".
    if (Label(16)->caption() == GuardCaption) {
        Timer1->stop();
        Text1->setText(QStringLiteral("1"));
    }
    State.TickCount = rt::CheckedAdd(State.TickCount, 1);  // past 2,147,483,647 traps
    port::PortOut(port::DataRegister(State.PortBase), 1);  // the whole byte: D0 high
    Label(16)->setCaption(QString::number(State.TickCount));
    // Compared as texts, character by character: "05" or " 5" never equals "5".
    if (Text1->text() != Label(16)->caption()) return;

    port::PortOut(port::DataRegister(State.PortBase), 0);
    Timer1->stop();
    State.TickCount = 0;
    Text1->setEnabled(true);
    Label(20)->setCaption(ui::Tr("Conteo finalizado"));
    for (int pass = 0; pass < FinishBeepPasses; ++pass) {
        for (int beep = 0; beep < BeepsPerPass; ++beep) ui::Beep();
    }
}

}  // namespace panel
