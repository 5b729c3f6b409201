// The ppdev model that trainer-board-run puts in front of the simulated board: first held
// against the fake kernel that mimics parport_pc and ppdev (same results, same register
// traffic), then, where the fake does not go, against the driver's own rules.

#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "ppdev_model/ppdev_model.h"
#include "tests/support/fake_linux_io.h"

namespace {

using ppdev_model::PpdevFile;
using ppdev_model::PpdevPort;
using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

// A PC parallel port's registers as the model reaches them, recorded as the fake kernel records
// them: the data lines carry the board's byte while bit 5 of the control register is set.
class PortBus : public port::Backend {
  public:
    std::uint8_t data = 0;
    // Bit 5 is clear here, so a read at offset 0 gives back the data latch until some control
    // write sets 0x20 and puts the board's byte on the lines instead.
    std::uint8_t control = 0x0C;
    std::uint8_t board = 0;
    std::uint8_t status = 0x78;
    std::vector<std::string> traffic;

    // Every write is recorded, but only offsets 0 and 2 change a register. Offsets are counted
    // from 888, so the port under test must be built with that same base or the tokens and latches
    // no longer mean anything.
    void Out(std::uint16_t address, std::uint8_t value) override {
        const int offset = address - 888;
        if (offset == 0) data = value;
        if (offset == 2) control = value;
        Record('W', offset, value);
    }
    std::uint8_t In(std::uint16_t address) override {
        const int offset = address - 888;
        const std::uint8_t value = offset == 0   ? ((control & 0x20) ? board : data)
                                   : offset == 1 ? status
                                                 : control;
        // The fake kernel records reads of the data and status registers only.
        if (offset != 2) Record('R', offset, value);
        return value;
    }

  private:
    // Builds the token that all expected lists are written in: kind, offset, then two lowercase
    // hex digits. Out(890, 0x2C) gives "W2=2c". The strings are compared whole, so an expected
    // "W2=2C" would never match.
    void Record(char kind, int offset, std::uint8_t value) {
        char token[32];
        std::snprintf(token, sizeof token, "%c%d=%02x", kind, offset, value);
        traffic.push_back(token);
    }
};

// One row of a script. The rows run in order on one open file, so what a row gives back depends on
// the claim, control byte and direction left by the rows above it.
struct Step {
    const char* what;
    unsigned long request;
    int argument;  // the byte or int passed, where the request takes one
};

// One step's result: the return code and the byte or int the request gave back.
struct Result {
    int rc;
    int out;
    // Compares both fields, so a request that gives the right return code but changes the caller's
    // argument differently still counts as a mismatch.
    bool operator==(const Result&) const = default;
};

// Issues one request through whichever ioctl is passed in, so the same step can drive the fake and
// the model. The argument is held both as a byte and as an int, and the request decides which
// address is passed on.
Result RunStep(const Step& step, const std::function<int(unsigned long, void*)>& ioctl) {
    unsigned char byte = static_cast<unsigned char>(step.argument);
    int value = step.argument;
    // These three requests read a whole int. A new row whose request takes an int must be added
    // here, or the callee would be handed the address of a single byte and reach past it.
    const bool takesInt =
        step.request == PPDATADIR || step.request == PPSETMODE || step.request == PPNEGOT;
    void* argument = takesInt ? static_cast<void*>(&value) : static_cast<void*>(&byte);
    const int rc = ioctl(step.request, argument);
    // Requests without an argument also get a pointer to the byte, which then comes back as it
    // went in.
    return {rc, takesInt ? value : byte};
}

TEST(PpdevModel, DoesWhatTheFakeKernelDoes) {
    // Order matters: the rows before PPCLAIM probe an unclaimed file, and the later ones build on
    // each other. 0xD5 is 0x05 plus bits 4, 6 and 7, so that row shows what becomes of the bits
    // that are not control lines.
    const Step steps[] = {
        {"PPWDATA before PPCLAIM", PPWDATA, 1},
        {"PPRDATA before PPCLAIM", PPRDATA, 0},
        {"PPWCONTROL before PPCLAIM", PPWCONTROL, 4},
        {"PPRSTATUS before PPCLAIM", PPRSTATUS, 0},
        {"PPDATADIR before PPCLAIM", PPDATADIR, 1},
        {"PPRELEASE before PPCLAIM", PPRELEASE, 0},
        {"PPEXCL", PPEXCL, 0},
        {"PPCLAIM", PPCLAIM, 0},
        {"PPWDATA", PPWDATA, 0xA5},
        {"PPRDATA, lines out", PPRDATA, 0},
        {"PPWCONTROL &H2B", PPWCONTROL, 0x2B},
        {"PPRDATA, lines in", PPRDATA, 0},
        {"PPRCONTROL", PPRCONTROL, 0},
        {"PPWCONTROL &H0B leaves the lines in", PPWCONTROL, 0x0B},
        {"PPRDATA, still in", PPRDATA, 0},
        {"PPDATADIR 0", PPDATADIR, 0},
        {"PPWCONTROL &H04", PPWCONTROL, 0x04},
        {"PPRCONTROL", PPRCONTROL, 0},
        {"PPRDATA, out again", PPRDATA, 0},
        {"PPDATADIR 1", PPDATADIR, 1},
        {"PPWCONTROL with bits 4, 6, 7", PPWCONTROL, 0xD5},
        {"PPRSTATUS", PPRSTATUS, 0},
        {"PPWDATA", PPWDATA, 0x3C},
        {"PPRELEASE", PPRELEASE, 0},
        {"PPWDATA after PPRELEASE", PPWDATA, 0x77},
    };

    auto kernel = std::make_shared<FakeKernel>();
    testing_support::FakePort& fake = kernel->Add("parport0", 888);
    fake.board = 0x5A;
    FakeLinuxIo io(kernel);
    const int fd = io.Open("/dev/parport0");
    ASSERT_GE(fd, 0);

    PortBus bus;
    // Both boards must show the same byte for the reads to agree. 0x5A has every bit opposite to
    // the 0xA5 written earlier, so a read taken from the wrong source cannot pass for the right
    // one.
    bus.board = 0x5A;
    PpdevPort port{888};
    PpdevFile file(bus, port);

    for (const Step& step : steps) {
        // The lengths are noted before the step so that only the traffic added by this step is
        // compared, and a difference is reported against the step that caused it. Indices stay
        // usable when push_back moves the vector's storage, which iterators would not.
        const std::size_t fakeBefore = fake.traffic.size();
        const std::size_t modelBefore = bus.traffic.size();
        const Result expected =
            RunStep(step, [&](unsigned long r, void* a) { return io.Ioctl(fd, r, a); });
        const Result got =
            RunStep(step, [&](unsigned long r, void* a) { return file.Ioctl(r, a); });
        EXPECT_EQ(got, expected) << step.what << ": rc " << got.rc << " vs " << expected.rc
                                 << ", out " << got.out << " vs " << expected.out;
        const std::vector<std::string> fakeTraffic(fake.traffic.begin() + fakeBefore,
                                                   fake.traffic.end());
        const std::vector<std::string> modelTraffic(bus.traffic.begin() + modelBefore,
                                                    bus.traffic.end());
        EXPECT_EQ(modelTraffic, fakeTraffic) << step.what;
    }
    // After the last step the registers themselves must agree as well, not just the records of how
    // they were reached.
    EXPECT_EQ(bus.control, fake.control);
    EXPECT_EQ(bus.data, fake.data);
    io.Close(fd);
}

// PPEXCL only marks the open file; the registration that can collide with others takes place at
// its first PPCLAIM. That is why the third file's PPEXCL succeeds while the second is registered,
// and its PPCLAIM is what fails. Both files share one PpdevPort, which is where they meet.
TEST(PpdevModel, AnExclusiveOpenerKeepsOthersOut) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile first(bus, port);
    PpdevFile second(bus, port);
    EXPECT_EQ(first.Ioctl(PPEXCL, nullptr), 0);
    EXPECT_EQ(first.Ioctl(PPCLAIM, nullptr), 0);
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), -ENXIO);
    EXPECT_EQ(first.Ioctl(PPEXCL, nullptr), 0) << "too late, but it is exclusive already";
    // Closed without a PPRELEASE first: the close alone must give up both the claim and the
    // exclusive registration, or the next claim could not succeed.
    first.Close();
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), 0);
    PpdevFile third(bus, port);
    EXPECT_EQ(third.Ioctl(PPEXCL, nullptr), 0);
    EXPECT_EQ(third.Ioctl(PPCLAIM, nullptr), -ENXIO) << "someone else has it registered";
    EXPECT_EQ(second.Ioctl(PPEXCL, nullptr), -EINVAL) << "registered without PPEXCL";
}

TEST(PpdevModel, AClaimRestoresTheStateSavedAtTheRelease) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    EXPECT_EQ(file.Ioctl(PPCLAIM, nullptr), -EINVAL) << "claimed already";
    // 0x2F differs from the starting 0x0C and includes the direction bit, so a claim that merely
    // reset the port would show up in the writes below.
    unsigned char control = 0x2F;
    ASSERT_EQ(file.Ioctl(PPWCONTROL, &control), 0);
    ASSERT_EQ(file.Ioctl(PPRELEASE, nullptr), 0);
    // Drops the writes of the first claim, the PPWCONTROL and the release, leaving only what the
    // second claim does.
    bus.traffic.clear();
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    EXPECT_EQ(bus.traffic, (std::vector<std::string>{"W2=2f", "W2=2f"}));
}

TEST(PpdevModel, FrobControlChangesTheMaskedLinesAndSwitchesTheDirectionBothWays) {
    struct Case {
        const char* what;
        std::uint8_t mask, value;
        std::vector<std::string> traffic;
    };
    // The cases run on one claimed file and each starts from the control byte the one before left:
    // 0c, 0d, 0c, 00, 22, 02, 02. Masked bits take the new value and the rest stay. Where the mask
    // includes 0x20 the direction is written first, then the lines: from 00, mask and value 0x22
    // give 20 and then 22. The last case changes nothing yet still writes once. Reordering the
    // rows changes the expected traffic.
    const Case cases[] = {
        {"STROBE on", PARPORT_CONTROL_STROBE, PARPORT_CONTROL_STROBE, {"W2=0d"}},
        {"STROBE off", PARPORT_CONTROL_STROBE, 0, {"W2=0c"}},
        {"INIT and SELECT off", 0x0C, 0x00, {"W2=00"}},
        {"the lines in, AUTOFD on", 0x22, 0x22, {"W2=20", "W2=22"}},
        {"the lines out again", 0x20, 0x00, {"W2=02", "W2=02"}},
        {"bits 4, 6 and 7 are not lines", 0xD0, 0xD0, {"W2=02"}},
    };
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    for (const Case& c : cases) {
        bus.traffic.clear();
        ppdev_frob_struct frob{c.mask, c.value};
        EXPECT_EQ(file.Ioctl(PPFCONTROL, &frob), 0) << c.what;
        EXPECT_EQ(bus.traffic, c.traffic) << c.what;
    }
}

TEST(PpdevModel, ModesFlagsTimesAndUnknownRequests) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    unsigned modes = 0;
    EXPECT_EQ(file.Ioctl(PPGETMODES, &modes), 0);
    EXPECT_EQ(modes, unsigned{PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_SAFEININT});
    int mode = 0;
    EXPECT_EQ(file.Ioctl(PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_COMPAT);
    // 0x1000 is there to be dropped: the request still returns 0, and reading the flags back into
    // the same variable yields PP_FASTWRITE alone.
    int flags = PP_FASTWRITE | 0x1000;
    EXPECT_EQ(file.Ioctl(PPSETFLAGS, &flags), 0);
    EXPECT_EQ(file.Ioctl(PPGETFLAGS, &flags), 0);
    EXPECT_EQ(flags, PP_FASTWRITE);
    timeval t{};
    EXPECT_EQ(file.Ioctl(PPGETTIME, &t), -EINVAL) << "needs the claim";
    EXPECT_EQ(file.Ioctl(_IO('p', 0xFF), nullptr), -EINVAL)
        << "unclaimed: the claim is checked first";
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    EXPECT_EQ(file.Ioctl(_IO('p', 0xFF), nullptr), -EINVAL) << "the driver's answer, claimed too";
    EXPECT_EQ(file.Ioctl(_IOR('T', 0x01, int), &flags), -EINVAL) << "a terminal's request";
    EXPECT_EQ(file.Ioctl(PPGETTIME, &t), 0);
    // The timeout of a file on which PPSETTIME has not been called is five seconds.
    EXPECT_EQ(t.tv_sec, 5);
    EXPECT_EQ(t.tv_usec, 0);
    // The rows share one file, so a refused time must leave the previous one in force: after
    // 1.004001 s is stored as 1.008 s, both refused rows that follow still read 1 and 8000.
    // Rounding can carry into the seconds, as 1.999999 s becomes 2 s. 0x100000000 + 4000 would
    // look like a valid 4000 if cut to 32 bits, and 0x80000000 would turn negative, so the range
    // has to be checked on the full value.
    struct Time {
        long sec, usec;
        int rc;
        long gotSec, gotUsec;  // after the kernel's rounding up to whole 4 ms ticks
    };
    // Microseconds of a whole second or more are refused, however many.
    for (const Time c :
         {Time{0, 1, 0, 0, 4000}, Time{1, 4001, 0, 1, 8000}, Time{0, 0, -EINVAL, 1, 8000},
          Time{-1, 0, -EINVAL, 1, 8000}, Time{2, 0, 0, 2, 0}, Time{0, 1000000, -EINVAL, 2, 0},
          Time{1, 999999, 0, 2, 0}, Time{0, 0x100000000L + 4000, -EINVAL, 2, 0},
          Time{0, 0x80000000L, -EINVAL, 2, 0}, Time{0, 999999, 0, 1, 0}}) {
        timeval set{c.sec, c.usec};
        EXPECT_EQ(file.Ioctl(PPSETTIME, &set), c.rc) << c.sec << "." << c.usec;
        ASSERT_EQ(file.Ioctl(PPGETTIME, &t), 0);
        EXPECT_EQ(t.tv_sec, c.gotSec) << c.sec << "." << c.usec;
        EXPECT_EQ(t.tv_usec, c.gotUsec) << c.sec << "." << c.usec;
    }
    // Starts nonzero so that the 0 below must have been stored by the request and cannot be left
    // over from the initial value.
    int irqs = 7;
    EXPECT_EQ(file.Ioctl(PPCLRIRQ, &irqs), 0);
    EXPECT_EQ(irqs, 0);
    unsigned char onIrq = 3;
    EXPECT_EQ(file.Ioctl(PPWCTLONIRQ, &onIrq), 0);
    bus.traffic.clear();
    EXPECT_EQ(file.Ioctl(PPYIELD, nullptr), 0);
    EXPECT_TRUE(bus.traffic.empty());
}

// The mode asked for decides how far PPNEGOT goes: asking for the mode already in force costs one
// control write, while byte mode goes through the start of the handshake, gets no answer and ends
// with -EIO.
TEST(PpdevModel, NegotiationWithTheBoardFailsAfterTheDriversWrites) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    int compat = IEEE1284_MODE_COMPAT;
    bus.traffic.clear();
    EXPECT_EQ(file.Ioctl(PPNEGOT, &compat), 0);
    EXPECT_EQ(bus.traffic, std::vector<std::string>{"W2=0c"})
        << "compatibility mode already: only the interrupt enabled again";
    int byteMode = IEEE1284_MODE_BYTE;
    bus.traffic.clear();
    EXPECT_EQ(file.Ioctl(PPNEGOT, &byteMode), -EIO);
    // An assertion rather than an expectation, because the range of four tokens and the back()
    // below need the elements to exist. What lies between the first four and the last is left open
    // here.
    ASSERT_GE(bus.traffic.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(bus.traffic.begin(), bus.traffic.begin() + 4),
              (std::vector<std::string>{"W2=0c", "W2=0c", "W0=01", "W2=06"}));
    EXPECT_EQ(bus.traffic.back(), "W2=0c");
    // A failed negotiation must leave the file in compatibility mode; the -1 shows that the
    // request really filled the value in.
    int mode = -1;
    EXPECT_EQ(file.Ioctl(PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_COMPAT);
    std::uint8_t buffer[4];
    EXPECT_EQ(file.Read(buffer, sizeof buffer), -EIO);
}

// write() in compatibility mode: INIT and SELECT IN high and the lines out, then each byte with
// a STROBE pulse while the peripheral is ready (BUSY, bit 7, set: pin 11 low; nFault high).
TEST(PpdevModel, WriteStrobesEachByteWhileThePeripheralIsReady) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    const std::uint8_t bytes[] = {0x41, 0x42};
    EXPECT_EQ(file.Write(bytes, 2, false), -EINVAL) << "before PPCLAIM";
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);

    bus.status = PARPORT_STATUS_BUSY | PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT;
    bus.traffic.clear();
    EXPECT_EQ(file.Write(bytes, 2, false), 2);
    // Two control writes come first, then four tokens per byte: the status read that finds the
    // peripheral ready, the data, STROBE on (0d) and STROBE off (0c). The data must be on the
    // lines before the pulse. Two bytes make 2 + 2 * 4 + 1 = 11 tokens.
    EXPECT_EQ(bus.traffic,
              (std::vector<std::string>{"W2=0c", "W2=0c", "R1=98", "W0=41", "W2=0d", "W2=0c",
                                        "R1=98", "W0=42", "W2=0d", "W2=0c", "W2=0c"}))
        << "the interrupt enabled again at the end";

    // A fault (nFault low) stops the transfer at once, with nothing written.
    bus.status = PARPORT_STATUS_BUSY;
    bus.traffic.clear();
    EXPECT_EQ(file.Write(bytes, 2, false), 0);
    // One status read is enough to see the fault, so there is neither a W0 nor a second R1: the
    // driver does not wait out its timeout here.
    EXPECT_EQ(bus.traffic, (std::vector<std::string>{"W2=0c", "W2=0c", "R1=80", "W2=0c"}));

    // Busy without a fault: the driver waits up to its timeout, then gives up.
    timeval brief{0, 20000};
    // 20 ms is exactly five 4 ms ticks, so it is stored unrounded. Without it this write would
    // wait out the default five seconds.
    ASSERT_EQ(file.Ioctl(PPSETTIME, &brief), 0);
    bus.status = PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT;
    EXPECT_EQ(file.Write(bytes, 2, false), 0);
    // 0x42 is left over from the first, successful transfer. Had this call put its first byte on
    // the lines and then given up, the latch would hold 0x41.
    EXPECT_EQ(bus.data, 0x42);
}

// The register writes alone, without the status reads of the driver's waits.
std::vector<std::string> Writes(const std::vector<std::string>& traffic) {
    // Needed wherever the driver polls the status, since the number of reads depends on how long a
    // wait lasts, while the writes are fixed. For example W2=0c, R1=38, W0=00 is reduced to W2=0c,
    // W0=00.
    std::vector<std::string> writes;
    for (const std::string& t : traffic)
        if (t[0] == 'W') writes.push_back(t);
    return writes;
}

TEST(PpdevModel, NegotiationToEachModeAsTheDriverDoesIt) {
    struct Case {
        const char* what;
        int setMode;  // PPSETMODE first, or -1
        int mode;
        int rc;
        std::vector<std::string> writes;
    };
    // Start: nStrobe and nAutoFd high, nSelectIn low; the data lines out with the request byte;
    // event 1; no answer: the lines back; the interrupt enabled again.
    const auto failed = [](const char* request) {
        return std::vector<std::string>{"W2=0c", "W2=0c", request, "W2=06", "W2=0c", "W2=0c"};
    };
    // The request byte is not always the mode's own value: ECPSWE, EPPSL and EPPSWE lie above the
    // eight data lines and are sent as the plain ECP or EPP request, and the address bit is left
    // out. Leaving EPP also differs from leaving byte mode: INIT is dropped and raised again (08,
    // 0c) where byte mode pulses nAutoFd (0c, 0e, 0c). BECP is refused only after the old mode has
    // been ended.
    const Case cases[] = {
        {"nibble", -1, IEEE1284_MODE_NIBBLE, -EIO, failed("W0=00")},
        {"byte", -1, IEEE1284_MODE_BYTE, -EIO, failed("W0=01")},
        {"ECP", -1, IEEE1284_MODE_ECP, -EIO, failed("W0=10")},
        {"ECPSWE asks for ECP", -1, IEEE1284_MODE_ECPSWE, -EIO, failed("W0=10")},
        {"EPPSL asks for EPP", -1, IEEE1284_MODE_EPPSL, -EIO, failed("W0=40")},
        {"EPPSWE asks for EPP", -1, IEEE1284_MODE_EPPSWE, -EIO, failed("W0=40")},
        {"EPP with the address bit", -1, IEEE1284_MODE_EPP | IEEE1284_ADDR, -EIO, failed("W0=40")},
        {"device ID in nibble mode", -1, IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID, -EIO,
         failed("W0=04")},
        {"an extensibility link", -1, IEEE1284_MODE_COMPAT | IEEE1284_EXT_LINK, -EIO,
         failed("W0=80")},
        {"BECP: at once", -1, IEEE1284_MODE_BECP, -ENOSYS, {"W2=0c"}},
        {"compatibility, already", -1, IEEE1284_MODE_COMPAT, 0, {"W2=0c"}},
        // From a mode that PPSETMODE set: the termination handshake (nSelectIn low, nAutoFd
        // low, high again) first.
        {"byte mode back to compatibility",
         IEEE1284_MODE_BYTE,
         IEEE1284_MODE_COMPAT,
         0,
         {"W2=0c", "W2=0e", "W2=0c", "W2=0c"}},
        {"EPP mode to BECP",
         IEEE1284_MODE_EPP,
         IEEE1284_MODE_BECP,
         -ENOSYS,
         {"W2=08", "W2=0c", "W2=0c"}},
        {"the same mode", IEEE1284_MODE_BYTE, IEEE1284_MODE_BYTE, 0, {"W2=0c"}},
        {"only the address bit differs",
         IEEE1284_MODE_EPP,
         IEEE1284_MODE_EPP | IEEE1284_ADDR,
         0,
         {"W2=0c"}},
    };
    for (const Case& c : cases) {
        // A fresh bus, port and file for each case, because the mode a case ends in would
        // otherwise change the writes of the next.
        PortBus bus;
        bus.status = 0x38;  // nAck low: the termination's first wait passes at once
        PpdevPort port{888};
        PpdevFile file(bus, port);
        ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
        // The test is for >= 0 because IEEE1284_MODE_NIBBLE is 0 and a valid mode to set. This
        // happens before the traffic is cleared, so only the negotiation is compared.
        if (c.setMode >= 0) {
            int set = c.setMode;
            ASSERT_EQ(file.Ioctl(PPSETMODE, &set), 0);
        }
        bus.traffic.clear();
        int mode = c.mode;
        EXPECT_EQ(file.Ioctl(PPNEGOT, &mode), c.rc) << c.what;
        EXPECT_EQ(Writes(bus.traffic), c.writes) << c.what;
        int now = -1;
        ASSERT_EQ(file.Ioctl(PPGETMODE, &now), 0);
        // Success stores the mode exactly as asked, address bit included. A failure ends in
        // compatibility mode even when the file was in EPP before, as in the BECP case.
        EXPECT_EQ(now, c.rc == 0 ? c.mode : IEEE1284_MODE_COMPAT) << c.what;
    }
}

TEST(PpdevModel, ReadAndWriteOfNothing) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(file.Read(buffer, 0), -EINVAL) << "the claim is checked first";
    EXPECT_EQ(file.Write(buffer, 0, false), -EINVAL);
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    bus.traffic.clear();
    // An empty read and an empty write differ: the read returns before it touches the port,
    // whereas the write still goes through its closing step and leaves one control write behind.
    EXPECT_EQ(file.Read(buffer, 0), 0);
    EXPECT_TRUE(bus.traffic.empty()) << "nothing to read, nothing done";
    EXPECT_EQ(file.Write(buffer, 0, false), 0);
    EXPECT_EQ(bus.traffic, std::vector<std::string>{"W2=0c"}) << "the interrupt enabled again";
    bus.traffic.clear();
    EXPECT_EQ(file.Read(buffer, 4), -EIO);
    // A read in compatibility mode has to negotiate a reverse mode itself. Each unanswered attempt
    // makes five writes, with request 01 and then 00, and a single closing write follows both: 5 +
    // 5 + 1 = 11. Only when the second attempt has failed too does the read give -EIO.
    EXPECT_EQ(Writes(bus.traffic),
              (std::vector<std::string>{"W2=0c", "W2=0c", "W0=01", "W2=06", "W2=0c", "W2=0c",
                                        "W2=0c", "W0=00", "W2=06", "W2=0c", "W2=0c"}))
        << "byte mode, then nibble mode, then the interrupt enabled again";
}

TEST(PpdevModel, ALongWriteGoesOutInBlocksOfTheDriversBuffer) {
    PortBus bus;
    bus.status = PARPORT_STATUS_BUSY | PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT;
    PpdevPort port{888};
    PpdevFile file(bus, port);
    ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
    // Longer than one block and not a multiple of it: 1500 bytes are split into 1024 and 476, so
    // the short last block is covered too.
    const std::vector<std::uint8_t> bytes(1500, 0x55);
    bus.traffic.clear();
    EXPECT_EQ(file.Write(bytes.data(), bytes.size(), false), 1500);
    // Each block begins with INIT and SELECT IN high and the lines out.
    const std::vector<std::string> writes = Writes(bus.traffic);
    // Two opening writes per block, three per byte (data, STROBE on, STROBE off) and one at the
    // very end: 2 + 3072 + 2 + 1428 + 1 = 4505. It must be an assertion, as the lines below index
    // into the vector.
    ASSERT_EQ(writes.size(), 2 + 3 * 1024 + 2 + 3 * 476 + 1);
    EXPECT_EQ(writes[2 + 3 * 1024], "W2=0c");
    EXPECT_EQ(writes[2 + 3 * 1024 + 1], "W2=0c");
    EXPECT_EQ(writes[2 + 3 * 1024 + 2], "W0=55");
}

// PollEvents is static and is given just the requested events, so no port has to be opened or
// claimed to ask it.
TEST(PpdevModel, PollNeverFindsItReady) {
    for (const short events : {short{POLLIN}, short{POLLOUT}, short{POLLIN | POLLOUT | POLLPRI}})
        EXPECT_EQ(PpdevFile::PollEvents(events), 0) << events;
}

// A peripheral that answers the reverse handshake: while nAutoFd is low (control bit 1 set) it
// pulls nAck low and shows `nibble` on its status lines, otherwise it has data (nFault low) and
// nAck high. The data lines carry `board` while they are input.
class Peripheral : public PortBus {
  public:
    // With 0x5 and nAutoFd low the status reads 0xA8: 5 shifted to bits 3-5 is 0x28, and nibble
    // bit 3 is 0, which the inversion turns into 0x80 on BUSY. Two such nibbles make up the byte
    // 0x55.
    std::uint8_t nibble = 0x5;
    // The answer is worked out from the control byte at the moment of each status read, so the
    // peripheral reacts at once and the driver's waits end on their first look. Handing over to
    // PortBus::In keeps the read in the traffic.
    std::uint8_t In(std::uint16_t address) override {
        if (address - 888 == 1) {
            // nibble bits 0-2 on status bits 3-5, bit 3 inverted on BUSY (bit 7).
            status =
                (control & 0x02)
                    ? static_cast<std::uint8_t>(((nibble & 7) << 3) | ((nibble & 8) ? 0 : 0x80))
                    : 0x40;
        }
        return PortBus::In(address);
    }
};

// read() in nibble and byte mode: the driver's handshake, byte by byte while the peripheral
// answers; nothing got is EAGAIN with O_NONBLOCK, and Waits (the driver's next turn) without.
TEST(PpdevModel, ReverseReadsFollowTheHandshake) {
    struct Case {
        const char* what;
        int mode;
        std::uint8_t status;  // at rest; 0: the answering peripheral
        bool nonBlocking;
        long rc;
        std::vector<std::string> writes;
        int phase;
    };
    // The answered nibble read takes four nibbles for two bytes, each a 0e and 0c pair, then one
    // closing write: nine in all. In byte mode each byte takes five writes, 2c, 2e, 2c, then a
    // STROBE pulse 2d, 2c, with 0x20 set throughout to keep the lines in: 2 * 5 + 1 = 11. The
    // phase ends as 5 when there was no data, 7 when data was offered but never acknowledged, and
    // 6 after a complete read.
    const Case cases[] = {
        {"nibble, no data (nFault high)",
         IEEE1284_MODE_NIBBLE,
         0x78,
         true,
         -EAGAIN,
         {"W2=0e", "W2=0e"},
         5},
        {"nibble, no data, blocking",
         IEEE1284_MODE_NIBBLE,
         0x78,
         false,
         ppdev_model::Waits,
         {"W2=0e"},
         5},
        {"byte, no data", IEEE1284_MODE_BYTE, 0x78, true, -EAGAIN, {"W2=0e", "W2=0e"}, 5},
        {"nibble, data but no nAck",
         IEEE1284_MODE_NIBBLE,
         0x70,
         true,
         -EAGAIN,
         {"W2=0e", "W2=0c", "W2=0c"},
         7},
        {"byte, data but no nAck",
         IEEE1284_MODE_BYTE,
         0x70,
         true,
         -EAGAIN,
         {"W2=2c", "W2=2e", "W2=2c", "W2=2c"},
         7},
        {"nibble, answered",
         IEEE1284_MODE_NIBBLE,
         0,
         false,
         2,
         {"W2=0e", "W2=0c", "W2=0e", "W2=0c", "W2=0e", "W2=0c", "W2=0e", "W2=0c", "W2=0c"},
         6},
        {"byte, answered",
         IEEE1284_MODE_BYTE,
         0,
         true,
         2,
         {"W2=2c", "W2=2e", "W2=2c", "W2=2d", "W2=2c", "W2=2c", "W2=2e", "W2=2c", "W2=2d", "W2=2c",
          "W2=2c"},
         6},
    };
    for (const Case& c : cases) {
        Peripheral answering;
        PortBus still;
        // A status of 0 selects the answering peripheral, which sets its own status at each read;
        // the other rows keep one fixed status for the whole call.
        PortBus& bus = c.status == 0 ? answering : still;
        if (c.status != 0) bus.status = c.status;
        bus.board = 0x96;
        PpdevPort port{888};
        PpdevFile file(bus, port);
        ASSERT_EQ(file.Ioctl(PPCLAIM, nullptr), 0);
        int mode = c.mode;
        // Puts the file in the mode without any handshake with the peripheral, so Read goes
        // straight to the transfer. That is why no expected list holds a W0 request byte.
        ASSERT_EQ(file.Ioctl(PPSETMODE, &mode), 0);
        bus.traffic.clear();
        std::uint8_t got[2] = {0, 0};
        EXPECT_EQ(file.Read(got, sizeof got, c.nonBlocking), c.rc) << c.what;
        EXPECT_EQ(Writes(bus.traffic), c.writes) << c.what;
        int phase = -1;
        ASSERT_EQ(file.Ioctl(PPGETPHASE, &phase), 0);
        EXPECT_EQ(phase, c.phase) << c.what;
        if (c.rc == 2) {
            // The two modes take their data from different places: byte mode reads the board's
            // byte from the data lines, nibble mode assembles it from the status lines.
            const std::uint8_t want = c.mode == IEEE1284_MODE_BYTE ? 0x96 : 0x55;
            EXPECT_EQ(got[0], want) << c.what;
            EXPECT_EQ(got[1], want) << c.what;
        }
        // Waits means that the call has not finished and is to be made again. Each further turn
        // repeats the single 0e write; the closing write is held back until the wait really ends,
        // here through Interrupted.
        if (c.rc == ppdev_model::Waits) {
            bus.traffic.clear();
            EXPECT_EQ(file.Read(got, sizeof got, false), ppdev_model::Waits) << "the next turn";
            EXPECT_EQ(Writes(bus.traffic), std::vector<std::string>{"W2=0e"});
            bus.traffic.clear();
            file.Interrupted();
            EXPECT_EQ(Writes(bus.traffic), std::vector<std::string>{"W2=0e"})
                << "a signal ends the wait: the interrupt enabled again";
        }
    }
}

// A claim of a port that another open file holds waits until that file lets it go (its
// PPRELEASE or its close), as parport_claim_or_block sleeps; an exclusive holder is still ENXIO.
TEST(PpdevModel, AClaimOfAPortAnotherFileHoldsWaitsForTheRelease) {
    PortBus bus;
    PpdevPort port{888};
    PpdevFile first(bus, port);
    PpdevFile second(bus, port);
    ASSERT_EQ(first.Ioctl(PPCLAIM, nullptr), 0);
    bus.traffic.clear();
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), ppdev_model::Waits);
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), ppdev_model::Waits) << "asked again";
    EXPECT_TRUE(bus.traffic.empty()) << "a waiting claim writes nothing";
    EXPECT_FALSE(second.Claimed());
    // The expected count is relative to the value read here, so the test does not depend on what
    // the earlier requests did to the counter. Exactly one is added for a PPRELEASE.
    const unsigned released = port.releases;
    EXPECT_EQ(first.Ioctl(PPRELEASE, nullptr), 0);
    EXPECT_EQ(port.releases, released + 1);
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), 0);
    // The release gave up the claim but not the open file, so the first one can queue again behind
    // the second.
    EXPECT_EQ(first.Ioctl(PPCLAIM, nullptr), ppdev_model::Waits) << "now the first one waits";
    second.Close();
    EXPECT_EQ(first.Ioctl(PPCLAIM, nullptr), 0) << "a close lets the port go too";
    // The first file is registered and holds the port at this point. An exclusive registration can
    // never be satisfied by waiting for a release, so the answer is -ENXIO and not Waits.
    PpdevFile exclusive(bus, port);
    EXPECT_EQ(exclusive.Ioctl(PPEXCL, nullptr), 0);
    EXPECT_EQ(exclusive.Ioctl(PPCLAIM, nullptr), -ENXIO) << "registration fails at once";
}

// Registrations of other processes, as the kernel's one list of a port's devices holds them.
class OneList : public ppdev_model::PortRegistry {
  public:
    int shared = 0;
    bool exclusive = false;
    // Refuses when an exclusive registration exists, or when one is wanted while others are
    // registered. A refusal changes neither field. Success returns the new count, which is
    // positive and so cannot be taken for an error code.
    int Register(std::uint16_t, bool wantExclusive) override {
        if (exclusive || (wantExclusive && shared > 0)) return -ENXIO;
        exclusive = wantExclusive;
        ++shared;
        return shared;
    }
    // Clearing the flag without looking at the handle is right because an exclusive registration
    // is always the only one: it is granted only at a count of 0 and blocks all others until it
    // goes.
    void Unregister(int) override {
        --shared;
        exclusive = false;
    }
};

TEST(PpdevModel, AnotherProcesssRegistrationKeepsAnExclusiveOpenerOut) {
    // Declared first and therefore destroyed last, after the ports that hold its address and the
    // files that use those ports.
    OneList list;
    PortBus bus;
    PpdevPort ours{888};
    ours.registry = &list;
    // Two separate PpdevPort objects share nothing but the registry, so the refusal below can only
    // come from there.
    PpdevPort theirs{888};  // the same port as another process's model sees it
    theirs.registry = &list;
    PpdevFile first(bus, theirs);
    PpdevFile second(bus, ours);
    EXPECT_EQ(first.Ioctl(PPEXCL, nullptr), 0);
    EXPECT_EQ(first.Ioctl(PPCLAIM, nullptr), 0);
    EXPECT_EQ(second.Ioctl(PPEXCL, nullptr), 0);
    bus.traffic.clear();
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), -ENXIO);
    EXPECT_TRUE(bus.traffic.empty()) << "a refused claim writes nothing";
    EXPECT_FALSE(second.Claimed());
    first.Close();
    EXPECT_EQ(second.Ioctl(PPCLAIM, nullptr), 0) << "the holder has gone";
    second.Close();
    // Counts 0, 1, 0, 1, 0 through the test. Had the refused claim been unregistered as well at a
    // later close, the count would end below zero.
    EXPECT_EQ(list.shared, 0);
}

}  // namespace
