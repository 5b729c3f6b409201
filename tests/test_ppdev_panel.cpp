// The control bytes the panel really writes, through the ppdev backend: the handlers never set
// bits 4, 6 or 7, and each byte reaches the register as it is.

#include <algorithm>

#include "panel/data_lines.h"
#include "port/linux/ppdev_backend.h"
#include "tests/support/fake_linux_io.h"
#include "tests/support/loop_fixture.h"

using testing_support::LoopTest;

// Clicks the panel's handlers through the loop fixture, collects the control bytes that its port
// logged, then replays them one by one into a ppdev backend over a fake kernel, comparing the fake
// port's control value after each.
class PpdevPanel : public LoopTest {};

TEST_F(PpdevPanel, EveryControlByteOfTheHandlersReachesTheRegisterAsItIs) {
    for (int latch = 0; latch < 16; ++latch) {
        for (int line = 0; line < 4; ++line)
            Click((latch >> line) & 1 ? panel::ControlLines[line].onButton
                                      : panel::ControlLines[line].offButton);
    }
    ClickAtRead(1, panel::cmd::ReadStop);
    Run(panel::cmd::ReadStart);
    ClickAtRead(1, panel::cmd::ThermometerStop);
    Run(panel::cmd::ThermometerOn);
    Click(panel::cmd::TickStart);

    std::vector<int> bytes;
    for (const auto& w : port->writes) {
        if (w.address == port::ControlRegister(888)) bytes.push_back(w.value);
    }
    ASSERT_GE(bytes.size(), 20u);
    // Searched for anywhere, since the clicks between two latch values write bytes of their own.
    for (int latch = 0; latch < 16; ++latch) {
        EXPECT_NE(std::find(bytes.begin(), bytes.end(), port::ControlByte(latch)), bytes.end())
            << latch;
    }
    EXPECT_NE(std::find(bytes.begin(), bytes.end(), port::ControlReadMode), bytes.end());

    auto kernel = std::make_shared<testing_support::FakeKernel>();
    testing_support::FakePort& lpt1 = kernel->Add("parport0", 888);
    port::PpdevBackend ppdev(std::make_unique<testing_support::FakeLinuxIo>(kernel), {},
                             [](const std::string&) {});
    for (const int b : bytes) {
        // 0xD0 is bits 7, 6 and 4; bit 5 stays allowed, so 0x2B passes and 0x1B fails.
        EXPECT_EQ(b & 0xD0, 0) << "a handler set bit 4, 6 or 7 in " << b;
        // 890 is base 888 plus 2, the control register.
        ppdev.Out(890, static_cast<port::Byte>(b));
        EXPECT_EQ(lpt1.control, b);
    }
}
