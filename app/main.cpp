// trainer-panel: parses the options, starts the port backend and gives up every privilege, and
// only then starts Qt; once the display is there it opens the trace and the VCD, creates the main
// window, runs its Load and shows it centred; once that is painted, it creates the board's window
// and shares the board, and runs the event loop until the program ends.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend_choice.h"
#include "app/board_sharing.h"
#include "app/end_signals.h"
#include "app/options.h"
#include "app/port_picker.h"
#include "app/privileges.h"
#include "app/recording.h"
#include "app/single_instance.h"
#include "board_window/board_window.h"
#include "grapher/grapher_host.h"
#include "panel/form1.h"
#include "port/linux/adapter_backend.h"
#include "port/linux/adapter_doctor.h"
#include "port/linux/adapter_flash.h"
#include "port/linux/port_doctor.h"
#include "port/port.h"
#include "rt/said.h"
#include "ui/app_icon.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/language.h"
#include "ui/platform.h"
#include "ui/startup_failure.h"
#include "ui/window_manager.h"

namespace {

// Status 2: the command line was wrong (nothing has started). Status 1: a start that failed.
constexpr int BadOption = 2;
constexpr int StartFailed = 1;

using Clock = std::chrono::steady_clock;

void SayBadOption(const std::string& line) {
    std::fprintf(stderr, "trainer-panel: %s\n", line.c_str());
}

// The options and the language every line is said in; a status when the program ends here
// (a wrong command line, --help, --version).
std::optional<int> ReadOptions(int argc, char** argv, app::Options& options,
                               ui::Language& language) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Every line is said in the windows' language, known before the options are read.
    const std::string sayIn = app::LanguageToSay(args, std::getenv("TRAINER_LANG"));
    const app::ParsedOptions parsed = app::ParseOptions(args, sayIn);
    if (!parsed.error.empty()) {
        SayBadOption(parsed.error);
        return BadOption;
    }
    options = parsed.options;
    const std::string badLanguage =
        app::TakeLanguageFromEnvironment(options, std::getenv("TRAINER_LANG"), sayIn);
    if (!badLanguage.empty()) {
        SayBadOption(badLanguage);
        return BadOption;
    }
    language = *ui::ParseLanguage(options.language);
    rt::SetSpanishLines(language == ui::Language::Spanish);
    if (options.help) {
        std::fputs(app::Usage(options.language).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(app::VersionText().c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}

// --flash-adapter: the firmware written, and the adapter's answer after it.
int FlashAdapter(const app::Options& options, ui::Language language) {
    const bool english = language == ui::Language::English;
    const port::FlashOutcome flashed = port::FlashAdapter(
        options.flashAdapter, port::FindAdapterFirmware({TRAINER_ADAPTER_BUILD_HEX}), english);
    for (const std::string& line : flashed.lines)
        std::fprintf(stderr, "trainer-panel: %s\n", line.c_str());
    if (!flashed.written) return StartFailed;
    try {
        const port::AdapterBackend adapter(port::MakeSerialIo(), options.flashAdapter, english);
        std::printf(english ? "%s: %s %d.%d, pin map %s\n" : "%s: %s %d.%d, mapa de pines %s\n",
                    adapter.Device().c_str(), adapter.Version().name.c_str(),
                    adapter.Version().major, adapter.Version().minor,
                    adapter.Version().pinMapName.c_str());
    } catch (const port::StartError& error) {
        std::fprintf(stderr, "trainer-panel: %s\n",
                     english ? error.what() : error.Spanish().c_str());
        return StartFailed;
    }
    return 0;
}

// --diagnose and --flash-adapter, which do their one job in place of the panel: their status,
// or none for a panel's start.
std::optional<int> RunOneJob(const app::Options& options, ui::Language language) {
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
    if (!options.flashAdapter.empty()) return FlashAdapter(options, language);
    return std::nullopt;
}

// A panel already open on this display has come to the front: this start ends.
int BroughtToFront(ui::Language language) {
    std::fprintf(stderr, "%s\n", app::BroughtToFrontLine(language).c_str());
    return 0;
}

// Started with capabilities or set-uid: the caller's environment names no code for Qt to load,
// and the program writes only where its user may.
std::optional<int> RefuseWhatThePrivilegedMayNot(const app::Options& options) {
    if (!app::StartedPrivileged()) return std::nullopt;
    for (const auto& [option, path] : app::FilesToWrite(options)) {
        const std::string refusal = app::RefuseUnlessRealUserMayWrite(option, path);
        if (!refusal.empty()) {
            SayBadOption(refusal);
            return BadOption;
        }
    }
    app::ForgetQtEnvironment();
    return std::nullopt;
}

// The backend starts before Qt exists, so that its reason reaches stderr with or without a
// display; after it the process holds no capability, whatever the backend needed.
std::optional<int> StartPorts(const app::Options& options, char** argv,
                              const ui::ApplicationSetup& qtSetup, ui::Language language,
                              app::PortSetup& setup) {
    try {
        setup = app::MakePortSetup(options, nullptr);
    } catch (const port::StartError& error) {
        std::unique_ptr<QApplication> application;
        int qtArgc = 1;
        if (ui::MissingDisplay().empty()) {
            application = ui::CreateApplication(qtArgc, argv, qtSetup);
            ui::InstallLanguage(language);
        }
        // The line and the box in the windows' language: the backend says it in both.
        const std::string said = language == ui::Language::English ? error.what() : error.Spanish();
        ui::ReportStartupFailure(said, QString::fromStdString(said));
        return StartFailed;
    }
    return std::nullopt;
}

std::optional<int> NeedDisplay() {
    const std::string noDisplay = ui::MissingDisplay();
    if (noDisplay.empty()) return std::nullopt;
    std::fprintf(stderr, "trainer-panel: %s\n", noDisplay.c_str());
    return StartFailed;
}

// Two starts at once: the one that takes the display's lock goes on; the other waits for it to
// listen (its windows may take a while) and ends as a start that finds a panel open. Where no
// lock can be had (a folder that is not the user's own) the panel runs on its own.
std::optional<int> TakeTheDisplay(const std::string& instancePath, ui::Language language,
                                  std::unique_ptr<app::SingleInstance>& instance) {
    if (instancePath.empty()) return std::nullopt;
    instance = std::make_unique<app::SingleInstance>(instancePath);
    if (instance->Take() == app::SingleInstance::Claim::Running) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            if (app::AskToComeToFront(instancePath, 1000)) return BroughtToFront(language);
            ::usleep(50 * 1000);
        }
        instance.reset();  // the other panel never answered: this one runs on its own
    }
    return std::nullopt;
}

// Only once the port and the display have started is any file made or replaced. A file that
// cannot be written is a bad option, and one that this start made is removed again.
std::optional<int> OpenRecordings(const app::Options& options, Clock::time_point start,
                                  std::shared_ptr<port::TraceFile>& trace,
                                  std::unique_ptr<port::VcdFile>& vcd) {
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
    return std::nullopt;
}

// PortOut and PortIn reach the backend through the trace and the pin recorder, if asked for;
// the recorder, if there is one.
port::PinRecorder* InstallPorts(app::PortSetup& setup, const app::Options& options,
                                const std::shared_ptr<port::TraceFile>& trace,
                                std::unique_ptr<port::VcdFile> vcd, Clock::time_point start) {
    if (trace)
        setup.backend = std::make_unique<port::TraceBackend>(std::move(setup.backend), trace);
    port::PinRecorder* recorder = app::AddPinRecorder(setup, options, std::move(vcd), start);
    // Told to end, the panel ends as "Salir" does: a VCD being written gets its last time
    // stamp, and the sockets go.
    app::EndOnSignals();
    port::InstallBackend(std::move(setup.backend));
    return recorder;
}

// The program's windows, and the server that outlives the board window (which stops the
// server's calls to it as it goes): the members end in the reverse order.
struct Windows {
    std::unique_ptr<app::BoardSharing> sharing;
    std::unique_ptr<board::BoardWindow> boardWindow;
    std::unique_ptr<grapher::GrapherHost> grapherHost;
    std::unique_ptr<panel::Form1> form1;
};

// False, once said in a line and a box, when a window cannot be made.
bool MakeWindow(ui::Language language, const std::function<void()>& make) {
    try {
        make();
    } catch (const std::exception& error) {
        const QString said = ui::Tr("No se pueden crear las ventanas: %1").arg(error.what());
        ui::ReportStartupFailure(language == ui::Language::English
                                     ? std::string("cannot create the windows: ") + error.what()
                                     : said.toStdString(),
                                 said);
        return false;
    }
    return true;
}

// On the simulated board, the board itself gets a window of its own, and other programs of the
// user reach it through its socket; the real board on the USB adapter is shared the same way,
// with no window of its own.
void MakeBoardWindow(const app::PortSetup& setup, const app::Options& options,
                     const std::shared_ptr<port::TraceFile>& trace, port::PinRecorder* recorder,
                     Windows& w) {
    if (setup.sim) {
        w.boardWindow = std::make_unique<board::BoardWindow>(*setup.sim);
        if (options.adc) w.boardWindow->UseGenerator(*options.adc);
        if (recorder) w.boardWindow->AttachTimeline(*recorder);
        w.sharing = std::make_unique<app::BoardSharing>(*setup.sim, trace, std::string(), recorder);
        if (w.sharing->Server()) w.boardWindow->ShowOutsidePrograms(*w.sharing->Server());
    } else if (setup.shared) {
        w.sharing =
            std::make_unique<app::BoardSharing>(*setup.shared, trace, std::string(), recorder);
    }
}

// --board-only: the board's window alone; its close box ends the program.
int RunBoardOnly(Windows& w, app::SingleInstance* instance) {
    w.boardWindow->SetClosesProgram();
    if (instance) instance->Serve([b = w.boardWindow.get()] { ui::BringToFront(b); });
    w.boardWindow->show();
    return QApplication::exec();
}

// The main window: its Load, shown centred, and on a desktop where windows are placed, the
// events pumped until it is on the screen, painted.
void ShowMainWindow(Windows& w, const app::Options& options) {
    w.grapherHost->SetSampleInterval(options.sampleMs);
    // The grapher never opens over the frame "Lectura" of the main window, with "Graficador"
    // and "Salir".
    w.grapherHost->SetKeepClear([&form1 = w.form1] {
        const QWidget* lectura = form1->Frame(8);
        return QList<QRect>{QRect(lectura->mapToGlobal(QPoint(0, 0)), lectura->size())};
    });
    w.form1->SetGrapherOpener([&grapherHost = w.grapherHost] { grapherHost->Show(); });
    ui::Invoke([&form1 = w.form1] { form1->Form_Load(); });
    w.form1->ShowCentred();
    if (ui::CanPlaceWindows()) ui::WaitUntilOnScreen(w.form1.get(), std::chrono::seconds(2));
}

// The board window beside the main window, where the window manager has put that; then the
// event loop.
int RunPanel(Windows& w, app::SingleInstance* instance) {
    if (w.boardWindow) w.boardWindow->ShowBeside(*w.form1);
    if (instance) instance->Serve([f = w.form1.get()] { ui::BringToFront(f); });
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = Clock::now();
    // A trace reader that goes away makes a write fail with EPIPE, which the trace reports; the
    // signal would end the program without a word.
    std::signal(SIGPIPE, SIG_IGN);

    app::Options options;
    ui::Language language{};
    if (const auto status = ReadOptions(argc, argv, options, language)) return *status;
    if (const auto status = RunOneJob(options, language)) return *status;

    // One panel per user and display: a panel already open there comes to the front, and this
    // start ends before it touches a port or a file.
    const std::string instancePath = options.newInstance ? "" : app::InstanceSocketPath();
    if (!instancePath.empty() && app::AskToComeToFront(instancePath, 5000))
        return BroughtToFront(language);
    // Ports only at other addresses (a card): the user picks which serves LPT1.
    if (!app::ChoosePortsIfNeeded(options, argc, argv)) return 1;
    if (const auto status = RefuseWhatThePrivilegedMayNot(options)) return *status;

    // No Qt platform plugin that starts: one line and status 1, as for a failed start (no file
    // has been made yet).
    ui::ApplicationSetup qtSetup;
    app::PortSetup setup;
    if (const auto status = StartPorts(options, argv, qtSetup, language, setup)) return *status;
    if (const auto status = NeedDisplay()) return *status;
    std::unique_ptr<app::SingleInstance> instance;
    if (const auto status = TakeTheDisplay(instancePath, language, instance)) return *status;
    // Every argument has been read above; Qt gets none of them.
    int qtArgc = 1;
    const auto application = ui::CreateApplication(qtArgc, argv, qtSetup);
    ui::InstallLanguage(language);

    std::shared_ptr<port::TraceFile> trace;
    std::unique_ptr<port::VcdFile> vcd;
    if (const auto status = OpenRecordings(options, start, trace, vcd)) return *status;
    const std::string createdTrace = trace && trace->created() ? trace->path() : "";
    port::PinRecorder* recorder = InstallPorts(setup, options, trace, std::move(vcd), start);
    const auto failed = [&createdTrace] {
        if (!createdTrace.empty()) ::unlink(createdTrace.c_str());
        return StartFailed;
    };

    Windows windows;
    const auto makeBoardWindow = [&] {
        return MakeWindow(language,
                          [&] { MakeBoardWindow(setup, options, trace, recorder, windows); });
    };
    if (options.boardOnly) {
        ui::InstallAppIcon();
        if (!makeBoardWindow()) return failed();
        return RunBoardOnly(windows, instance.get());
    }
    if (!MakeWindow(language, [&windows] {
            windows.grapherHost = std::make_unique<grapher::GrapherHost>();
            windows.form1 = std::make_unique<panel::Form1>();
        }))
        return failed();
    ShowMainWindow(windows, options);
    // What the main window's first paint does not need comes after it: the program's icon (its
    // images read), which Qt gives every window as it is set, the board's window, shown only
    // now, and the board's socket, which outside programs then find.
    ui::InstallAppIcon();
    if (!makeBoardWindow()) return failed();
    return RunPanel(windows, instance.get());
}
