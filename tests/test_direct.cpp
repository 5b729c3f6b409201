// The direct backend against a fake kernel: ioperm on the nine registers, then inb and outb.

#include <gtest/gtest.h>

#include "port/linux/direct_backend.h"
#include "tests/support/fake_linux_io.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;
using testing_support::FakePort;
using Traffic = std::vector<std::string>;

namespace {

// The backend owns its FakeLinuxIo, while the kernel is shared with the test, which can go on
// reading what was granted. Registers are asked for during construction, so a refused ioperm
// leaves here as port::StartError.
std::unique_ptr<port::DirectBackend> Start(const std::shared_ptr<FakeKernel>& kernel) {
    return std::make_unique<port::DirectBackend>(std::make_unique<FakeLinuxIo>(kernel));
}

}  // namespace

TEST(DirectBackend, AsksForExactlyTheThreeRegistersOfEachPort) {
    auto kernel = std::make_shared<FakeKernel>();
    auto backend = Start(kernel);
    // Comparing whole sets makes an extra address fail like a missing one: base, base + 1 and base
    // + 2 for 888, 956 and 632.
    EXPECT_EQ(kernel->granted,
              (std::set<std::uint16_t>{888, 889, 890, 956, 957, 958, 632, 633, 634}));
}

TEST(DirectBackend, RegistersGetTheBytesAsTheyAreAndOtherAddressesNothing) {
    auto kernel = std::make_shared<FakeKernel>();
    FakePort& lpt1 = kernel->Add("parport0", 888);
    lpt1.board = 0x3C;
    auto backend = Start(kernel);
    backend->Out(890, port::ControlIdle);
    backend->Out(888, 0);
    backend->Out(888, 0xA5);
    // ControlReadMode (2b) is ControlIdle (0b) with bit 5 set, which turns the data lines round:
    // the read gives the board's 3C, not the A5 written before.
    backend->Out(890, port::ControlReadMode);
    EXPECT_EQ(backend->In(888), 0x3C);
    backend->Out(890, port::ControlIdle);
    // The port inverts control bits 0, 1 and 3, so 15 goes out as 15 ^ 0x0B = 04. Bit 5 is clear,
    // and the data register reads back its own A5.
    backend->Out(890, port::ControlByte(15));
    EXPECT_EQ(backend->In(888), 0xA5);
    backend->Out(0x80, 1);  // the fake fails any outb outside the granted addresses
    backend->Out(891, 1);
    EXPECT_EQ(backend->In(0x80), 255);
    EXPECT_EQ(backend->In(956), 255) << "no port at LPT2";
    EXPECT_EQ(lpt1.traffic,
              (Traffic{"W2=0b", "W0=00", "W0=a5", "W2=2b", "R0=3c", "W2=0b", "W2=04", "R0=a5"}));
}

TEST(DirectBackend, RefusalsNameTheFix) {
    struct Case {
        int error;
        std::vector<std::string> texts;
    };
    for (const Case& c : {Case{EPERM, {"root", "CAP_SYS_RAWIO", "lockdown", "--port=ppdev"}},
                          Case{ENOSYS, {"no ioperm", "--port=ppdev"}},
                          Case{EINVAL, {"ioperm failed", "--port=ppdev"}}}) {
        auto kernel = std::make_shared<FakeKernel>();
        kernel->iopermError = c.error;
        try {
            // Another exception type would pass the catch below and fail the test.
            Start(kernel);
            ADD_FAILURE() << "started with ioperm failing with " << c.error;
        } catch (const port::StartError& e) {
            for (const std::string& text : c.texts) {
                EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
            }
        }
    }
}
