// trainer-panel: parses the options, opens the trace, starts the port backend and gives up every
// privilege, and only then starts Qt: creates the main window, runs its Load, shows it centred and
// runs the event loop until the program ends.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/backend_choice.h"
#include "app/board_sharing.h"
#include "app/options.h"
#include "app/port_picker.h"
#include "app/privileges.h"
#include "app/recording.h"
#include "board/board_window.h"
#include "grapher/grapher_host.h"
#include "panel/form1.h"
#include "port/linux/port_doctor.h"
#include "port/port.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/platform.h"
#include "ui/startup_failure.h"

namespace {

// Status 2: the command line was wrong (nothing has started). Status 1: a start that failed.
constexpr int BadOption = 2;
constexpr int StartFailed = 1;

void SayBadOption(const std::string& line) {
    std::fprintf(stderr, "trainer-panel: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    // A trace reader that goes away makes a write fail with EPIPE, which the trace reports; the
    // signal would end the program without a word.
    std::signal(SIGPIPE, SIG_IGN);

    const app::ParsedOptions parsed = app::ParseOptions({argv + 1, argv + argc});
    if (!parsed.error.empty()) {
        SayBadOption(parsed.error);
        return BadOption;
    }
    app::Options options = parsed.options;
    if (options.help) {
        std::fputs(app::Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(app::VersionText().c_str(), stdout);
        return 0;
    }
    if (options.diagnose) {
        const port::Diagnosis diagnosis = port::DiagnosePorts(*port::MakeLinuxIo(), options.ppdev);
        for (const std::string& line : diagnosis.lines) std::puts(line.c_str());
        return diagnosis.canStart ? 0 : 1;
    }
    // Ports only at other addresses (a card): the user picks which serves LPT1.
    if (!app::ChoosePortsIfNeeded(options, argc, argv)) return 1;

    // Started with capabilities or set-uid: the caller's environment names no code for Qt to
    // load, and the program writes only where its user may.
    if (app::StartedPrivileged()) {
        for (const auto& [option, path] : app::FilesToWrite(options)) {
            const std::string refusal = app::RefuseUnlessRealUserMayWrite(option, path);
            if (!refusal.empty()) {
                SayBadOption(refusal);
                return BadOption;
            }
        }
        app::ForgetQtEnvironment();
    }

    // A trace file that cannot be written is a bad option: say so before anything starts.
    std::unique_ptr<port::TraceFile> trace;
    if (options.traceFile) {
        try {
            trace = std::make_unique<port::TraceFile>(*options.traceFile, start);
        } catch (const std::exception& error) {
            SayBadOption(error.what());
            return BadOption;
        }
    }
    std::unique_ptr<port::VcdFile> vcd;
    if (options.vcdFile) {
        try {
            vcd = std::make_unique<port::VcdFile>(*options.vcdFile, start);
        } catch (const std::exception& error) {
            SayBadOption(error.what());
            return BadOption;
        }
    }
    // A start that fails leaves no trace file behind that it created.
    const std::string createdTrace = trace && trace->created() ? trace->path() : "";
    const auto failed = [&createdTrace] {
        if (!createdTrace.empty()) ::unlink(createdTrace.c_str());
        return StartFailed;
    };

    // The backend starts before Qt exists, so that its reason reaches stderr with or without a
    // display; after it the process holds no capability, whatever the backend needed.
    app::PortSetup setup;
    try {
        setup = app::MakePortSetup(options, std::move(trace));
    } catch (const port::StartError& error) {
        std::unique_ptr<QApplication> application;
        int qtArgc = 1;
        if (ui::MissingDisplay().empty()) application = ui::CreateApplication(qtArgc, argv);
        ui::ReportStartupFailure(error.what(), QString::fromStdString(error.Spanish()));
        return failed();
    }
    port::PinRecorder* recorder = app::AddPinRecorder(setup, options, std::move(vcd), start);

    const std::string noDisplay = ui::MissingDisplay();
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "trainer-panel: %s\n", noDisplay.c_str());
        return failed();
    }
    // Every argument has been read above; Qt gets none of them.
    int qtArgc = 1;
    const auto application = ui::CreateApplication(qtArgc, argv);
    ui::InstallAppIcon();
    port::InstallBackend(std::move(setup.backend));

    std::unique_ptr<board::BoardWindow> boardWindow;
    std::unique_ptr<app::BoardSharing> sharing;
    std::unique_ptr<grapher::GrapherHost> grapherHost;
    std::unique_ptr<panel::Form1> form1;
    try {
        // On the simulated board, the board itself gets a window of its own, and other
        // programs of the user reach it through its socket.
        if (setup.sim) {
            boardWindow = std::make_unique<board::BoardWindow>(*setup.sim);
            if (options.adc) boardWindow->UseGenerator(*options.adc);
            if (recorder) boardWindow->AttachTimeline(*recorder);
            sharing = std::make_unique<app::BoardSharing>(*setup.sim, options.traceFile, start,
                                                          std::string(), recorder);
            if (sharing->Server()) boardWindow->ShowOutsidePrograms(*sharing->Server());
        }
        if (!options.boardOnly) {
            grapherHost = std::make_unique<grapher::GrapherHost>();
            form1 = std::make_unique<panel::Form1>();
        }
    } catch (const std::exception& error) {
        ui::ReportStartupFailure(
            std::string("cannot create the windows: ") + error.what(),
            QStringLiteral("No se pueden crear las ventanas: %1").arg(error.what()));
        return failed();
    }
    // --board-only: the board's window alone; its close box ends the program.
    if (options.boardOnly) {
        boardWindow->SetClosesProgram();
        boardWindow->show();
        return QApplication::exec();
    }
    grapherHost->SetSampleInterval(options.sampleMs);
    form1->SetGrapherOpener([&grapherHost] { grapherHost->Show(); });
    ui::Invoke([&form1] { form1->Form_Load(); });
    form1->ShowCentred();
    if (boardWindow) boardWindow->ShowBeside(*form1);
    return QApplication::exec();
}
