// The ppdev backend against a fake kernel that behaves like Linux's parport_pc and ppdev.

#include <gtest/gtest.h>

#include "port/linux/ppdev_backend.h"
#include "tests/support/fake_linux_io.h"

using port::PpdevBackend;
using port::PpdevMapping;
using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;
using testing_support::FakePort;
using Traffic = std::vector<std::string>;

namespace {

// Each test sets up ports in the fake kernel first and starts the backend after that, since the
// devices are looked for at the start. The test holds on to the kernel, so it can still look at it
// when the backend is gone.
class PpdevTest : public ::testing::Test {
  protected:
    // The warning callback captures the fixture, so a backend must not outlive the test that
    // started it.
    std::unique_ptr<PpdevBackend> Start(const std::vector<PpdevMapping>& byHand = {}) {
        return std::make_unique<PpdevBackend>(
            std::make_unique<FakeLinuxIo>(kernel), byHand,
            [this](const std::string& text) { warnings.push_back(text); });
    }
    // The message of the StartError that starting gives.
    std::string StartFailure(const std::vector<PpdevMapping>& byHand = {}) {
        try {
            // If the start succeeds after all, the returned backend is destroyed at the end of
            // this statement and the failure below is recorded.
            Start(byHand);
        } catch (const port::StartError& error) {
            return error.what();
        }
        ADD_FAILURE() << "the backend started";
        return {};
    }

    // Tests that loop over cases put a new kernel here for each one, so that ports and claims do
    // not carry over.
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
    std::vector<std::string> warnings;
};

// The traffic of a port since a point: what the backend's writes caused.
Traffic Since(const FakePort& p, std::size_t from) {
    // The caller takes the starting point from traffic.size() after the start, which leaves the
    // writes of the claim out of the comparison. It must not lie beyond the end of the traffic.
    return {p.traffic.begin() + from, p.traffic.end()};
}

}  // namespace

TEST_F(PpdevTest, EachLptIsTheParportAtItsBaseAddress) {
    kernel->Add("parport0", 888);
    kernel->Add("parport1", 632);
    kernel->Add("parport2", 0xD010);
    auto backend = Start();
    // DeviceOf counts from 0, so 0 is LPT1. The address decides, not the number in the device's
    // name: parport1 at 632 is LPT3, and LPT2 at 956 stays empty.
    EXPECT_EQ(backend->DeviceOf(0), "/dev/parport0");
    EXPECT_EQ(backend->DeviceOf(1), "");
    EXPECT_EQ(backend->DeviceOf(2), "/dev/parport1");
    // A claim alone would already show up as control writes, so empty traffic means that the card
    // at 0xD010 was left alone.
    EXPECT_TRUE(kernel->Port("parport2").traffic.empty());
}

TEST_F(PpdevTest, AMappingByHandServesThePortInsteadOfTheOneAtItsAddress) {
    kernel->Add("parport0", 888);
    FakePort& card = kernel->Add("parport1", 0xD010);
    // The number in a mapping counts from 1, as in LPT1, while DeviceOf counts from 0.
    auto backend = Start({{1, "/dev/parport1"}});
    EXPECT_EQ(backend->DeviceOf(0), "/dev/parport1");
    // The write to 888 has to arrive at the card although the card sits at 0xD010. With a mapping
    // in place, 888 only stands for LPT1.
    backend->Out(888, 0x5A);
    EXPECT_EQ(card.data, 0x5A);
    EXPECT_TRUE(kernel->Port("parport0").traffic.empty());
}

TEST_F(PpdevTest, ClaimsExclusivelyForLifeAndNeverChangesTheMode) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    auto backend = Start();
    // An entry gives the direction, the register's offset from the base and the value in hex:
    // W2=0c is 0x0C written to the control register.
    EXPECT_EQ(lpt1.traffic, (Traffic{"W2=0c", "W2=0c"}));  // the driver's own writes at PPCLAIM
    EXPECT_TRUE(lpt1.heldExclusively);
    // A second program is refused for as long as the panel runs.
    EXPECT_NE(StartFailure().find("busy"), std::string::npos);
    backend->Out(888, 1);
    backend.reset();
    // Two writes from the claim and one data byte make three, so anything written on release would
    // raise the count.
    EXPECT_EQ(lpt1.traffic.size(), 3u) << "release and close write nothing";
    EXPECT_EQ(kernel->openFiles, 0);
    EXPECT_TRUE(kernel->forbiddenCalls.empty());
}

// The panel's start-up, a data load, the input monitor's read and its end, and control loads:
// the same sequence and traffic as the test under QEMU.
TEST_F(PpdevTest, TheSequenceOfTheLoadAReadAndControlLoadsGivesTheDriversRegisterTraffic) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    // What the data lines carry from outside. It can be read only while the port does not drive
    // them itself.
    lpt1.board = 0x3C;  // the DIP switch
    auto backend = Start();
    const std::size_t from = lpt1.traffic.size();
    // One control byte gives two writes to the register, here W2=0b twice, whereas a data byte
    // gives one.
    backend->Out(890, 11);  // ControlIdle
    backend->Out(888, 0);
    backend->Out(888, 0xA5);
    // 43 is 11 plus 32, and bit 5 turns the data lines into inputs. Both writes already carry 2b,
    // so the lines are turned round by the first.
    backend->Out(890, 43);  // ControlReadMode
    EXPECT_EQ(backend->In(888), 0x3C);
    // On the way out the first write is still 2b and only the second is 0b: bit 5 is cleared last,
    // after the other control lines are set.
    backend->Out(890, 11);
    backend->Out(890, 4);  // every control line on
    // The read gives back the port's own last data byte, 0xA5, which the switch to inputs and back
    // has not changed.
    EXPECT_EQ(backend->In(888), 0xA5) << "the data lines are outputs again";
    backend->Out(890, 15);  // C2 alone on
    backend->Out(890, 11);
    EXPECT_EQ(Since(lpt1, from),
              (Traffic{"W2=0b", "W2=0b", "W0=00", "W0=a5", "W2=2b", "W2=2b", "R0=3c", "W2=2b",
                       "W2=0b", "W2=04", "W2=04", "R0=a5", "W2=0f", "W2=0f", "W2=0b", "W2=0b"}));
}

// Every control byte the panel writes: ControlIdle (11), ControlReadMode (43) and the bytes of
// the control loads, 0 to 15; each reaches the register as it is, after either fixed code.
TEST_F(PpdevTest, EveryControlByteThePanelWritesReachesTheRegisterAsItIs) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    auto backend = Start();
    const std::vector<std::uint8_t> bytes{11, 43, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
    // The two starting bytes differ just in bit 5, so each byte is tried with the data lines as
    // outputs and as inputs. After 43, a 4 must leave 0x04 in the register and not 0x24.
    for (const std::uint8_t before : {11, 43}) {
        for (const std::uint8_t b : bytes) {
            backend->Out(890, before);
            backend->Out(890, b);
            EXPECT_EQ(lpt1.control, b) << "after " << int(before) << ", byte " << int(b);
        }
    }
}

TEST_F(PpdevTest, BitsFourSixAndSevenAreDropped) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    // With this set, the register shows bit 4 whatever the backend writes.
    lpt1.interrupt = true;
    auto backend = Start();
    // 0xEB without bits 6 and 7 is 0x2B, and the driver's bit 4 makes it 0x3B.
    backend->Out(890, 0xEB);  // ControlReadMode with bits 6 and 7
    EXPECT_EQ(lpt1.control, 0x3B) << "bit 4 is the driver's own";
    // 0xDB without bits 4, 6 and 7 is 0x0B. Bit 4 in the result again comes from the driver, not
    // from this byte.
    backend->Out(890, 0xDB);  // ControlIdle with bits 4, 6 and 7
    EXPECT_EQ(lpt1.control, 0x1B);
}

TEST_F(PpdevTest, APortWithNoDeviceTakesWritesNowhereReadsTwoFiftyFiveAndIsToldOnce) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    auto backend = Start();
    const std::size_t from = lpt1.traffic.size();
    // Nine accesses to LPT2's data register at 956 and control register at 958 must give a single
    // warning between them.
    for (int i = 0; i < 3; ++i) {
        backend->Out(956, 0x11);
        backend->Out(958, port::ControlReadMode);
        EXPECT_EQ(backend->In(956), 255);
    }
    EXPECT_TRUE(Since(lpt1, from).empty());
    ASSERT_EQ(warnings.size(), 1u);
    // The address appears in decimal and in BASIC's hex notation, where &H3BC is 956.
    EXPECT_NE(warnings[0].find("LPT2 (956, &H3BC)"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("255"), std::string::npos) << warnings[0];
}

TEST_F(PpdevTest, AddressesOutsideTheRegistersAndTheStatusRegisterTakeNoWrite) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    auto backend = Start();
    const std::size_t from = lpt1.traffic.size();
    // 889 is the status register of LPT1, 891 lies one past its control register, and 0x80 belongs
    // to no LPT.
    backend->Out(889, 1);
    backend->Out(891, 1);
    backend->Out(0x80, 1);
    EXPECT_EQ(backend->In(0x80), 255);
    EXPECT_TRUE(Since(lpt1, from).empty());
    // Unlike an LPT without a device, these addresses are passed over without a warning.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PpdevTest, APortWithoutBidirectionalModeIsToldOnceAtStartAndServes) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    lpt1.tristate = false;
    auto backend = Start();
    // The notice is there right after the start, before anything is read.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("LPT1 (888, &H378)"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("BIOS"), std::string::npos) << warnings[0];
    backend->Out(890, port::ControlReadMode);
    backend->Out(888, 7);
    // Bit 5 has no effect on such a port, so the read returns the 7 just written instead of what
    // is on the lines from outside.
    EXPECT_EQ(backend->In(888), 7) << "the lines stay outputs";
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(PpdevTest, StartFailuresNameTheFix) {
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> setUp;
        std::vector<PpdevMapping> byHand;
        // Every one of these must occur in the message, so a row can ask for the port, the cause
        // and the command that helps.
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"no parport driver",
         [](FakeKernel& k) { k.parportLoaded = false; },
         {},
         {"no parallel-port driver", "sudo modprobe parport_pc irq=none && sudo modprobe ppdev"}},
        {"no port found",
         [](FakeKernel&) {},
         {},
         {"found no port", "sudo modprobe parport_pc irq=none && sudo modprobe ppdev"}},
        {"only a card elsewhere",
         [](FakeKernel& k) { k.Add("parport0", 0xD010); },
         {},
         {"parport0 at 53264 (&HD010)", "--ppdev=LPT1:/dev/parport0"}},
        {"no ppdev",
         [](FakeKernel& k) { k.Add("parport0", 888).deviceNode = false; },
         {},
         {"LPT1 (888, &H378)", "no /dev/parport0",
          "sudo modprobe parport_pc irq=none && sudo modprobe ppdev"}},
        {"a device named by hand is missing",
         [](FakeKernel& k) { k.Add("parport0", 888); },
         {{1, "/dev/parport7"}},
         {"no /dev/parport7", "--ppdev=LPT1:/dev/parport7"}},
        {"not in group lp",
         [](FakeKernel& k) { k.Add("parport0", 888).permitted = false; },
         {},
         {"permission denied on /dev/parport0", "group lp"}},
        {"held by the printer driver",
         [](FakeKernel& k) { k.Add("parport0", 888).registered = 1; },
         {},
         {"/dev/parport0 is busy", "lp printer driver", "modprobe -r lp"}},
        {"the third port, mapped by hand, fails",
         [](FakeKernel& k) {
             // LPT1 is usable here, but a port mapped by hand that fails still stops the start. An
             // LPT3 found by its address would only be left out with a notice.
             k.Add("parport0", 888);
             k.Add("parport1", 632).permitted = false;
         },
         {{3, "/dev/parport1"}},
         {"LPT3 (632, &H278)", "group lp"}},
        {"LPT1 is busy while LPT3 is free",
         [](FakeKernel& k) {
             // LPT1 in use stops the start even though LPT3 could be had, so the panel does not
             // quietly come up without its first port.
             k.Add("parport0", 888).registered = 1;
             k.Add("parport1", 632);
         },
         {},
         {"LPT1 (888, &H378)", "/dev/parport0 is busy"}},
        {"the only port found is a busy LPT3",
         [](FakeKernel& k) { k.Add("parport0", 632).registered = 1; },
         {},
         {"LPT3 (632, &H278)", "/dev/parport0 is busy"}},
    };
    for (const Case& c : cases) {
        kernel = std::make_shared<FakeKernel>();
        c.setUp(*kernel);
        const std::string message = StartFailure(c.byHand);
        for (const std::string& text : c.texts) {
            EXPECT_NE(message.find(text), std::string::npos) << c.what << ": " << message;
        }
        EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
        // Counts most where one port is good and another fails: a device that was already opened
        // has to be closed again before the error leaves.
        EXPECT_EQ(kernel->openFiles, 0) << c.what << ": a device was left open";
    }
}

TEST_F(PpdevTest, APortThatVanishesWhileRunningIsARunTimeErrorNamingThePort) {
    FakePort& lpt1 = kernel->Add("parport0", 888);
    auto backend = Start();
    // Set only after the start, so that the claim succeeds and the failure comes with the first
    // access.
    lpt1.vanished = true;
    // A data write, a control write and a data read, one after another on the same backend. Each
    // must throw by itself, also after an earlier one has failed.
    for (const auto& access : std::vector<std::function<void()>>{
             [&] { backend->Out(888, 1); }, [&] { backend->Out(890, port::ControlIdle); },
             [&] { backend->In(888); }}) {
        try {
            access();
            ADD_FAILURE() << "no error";
        } catch (const rt::RuntimeError& error) {
            EXPECT_EQ(error.number(), port::DeviceIoErrorNumber);
            const std::string text = error.what();
            EXPECT_NE(text.find("LPT1 (888, &H378)"), std::string::npos) << text;
            EXPECT_NE(text.find("modprobe parport_pc irq=none && sudo modprobe ppdev"),
                      std::string::npos)
                << text;
        }
    }
}

// A device mapped by hand is the user's word: the LPT at whose address it sits does without it.
TEST_F(PpdevTest, AMappingByHandTakesItsDeviceFromTheLptAtItsAddress) {
    const struct {
        long base;      // parport0's address
        int mappedTo;   // the LPT that --ppdev names for it
        int foundFrom;  // the LPT at whose address it sits
    } cases[] = {{888, 2, 1}, {956, 1, 2}, {632, 1, 3}, {888, 3, 1}};
    // In the first row parport0 sits at LPT1's address but is mapped to LPT2, so LPT2 gets the
    // device and LPT1 is left with none.
    for (const auto& c : cases) {
        kernel = std::make_shared<FakeKernel>();
        warnings.clear();
        FakePort& port = kernel->Add("parport0", c.base);
        auto backend = Start({{c.mappedTo, "/dev/parport0"}});
        const std::string what =
            "parport0 at " + std::to_string(c.base) + " as LPT" + std::to_string(c.mappedTo);
        EXPECT_EQ(backend->DeviceOf(c.mappedTo - 1), "/dev/parport0") << what;
        EXPECT_EQ(backend->DeviceOf(c.foundFrom - 1), "") << what;
        // Turns an LPT number counted from 1 into the address of its data register.
        const auto at = [](int lpt) { return static_cast<std::uint16_t>(port::Bases[lpt - 1]); };
        const std::size_t from = port.traffic.size();
        // The LPT that lost its device behaves like one that has none: the write goes nowhere and
        // the read gives 255.
        backend->Out(at(c.foundFrom), 0x11);
        EXPECT_EQ(backend->In(at(c.foundFrom)), 255) << what;
        EXPECT_TRUE(Since(port, from).empty()) << what;
        // Written at the address of the LPT it is mapped to, the byte arrives at the device,
        // whatever the device's own address is.
        backend->Out(at(c.mappedTo), 0x22);
        EXPECT_EQ(port.data, 0x22) << what;
        ASSERT_EQ(warnings.size(), 1u) << what;
        EXPECT_NE(warnings[0].find(port::PortName(c.foundFrom - 1)), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("--ppdev=LPT" + std::to_string(c.mappedTo) + ":/dev/parport0"),
                  std::string::npos)
            << warnings[0];
        // The device is taken by the backend's own mapping. Calling it busy would send the user
        // looking for another program.
        EXPECT_EQ(warnings[0].find("busy"), std::string::npos) << warnings[0];
    }
}

// An LPT2 or LPT3 found by address that cannot be had is left out with one notice naming the
// fix; LPT1 starts and serves.
TEST_F(PpdevTest, AnUnusableLptTwoOrThreeFoundByAddressIsANoticeAndAbsent) {
    const struct {
        const char* what;
        long base;
        // Applied after the port is added and before the start, so the backend finds the port by
        // its address and then fails to get it.
        std::function<void(FakePort&)> spoil;
        const char* text;
    } cases[] = {
        {"LPT3 held by another program", 632, [](FakePort& p) { p.registered = 1; }, "busy"},
        {"LPT2 not permitted", 956, [](FakePort& p) { p.permitted = false; }, "group lp"},
        {"LPT3 without a device node", 632, [](FakePort& p) { p.deviceNode = false; },
         "modprobe parport_pc irq=none && sudo modprobe ppdev"},
    };
    for (const auto& c : cases) {
        kernel = std::make_shared<FakeKernel>();
        warnings.clear();
        FakePort& lpt1 = kernel->Add("parport0", 888);
        FakePort& other = kernel->Add("parport1", c.base);
        c.spoil(other);
        auto backend = Start();
        EXPECT_EQ(backend->DeviceOf(0), "/dev/parport0") << c.what;
        // 956 is LPT2, index 1, and the other address in the table, 632, is LPT3, index 2.
        const int index = c.base == 956 ? 1 : 2;
        EXPECT_EQ(backend->DeviceOf(index), "") << c.what;
        // The one open file is LPT1's. A port that was given up must not keep its device open.
        EXPECT_EQ(kernel->openFiles, 1) << c.what;
        backend->Out(static_cast<std::uint16_t>(c.base), 0x33);
        EXPECT_EQ(backend->In(static_cast<std::uint16_t>(c.base)), 255) << c.what;
        EXPECT_TRUE(other.traffic.empty()) << c.what;
        backend->Out(888, 0x44);
        EXPECT_EQ(lpt1.data, 0x44) << c.what;
        // The start, the write and the read together give one notice, which names the port, the
        // cause and the 255 that reads will return.
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_NE(warnings[0].find(port::PortName(index)), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.text), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("255"), std::string::npos) << warnings[0];
    }
}
