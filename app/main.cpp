// trainer-panel: parses the options, starts the port backend and gives up every privilege, and
// only then starts Qt; once the display is there it opens the trace and the VCD, creates the main
// window, runs its Load, shows it centred and runs the event loop until the program ends.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/backend_choice.h"
#include "app/board_sharing.h"
#include "app/end_signals.h"
#include "app/options.h"
#include "app/port_picker.h"
#include "app/privileges.h"
#include "app/recording.h"
#include "board_window/board_window.h"
#include "grapher/grapher_host.h"
#include "panel/form1.h"
#include "port/linux/adapter_backend.h"
#include "port/linux/adapter_doctor.h"
#include "port/linux/adapter_flash.h"
#include "port/linux/port_doctor.h"
#include "port/port.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/language.h"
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
    const std::string badLanguage =
        app::TakeLanguageFromEnvironment(options, std::getenv("TRAINER_LANG"));
    if (!badLanguage.empty()) {
        SayBadOption(badLanguage);
        return BadOption;
    }
    const ui::Language language = *ui::ParseLanguage(options.language);
    if (options.help) {
        std::fputs(app::Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(app::VersionText().c_str(), stdout);
        return 0;
    }
    if (options.diagnose && options.backend == app::BackendKind::Adapter) {
        const port::Diagnosis diagnosis =
            port::DiagnoseAdapter(port::MakeSerialIo(), options.adapterDevice);
        for (const std::string& line : diagnosis.lines) std::puts(line.c_str());
        return diagnosis.canStart ? 0 : 1;
    }
    if (options.diagnose) {
        const port::Diagnosis diagnosis = port::DiagnosePorts(*port::MakeLinuxIo(), options.ppdev);
        for (const std::string& line : diagnosis.lines) std::puts(line.c_str());
        return diagnosis.canStart ? 0 : 1;
    }
    if (!options.flashAdapter.empty()) {
        const bool english = language == ui::Language::English;
        const port::FlashOutcome flashed = port::FlashAdapter(
            options.flashAdapter, port::FindAdapterFirmware({TRAINER_ADAPTER_BUILD_HEX}), english);
        for (const std::string& line : flashed.lines)
            std::fprintf(stderr, "trainer-panel: %s\n", line.c_str());
        if (!flashed.written) return StartFailed;
        try {
            const port::AdapterBackend adapter(port::MakeSerialIo(), options.flashAdapter, english);
            std::printf("%s: %s %d.%d, pin map %s\n", adapter.Device().c_str(),
                        adapter.Version().name.c_str(), adapter.Version().major,
                        adapter.Version().minor, adapter.Version().pinMapName.c_str());
        } catch (const port::StartError& error) {
            std::fprintf(stderr, "trainer-panel: %s\n",
                         english ? error.what() : error.Spanish().c_str());
            return StartFailed;
        }
        return 0;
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

    // No Qt platform plugin that starts: one line and status 1, as for a failed start (no file
    // has been made yet).
    ui::ApplicationSetup qtSetup;

    // The backend starts before Qt exists, so that its reason reaches stderr with or without a
    // display; after it the process holds no capability, whatever the backend needed.
    app::PortSetup setup;
    try {
        setup = app::MakePortSetup(options, nullptr);
    } catch (const port::StartError& error) {
        std::unique_ptr<QApplication> application;
        int qtArgc = 1;
        if (ui::MissingDisplay().empty()) {
            application = ui::CreateApplication(qtArgc, argv, qtSetup);
            ui::InstallLanguage(language);
        }
        // The box in the windows' language: the backend says it in Spanish and in English.
        ui::ReportStartupFailure(
            error.what(), QString::fromStdString(
                              language == ui::Language::English ? error.what() : error.Spanish()));
        return StartFailed;
    }

    const std::string noDisplay = ui::MissingDisplay();
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "trainer-panel: %s\n", noDisplay.c_str());
        return StartFailed;
    }
    // Every argument has been read above; Qt gets none of them.
    int qtArgc = 1;
    const auto application = ui::CreateApplication(qtArgc, argv, qtSetup);
    ui::InstallLanguage(language);
    ui::InstallAppIcon();

    // Only now that the port and the display have started is any file made or replaced. A file
    // that cannot be written is a bad option, and one that this start made is removed again.
    std::shared_ptr<port::TraceFile> trace;
    std::unique_ptr<port::VcdFile> vcd;
    try {
        if (options.traceFile)
            trace = std::make_shared<port::TraceFile>(*options.traceFile, start, options.traceMax);
        if (options.vcdFile)
            vcd = std::make_unique<port::VcdFile>(*options.vcdFile, start, options.vcdMax);
    } catch (const std::exception& error) {
        if (trace && trace->created()) ::unlink(trace->path().c_str());
        SayBadOption(error.what());
        return BadOption;
    }
    const std::string createdTrace = trace && trace->created() ? trace->path() : "";
    const auto failed = [&createdTrace] {
        if (!createdTrace.empty()) ::unlink(createdTrace.c_str());
        return StartFailed;
    };
    if (trace)
        setup.backend = std::make_unique<port::TraceBackend>(std::move(setup.backend), trace);
    port::PinRecorder* recorder = app::AddPinRecorder(setup, options, std::move(vcd), start);
    // A VCD being written gets its last time stamp also when the program is told to end.
    if (recorder && recorder->Vcd()) app::EndOnSignals();
    port::InstallBackend(std::move(setup.backend));

    // The server outlives the board window, which stops the server's calls to it as it goes.
    std::unique_ptr<app::BoardSharing> sharing;
    std::unique_ptr<board::BoardWindow> boardWindow;
    std::unique_ptr<grapher::GrapherHost> grapherHost;
    std::unique_ptr<panel::Form1> form1;
    try {
        // On the simulated board, the board itself gets a window of its own, and other
        // programs of the user reach it through its socket.
        if (setup.sim) {
            boardWindow = std::make_unique<board::BoardWindow>(*setup.sim);
            if (options.adc) boardWindow->UseGenerator(*options.adc);
            if (recorder) boardWindow->AttachTimeline(*recorder);
            sharing =
                std::make_unique<app::BoardSharing>(*setup.sim, trace, std::string(), recorder);
            if (sharing->Server()) boardWindow->ShowOutsidePrograms(*sharing->Server());
        } else if (setup.shared) {
            // The real board on the USB adapter, shared the same way, with no window of its own.
            sharing =
                std::make_unique<app::BoardSharing>(*setup.shared, trace, std::string(), recorder);
        }
        if (!options.boardOnly) {
            grapherHost = std::make_unique<grapher::GrapherHost>();
            form1 = std::make_unique<panel::Form1>();
        }
    } catch (const std::exception& error) {
        ui::ReportStartupFailure(std::string("cannot create the windows: ") + error.what(),
                                 ui::Tr("No se pueden crear las ventanas: %1").arg(error.what()));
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
