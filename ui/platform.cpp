#include "ui/platform.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "rt/said.h"
#include "ui/frame_clock.h"
#include "ui/language.h"
#include "ui/look.h"

namespace ui {
namespace {

PlatformHooks& Hooks() {
    static PlatformHooks hooks;
    return hooks;
}

}  // namespace

void SetPlatformHooks(PlatformHooks hooks) {
    Hooks() = std::move(hooks);
}

void PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PaintPending() {
    FrameClock* clock = FrameClock::Running();
    if (clock && clock->holding()) clock->EndFrame();
}

void Beep() {
    if (Hooks().beep) {
        Hooks().beep();
        return;
    }
    QApplication::beep();
}

void MessageBox(const QString& text, QWidget* over) {
    if (Hooks().messageBox) {
        Hooks().messageBox(text);
        return;
    }
    // The active window may be another than the one asked about by now (a file dialog that
    // closed hands the focus back as the window manager sees fit).
    QWidget* owner = over ? over->window() : QApplication::activeWindow();
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(AppTitle), text, QMessageBox::Ok,
                    owner);
    ApplyLook(&box);
    box.exec();
}

void EndProgram(int status) {
    if (Hooks().endProgram) {
        Hooks().endProgram(status);
        return;
    }
    // Loops may be running nested in handlers below us; quit() would not end them. The trace
    // is written unbuffered; quick_exit runs no destructors, only the at_quick_exit handlers of
    // what still owes the disk something (the VCD recording), so ending here loses nothing.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}

// The descriptions of the run-time errors (rt/), for the translation.
[[maybe_unused]] constexpr const char* RuntimeErrorTexts[] = {
    QT_TRANSLATE_NOOP("ui", "Desbordamiento"),
};

void ReportRuntimeError(const rt::RuntimeError& error) {
    if (Hooks().runtimeError) {
        Hooks().runtimeError(error);
        return;
    }
    const QString text = ui::Tr("Se ha producido el error '%1' en tiempo de ejecución:\n\n%2")
                             .arg(error.number())
                             .arg(Tr(error.what()));
    std::fprintf(stderr, "trainer-panel: %s %d: %s\n",
                 rt::Said("run-time error", "error en tiempo de ejecución").c_str(), error.number(),
                 Tr(error.what()).toStdString().c_str());
    MessageBox(text);
    EndProgram(1);
}

namespace {
bool readerOnly = false;
}  // namespace

ReaderOnly::ReaderOnly() : was_(std::exchange(readerOnly, true)) {}
ReaderOnly::~ReaderOnly() {
    readerOnly = was_;
}
bool ReaderOnly::Now() {
    return readerOnly;
}

void Invoke(const std::function<void()>& handler) {
    if (readerOnly && qApp) {
        QMetaObject::invokeMethod(
            qApp, [handler] { Invoke(handler); }, Qt::QueuedConnection);
        return;
    }
    try {
        handler();
    } catch (const rt::RuntimeError& error) {
        ReportRuntimeError(error);
    } catch (const std::exception& error) {
        ReportRuntimeError(rt::RuntimeError(51, error.what()));  // 51: internal error
    }
}

void AsUserAction(QObject* context, std::function<void()> handler) {
    if (readerOnly) {
        QMetaObject::invokeMethod(
            context, [context, h = std::move(handler)] { AsUserAction(context, h); },
            Qt::QueuedConnection);
        return;
    }
    handler();
}

void OnClick(QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [h = std::move(handler)] { Invoke(h); });
}

}  // namespace ui
