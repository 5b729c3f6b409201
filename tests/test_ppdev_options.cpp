// The options that choose a real port, and the start-up of its backend.

#include <gtest/gtest.h>

#include "app/backend_choice.h"
#include "app/options.h"
#include "sim/sim_board.h"
#include "tests/support/fake_linux_io.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

TEST(RealPortOptions, BackendsAndMappingsByHandAreTaken) {
    EXPECT_EQ(app::ParseOptions({"--port=direct"}).options.backend, app::BackendKind::Direct);
    const app::ParsedOptions p = app::ParseOptions(
        {"--port=ppdev", "--ppdev=LPT1:/dev/parport1", "--ppdev=LPT3:/dev/parport0"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.backend, app::BackendKind::Ppdev);
    ASSERT_EQ(p.options.ppdev.size(), 2u);
    EXPECT_EQ(p.options.ppdev[0].lpt, 1);
    EXPECT_EQ(p.options.ppdev[0].device, "/dev/parport1");
    EXPECT_EQ(p.options.ppdev[1].lpt, 3);
    EXPECT_TRUE(app::ParseOptions({"--ppdev=LPT2:/dev/parport1", "--port=ppdev"}).error.empty());
}

TEST(RealPortOptions, BadMappingsGiveOneClearLine) {
    const std::vector<std::vector<std::string>> bad{
        {"--port=ppdev", "--ppdev=LPT4:/dev/parport0"},
        {"--port=ppdev", "--ppdev=LPT1:"},
        {"--port=ppdev", "--ppdev=/dev/parport0"},
        {"--port=ppdev", "--ppdev=lpt1:/dev/parport0"},
        {"--port=ppdev", "--ppdev=LPT1:/dev/parport0", "--ppdev=LPT1:/dev/parport1"},
        {"--port=ppdev", "--ppdev=LPT1:/dev/parport0", "--ppdev=LPT2:/dev/parport0"},
        {"--ppdev=LPT1:/dev/parport0"},
        {"--port=direct", "--ppdev=LPT1:/dev/parport0"},
        {"--port=ppdevs"}};
    for (const auto& args : bad) {
        const app::ParsedOptions p = app::ParseOptions(args);
        EXPECT_FALSE(p.error.empty()) << args.back();
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << args.back();
    }
}

TEST(RealPortOptions, ABackendThatCannotStartIsAStartErrorNamingTheFix) {
    const struct {
        app::BackendKind backend;
        const char* text;
    } cases[] = {{app::BackendKind::Ppdev, "sudo modprobe parport_pc ppdev"},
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
    auto kernel = std::make_shared<FakeKernel>();
    kernel->Add("parport1", 0xD010);
    const app::ParsedOptions p = app::ParseOptions({"--port=ppdev", "--ppdev=LPT1:/dev/parport1"});
    app::PortSetup setup =
        app::MakePortSetup(p.options, nullptr, std::make_unique<FakeLinuxIo>(kernel));
    EXPECT_EQ(setup.sim, nullptr);
    setup.backend->Out(888, 0x42);
    EXPECT_EQ(kernel->Port("parport1").data, 0x42);
}
