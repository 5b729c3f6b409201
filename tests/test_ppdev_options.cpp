// The options that choose a real port, and the start-up of its backend.

#include <gtest/gtest.h>

#include "app/backend_choice.h"
#include "app/options.h"
#include "sim_board/sim_board.h"
#include "tests/support/fake_linux_io.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

TEST(RealPortOptions, BackendsAndMappingsByHandAreTaken) {
    // Backend choice alone is a complete command line; the direct backend needs no mapping.
    EXPECT_EQ(app::ParseOptions({"--port=direct"}).options.backend, app::BackendKind::Direct);
    const app::ParsedOptions p = app::ParseOptions(
        {"--port=ppdev", "--ppdev=LPT1:/dev/parport1", "--ppdev=LPT3:/dev/parport0"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.backend, app::BackendKind::Ppdev);
    // Stops before the indexing below if a mapping was lost. The list keeps the order of the
    // command line, and each entry keeps the LPT number it was given.
    ASSERT_EQ(p.options.ppdev.size(), 2u);
    EXPECT_EQ(p.options.ppdev[0].lpt, 1);
    EXPECT_EQ(p.options.ppdev[0].device, "/dev/parport1");
    EXPECT_EQ(p.options.ppdev[1].lpt, 3);
    // A mapping may come before the backend it belongs to, so whether --ppdev fits the backend can
    // be judged only after all the arguments are read.
    EXPECT_TRUE(app::ParseOptions({"--ppdev=LPT2:/dev/parport1", "--port=ppdev"}).error.empty());
}

TEST(RealPortOptions, BadMappingsGiveOneClearLine) {
    const std::string form = ": --ppdev takes LPTn:DEVICE, e.g. --ppdev=LPT1:/dev/parport1";
    const std::string addPort = "--ppdev maps a port of the ppdev backend: add --port=ppdev";
    // The rows cover a number beyond LPT3, an empty device, a missing LPT part and lower-case
    // letters. Then come repeats: either half of a mapping may occur only once, and the message
    // names the later argument. A well-formed mapping is still refused without --port=ppdev, with
    // no backend given or with another one.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--port=ppdev", "--ppdev=LPT4:/dev/parport0"},
         "bad value in --ppdev=LPT4:/dev/parport0" + form},
        {{"--port=ppdev", "--ppdev=LPT1:"}, "bad value in --ppdev=LPT1:" + form},
        {{"--port=ppdev", "--ppdev=/dev/parport0"}, "bad value in --ppdev=/dev/parport0" + form},
        {{"--port=ppdev", "--ppdev=lpt1:/dev/parport0"},
         "bad value in --ppdev=lpt1:/dev/parport0" + form},
        {{"--port=ppdev", "--ppdev=LPT1:/dev/parport0", "--ppdev=LPT1:/dev/parport1"},
         "--ppdev=LPT1:/dev/parport1 maps LPT1 or /dev/parport1 a second time"},
        {{"--port=ppdev", "--ppdev=LPT1:/dev/parport0", "--ppdev=LPT2:/dev/parport0"},
         "--ppdev=LPT2:/dev/parport0 maps LPT2 or /dev/parport0 a second time"},
        {{"--ppdev=LPT1:/dev/parport0"}, addPort},
        {{"--port=direct", "--ppdev=LPT1:/dev/parport0"}, addPort},
        {{"--port=ppdevs"},
         "unknown port backend 'ppdevs' in --port=ppdevs (use --port=sim, --port=ppdev or "
         "--port=direct)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::ParseOptions(c.args).error, c.error) << c.args.back();
}

TEST(RealPortOptions, ABackendThatCannotStartIsAStartErrorNamingTheFix) {
    const struct {
        app::BackendKind backend;
        const char* text;
    } cases[] = {
        {app::BackendKind::Ppdev, "sudo modprobe parport_pc irq=none && sudo modprobe ppdev"},
        {app::BackendKind::Direct, "CAP_SYS_RAWIO"}};
    for (const auto& c : cases) {
        auto kernel = std::make_shared<FakeKernel>();
        kernel->parportLoaded = false;
        kernel->iopermError = EPERM;
        app::Options options;
        options.backend = c.backend;
        try {
            app::MakePortSetup(options, nullptr, std::make_unique<FakeLinuxIo>(kernel));
            ADD_FAILURE() << app::BackendName(c.backend) << " started";
        } catch (const port::StartError& error) {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
        }
    }
}

TEST(RealPortOptions, TheChosenBackendReachesTheDevice) {
    // The test keeps its own share of the kernel, because the FakeLinuxIo built on it is handed
    // over to the setup and the register is inspected afterwards.
    auto kernel = std::make_shared<FakeKernel>();
    kernel->Add("parport1", 0xD010);
    const app::ParsedOptions p = app::ParseOptions({"--port=ppdev", "--ppdev=LPT1:/dev/parport1"});
    app::PortSetup setup =
        app::MakePortSetup(p.options, nullptr, std::make_unique<FakeLinuxIo>(kernel));
    EXPECT_EQ(setup.sim, nullptr);
    // The program writes to 888 while parport1 sits at 0xD010, so the byte arrives only if the
    // backend translates LPT1's address through the mapping. No simulated board is made for a real
    // port.
    setup.backend->Out(888, 0x42);
    EXPECT_EQ(kernel->Port("parport1").data, 0x42);
}
