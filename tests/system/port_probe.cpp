// port_probe: starts the port backend that trainer-panel's options name, as trainer-panel does,
// and makes a fixed sequence of the panel's port accesses on LPT1, so that a test can watch the
// register traffic it causes. Built static to run in a bare guest system.
//
//   port_probe DATA [OPTION]...   the sequence, with DATA (0-255) as the data load
//   port_probe hold [OPTION]...   start the backend and keep the ports until killed
//
// Prints the two reads of LPT1's data register; a backend that cannot start prints its message
// as trainer-panel does and ends with status 1; a run-time error ends with status 3.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/backend_choice.h"
#include "app/options.h"
#include "port/port.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: port_probe DATA|hold [OPTION]...\n", stderr);
        return 2;
    }
    const std::string what = argv[1];
    const app::ParsedOptions parsed = app::ParseOptions({argv + 2, argv + argc});
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "trainer-panel: %s\n", parsed.error.c_str());
        return 2;
    }
    try {
        port::InstallBackend(app::MakePortSetup(parsed.options, nullptr).backend);
    } catch (const port::StartError& error) {
        std::fprintf(stderr, "trainer-panel: %s\n", error.what());
        return 1;
    }
    if (what == "hold") {
        std::puts("holding");
        std::fflush(stdout);
        pause();
        return 0;
    }

    using namespace port;
    const Address base = LPT1Base;
    try {
        PortOut(ControlRegister(base), ControlIdle);  // the main window's Load
        PortOut(DataRegister(base), 0);
        PortOut(DataRegister(base), static_cast<Byte>(std::atoi(what.c_str())));  // a data load
        PortOut(ControlRegister(base), ControlReadMode);  // the input monitor
        std::printf("input-mode read %d\n", PortIn(DataRegister(base)));
        PortOut(ControlRegister(base), ControlIdle);
        PortOut(ControlRegister(base), ControlByte(15));  // all four control lines on
        std::printf("output-mode read %d\n", PortIn(DataRegister(base)));
        PortOut(ControlRegister(base), ControlByte(4));  // C2 alone
        PortOut(ControlRegister(base), ControlIdle);
        PortOut(DataRegister(LPT2Base), 1);  // LPT2 has no port behind it
        std::printf("LPT2 read %d\n", PortIn(DataRegister(LPT2Base)));
        PortOut(ControlRegister(LPT2Base), ControlIdle);
    } catch (const rt::RuntimeError& error) {
        std::fprintf(stderr, "trainer-panel: run-time error %d: %s\n", error.number(),
                     error.what());
        return 3;
    }
    return 0;
}
