// trainer-panel: parses the options, starts the port backend, creates the main window, runs its
// Load, shows it centred and runs the event loop until the program ends.

#include <QApplication>
#include <chrono>
#include <cstdio>

#include "app/backend_choice.h"
#include "app/options.h"
#include "app/port_picker.h"
#include "board/board_window.h"
#include "grapher/grapher_host.h"
#include "panel/form1.h"
#include "port/linux/port_doctor.h"
#include "port/port.h"
#include "ui/fonts.h"
#include "ui/platform.h"

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const app::ParsedOptions parsed = app::ParseOptions({argv + 1, argv + argc});
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "trainer-panel: %s\n", parsed.error.c_str());
        return 2;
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

    // A trace file that cannot be written is a bad option: say so before any window exists.
    std::unique_ptr<port::TraceFile> trace;
    if (options.traceFile) {
        try {
            trace = std::make_unique<port::TraceFile>(*options.traceFile, start);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "trainer-panel: %s\n", error.what());
            return 2;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ui::AppTitle));
    ui::InstallFonts();

    // A backend that cannot start ends the program before the main window is shown.
    app::PortSetup setup;
    try {
        setup = app::MakePortSetup(options, std::move(trace));
    } catch (const port::StartError& error) {
        std::fprintf(stderr, "trainer-panel: %s\n", error.what());
        ui::MessageBox(QString::fromUtf8(error.what()));
        return 1;
    }
    port::InstallBackend(std::move(setup.backend));

    // On the simulated board, the board itself gets a window of its own.
    std::unique_ptr<board::BoardWindow> boardWindow;
    if (setup.sim) {
        boardWindow = std::make_unique<board::BoardWindow>(*setup.sim);
        if (options.adc) boardWindow->UseGenerator(*options.adc);
    }

    grapher::GrapherHost grapherHost;
    panel::Form1 form1;
    form1.SetGrapherOpener([&grapherHost] { grapherHost.Show(); });
    ui::Invoke([&form1] { form1.Form_Load(); });
    form1.ShowCentred();
    if (boardWindow) boardWindow->ShowBeside(form1);
    return QApplication::exec();
}
