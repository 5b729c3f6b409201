// The USB adapter's backend against a fake serial device: finding the adapter, the start-up's
// failures with their fixes, the order of the commands, the reads, and every trouble on the
// line (a restart, lost bytes, garbage, an adapter that goes); and a restart in the middle of
// a frame on a pty, through the real serial calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/linux/adapter_backend.h"
#include "port/linux/adapter_doctor.h"
#include "tests/support/adapter_on_chip.h"
#include "tests/support/fake_serial.h"

using testing_support::Bytes;
using testing_support::FakeLine;
using testing_support::FakeSerialIo;

namespace {

// Short waits: the fake answers at once, and a test of a silence should not last.
port::AdapterTiming Quick() {
    port::AdapterTiming t;
    t.handshakeMs = 300;
    t.helloEveryMs = 20;
    t.answerMs = 100;
    t.writeMs = 100;
    t.freshUs = 60 * 1000 * 1000;  // a streamed sample stays fresh: what is tested is the count
    return t;
}

class AdapterBackendTest : public ::testing::Test {
  protected:
    std::unique_ptr<port::AdapterBackend> Start(const std::string& device = "/dev/ttyUSB0",
                                                bool english = true,
                                                port::AdapterTiming timing = Quick()) {
        return std::make_unique<port::AdapterBackend>(
            std::make_unique<FakeSerialIo>(line), device, english,
            [this](const std::string& text) {
                const std::lock_guard lock(warningsMutex);
                warnings.push_back(text);
            },
            timing);
    }
    // The start-up's failure, with both its texts.
    port::StartError Failure(const std::string& device = "/dev/ttyUSB0") {
        try {
            Start(device);
        } catch (const port::StartError& error) {
            return error;
        }
        ADD_FAILURE() << "the backend started";
        return port::StartError("");
    }
    std::vector<std::string> Warnings() {
        const std::lock_guard lock(warningsMutex);
        return warnings;
    }
    // The bytes written after the handshake's hellos.
    Bytes Commands() {
        Bytes all = line->Written();
        Bytes commands;
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
            if (all[i] == ADAPTER_CMD_HELLO) continue;
            commands.push_back(all[i]);
            commands.push_back(all[i + 1]);
        }
        return commands;
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::mutex warningsMutex;
    std::vector<std::string> warnings;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(AdapterBackendTest, EachStartFailureSaysItsFixInEnglishAndSpanish) {
    struct Case {
        const char* what;
        std::function<void(FakeLine&)> set;
        const char* en;
        const char* es;
    };
    const Bytes noise = {0x14, 0x10, 0xFF, 0x00};
    const Case cases[] = {
        {"no device", [](FakeLine& l) { l.openErrors["/dev/ttyUSB0"] = ENOENT; },
         "there is no /dev/ttyUSB0: plug in the adapter", "no existe /dev/ttyUSB0: conecte"},
        {"no dialout group", [](FakeLine& l) { l.openErrors["/dev/ttyUSB0"] = EACCES; },
         "add the user to group dialout ('sudo adduser $USER dialout')",
         "añada el usuario al grupo dialout"},
        {"busy", [](FakeLine& l) { l.openErrors["/dev/ttyUSB0"] = EBUSY; },
         "/dev/ttyUSB0 is busy: another program has it open", "/dev/ttyUSB0 está ocupado"},
        {"silent firmware", [](FakeLine& l) { l.respond = [](FakeLine&, auto, auto) {}; },
         "does not answer as the trainer adapter", "no responde como el adaptador"},
        {"chatty firmware",
         [noise](FakeLine& l) {
             l.respond = [noise](FakeLine& f, auto, auto) {
                 f.toHost.insert(f.toHost.end(), noise.begin(), noise.end());
             };
         },
         "it runs other firmware, or none", "tiene otro firmware, o ninguno"},
        {"another name",
         [](FakeLine& l) {
             l.respond = [](FakeLine& f, auto, auto) {
                 const Bytes v = testing_support::VersionFrame("blink");
                 f.toHost.insert(f.toHost.end(), v.begin(), v.end());
             };
         },
         "runs other firmware ('blink', protocol 1", "tiene otro firmware ('blink'"},
        {"another protocol",
         [](FakeLine& l) {
             l.respond = [](FakeLine& f, auto, auto) {
                 const Bytes v = testing_support::VersionFrame(ADAPTER_FIRMWARE_NAME, 2);
                 f.toHost.insert(f.toHost.end(), v.begin(), v.end());
             };
         },
         "protocol 2; this panel speaks 1", "protocol 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line = std::make_shared<FakeLine>();
        c.set(*line);
        const port::StartError error = Failure();
        EXPECT_TRUE(Has(error.what(), c.en)) << error.what();
        EXPECT_TRUE(Has(error.Spanish(), c.es)) << error.Spanish();
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
    // The firmware's fixes name the command that writes it.
    EXPECT_TRUE(Has(Failure().what(), "with 'trainer-panel --flash-adapter=/dev/ttyUSB0'"));
}

TEST_F(AdapterBackendTest, WithNoDeviceNamedTheFirstSerialDeviceThatAnswersIsTheAdapter) {
    const std::string by = std::string(port::SerialById) + "/";
    line->byId = {"usb-1a86_USB_Serial-if00-port0", "usb-FTDI_FT232R-if00-port0",
                  "usb-arduino_Uno-if00"};
    line->openErrors[by + line->byId[0]] = EBUSY;
    line->openErrors[by + line->byId[1]] = EACCES;
    EXPECT_EQ(Start("")->Device(), by + line->byId[2]);

    // None answers: the most useful reason, the group before the busy device.
    line->openErrors[by + line->byId[2]] = ENOENT;
    EXPECT_TRUE(Has(Failure("").what(), "group dialout"));
    line->openErrors[by + line->byId[1]] = EBUSY;
    EXPECT_TRUE(Has(Failure("").what(), "is busy"));

    for (const bool exists : {true, false}) {
        line->byId.clear();
        line->byIdExists = exists;
        const port::StartError error = Failure("");
        EXPECT_TRUE(Has(error.what(), "no USB serial device is plugged in")) << error.what();
        EXPECT_TRUE(Has(error.Spanish(), "conecte el adaptador")) << error.Spanish();
    }
}

TEST_F(AdapterBackendTest, ABootloaderTalkingBeforeTheFirmwareAnswersIsNoGarbage) {
    // An Arduino resets as its port opens: the bootloader runs first, and answers a hello
    // with its own bytes (or not at all), then the firmware starts and says so.
    line->respond = [](FakeLine& f, std::uint8_t command, std::uint8_t argument) {
        if (command == ADAPTER_CMD_HELLO && ++f.hellos <= 3) {
            const Bytes stk = {0x14, 0x10, 'S', 0x00};  // an STK500 answer, and a cut frame
            f.toHost.insert(f.toHost.end(), stk.begin(), stk.end());
            if (f.hellos == 3) {
                const Bytes v = testing_support::VersionFrame(
                    ADAPTER_FIRMWARE_NAME, ADAPTER_PROTOCOL_VERSION, ADAPTER_WHY_STARTED);
                f.toHost.insert(f.toHost.end(), v.begin(), v.end());
            }
            return;
        }
        f.GoodAdapter(command, argument);
    };
    auto adapter = Start();
    EXPECT_EQ(adapter->Version().name, ADAPTER_FIRMWARE_NAME);
    EXPECT_EQ(adapter->Version().pinMapName, ADAPTER_PIN_MAP_NAME);
    EXPECT_EQ(adapter->GarbageBytes(), 0u);
    EXPECT_EQ(adapter->In(889), 0x80);
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(AdapterBackendTest, EachWriteOfLpt1IsOneCommandInTheOrderWritten) {
    auto adapter = Start();
    adapter->Out(888, 5);
    adapter->Out(890, 0x2B);
    adapter->Out(889, 7);  // the status register is read-only
    adapter->Out(956, 1);  // LPT2 and LPT3 are absent
    adapter->Out(632, 1);
    adapter->Out(888, 0);
    adapter->Out(890, 0x0B);
    EXPECT_EQ(Commands(), (Bytes{'D', 5, 'C', 0x2B, 'D', 0, 'C', 0x0B}));
    EXPECT_EQ(adapter->In(956), 255);
    EXPECT_EQ(adapter->In(890), 0x0B);  // the control register as written, with no round trip
    EXPECT_EQ(adapter->ExactReads(), 0u);
}

TEST_F(AdapterBackendTest, AReadAsksTheAdapterOnlyWhenItsLastSampleMissesAWrite) {
    line->status = 0xA8;
    auto adapter = Start();
    EXPECT_EQ(adapter->In(889), 0xA8);
    EXPECT_EQ(adapter->ExactReads(), 1u);
    EXPECT_EQ(adapter->In(888), 0);
    EXPECT_EQ(adapter->ExactReads(), 1u);  // the sample was taken after every write
    adapter->Out(888, 0x5A);
    EXPECT_EQ(adapter->In(888), 0x5A);
    EXPECT_EQ(adapter->ExactReads(), 2u);
    EXPECT_EQ(Commands(), (Bytes{'R', 1, 'D', 0x5A, 'R', 2}));
    // A sample streamed after the writes reads at once, one streamed before them does not.
    const int writes = [&] {
        const std::lock_guard lock(line->mutex);
        return line->writes;
    }();
    line->Put(testing_support::SampleFrame(0, 0, 0x33, 0xA8, writes));
    adapter->Out(888, 0x11);
    EXPECT_EQ(adapter->In(888), 0x11);
    EXPECT_EQ(adapter->ExactReads(), 3u);
}

TEST_F(AdapterBackendTest, ARestartOrALossIsSaidOnceAndTheRegistersAreWrittenAgain) {
    struct Case {
        Bytes frame;
        const char* said;
    };
    const Case cases[] = {
        {testing_support::VersionFrame(ADAPTER_FIRMWARE_NAME, ADAPTER_PROTOCOL_VERSION,
                                       ADAPTER_WHY_STARTED),
         "restarted: its lines were set again as the panel had them"},
        {testing_support::ErrorFrame(ADAPTER_LOST_FRAMING, 1), "lost 1 bytes of the line (framing"},
        {testing_support::ErrorFrame(ADAPTER_LOST_OVERRUN | ADAPTER_LOST_COMMAND, 3),
         "lost 3 bytes of the line (overruns, bytes that are no command)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        line = std::make_shared<FakeLine>();
        warnings.clear();
        auto adapter = Start();
        adapter->Out(888, 0x5A);
        adapter->Out(890, 0x2B);
        for (int time = 1; time <= 2; ++time) {
            const std::size_t before = line->Written().size();
            line->Put(c.frame);
            ASSERT_TRUE(line->WaitForWritten(before + 4));
            const Bytes all = line->Written();
            EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{'C', 0x2B, 'D', 0x5A}));
        }
        ASSERT_EQ(Warnings().size(), 1u);
        EXPECT_TRUE(Has(Warnings()[0], c.said)) << Warnings()[0];
        EXPECT_EQ(adapter->In(888), 0x5A);
        EXPECT_EQ(adapter->ExactReads(), 1u);  // the writes' count had to be learnt again
    }
}

// A chip reset in the middle of a frame: the first bytes after the part of the frame it had
// sent are its start's version frame. Each cut here is one whose bytes and the version frame's
// first bytes add up to a frame whose sum is right, as one cut in 256 does; whether the line
// brings them at once or a byte at a time, the restart is said once, the registers are written
// again, and the cut is no garbage.
TEST_F(AdapterBackendTest, AChipResetInTheMiddleOfAFrameIsSaidOnceAndTheLinesAreSetAgain) {
    const Bytes restart = testing_support::VersionFrame(
        ADAPTER_FIRMWARE_NAME, ADAPTER_PROTOCOL_VERSION, ADAPTER_WHY_STARTED);
    // The first bytes of a frame of `size` bytes, the last of them the one that makes these and
    // the restart's first bytes up to that size add up to 0.
    const auto cut = [&](Bytes head, std::size_t size) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < head.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + head[i]);
        for (std::size_t i = 0; i < size - head.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + restart[i]);
        head.back() = static_cast<std::uint8_t>(0u - sum);
        return head;
    };
    Bytes hello = testing_support::VersionFrame();
    hello.resize(20);
    struct Case {
        const char* cut;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a sample after its time's first byte", cut({'S', 0, 0, 0}, ADAPTER_SAMPLE_SIZE)},
        {"a sample after its time", cut({'S', 0, 0, 0x10, 0x27, 0, 0}, ADAPTER_SAMPLE_SIZE)},
        {"a sample before its check byte",
         cut({'S', 0, 0, 1, 2, 3, 4, 0x5A, 0x80, 2, 0}, ADAPTER_SAMPLE_SIZE)},
        {"a report of lost bytes before its check byte",
         cut({'E', ADAPTER_LOST_OVERRUN, 0}, ADAPTER_ERROR_SIZE)},
        {"a hello's answer in its firmware's name", cut(hello, ADAPTER_VERSION_SIZE)},
    };
    for (const Case& c : cases) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.cut) + (byteByByte ? ", a byte at a time" : ", at once"));
            line = std::make_shared<FakeLine>();
            warnings.clear();
            auto adapter = Start();
            adapter->Out(888, 0x5A);
            adapter->Out(890, 0x2B);
            const std::size_t before = line->Written().size();
            Bytes arriving = c.bytes;
            arriving.insert(arriving.end(), restart.begin(), restart.end());
            if (byteByByte) {
                for (const std::uint8_t b : arriving) line->Put({b});
            } else {
                line->Put(arriving);
            }
            ASSERT_TRUE(line->WaitForWritten(before + 4));
            const Bytes all = line->Written();
            EXPECT_EQ(Bytes(all.begin() + static_cast<long>(before), all.end()),
                      (Bytes{'C', 0x2B, 'D', 0x5A}));
            EXPECT_EQ(adapter->In(888), 0x5A);  // an exact read after the registers again
            ASSERT_EQ(Warnings().size(), 1u);
            EXPECT_TRUE(
                Has(Warnings()[0], "restarted: its lines were set again as the panel had them"))
                << Warnings()[0];
            EXPECT_EQ(adapter->GarbageBytes(), 0u);
        }
    }
}

// A frame that ends in the first bytes of a restart's frame is held for what follows it; when
// nothing follows, it is taken as it is. Here the answer to an exact read, whose check byte is
// the version frame's first.
TEST_F(AdapterBackendTest, AFrameEndingAsARestartBeginsIsTakenWhenNothingFollows) {
    // The data that gives the answer to the first exact read (tag 1) that check byte.
    int data = 0;
    while (testing_support::SampleFrame(ADAPTER_SAMPLE_EXACT, 1, data, 0x80, 0).back() !=
           ADAPTER_FRAME_VERSION)
        ++data;
    line->data = data;
    port::AdapterTiming patient = Quick();
    patient.answerMs = 30000;  // what is tested is that the answer is taken, not how soon
    auto adapter = Start("/dev/ttyUSB0", true, patient);
    EXPECT_EQ(adapter->In(888), data);
    EXPECT_EQ(adapter->ExactReads(), 1u);
    EXPECT_FALSE(adapter->Gone());
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(AdapterBackendTest, GarbageOnTheLineIsSkippedAndSaidOnce) {
    // Bytes that start no frame, a frame whose sum is wrong, and bytes that start frames cut
    // off; the samples streamed every millisecond after the answer end the cut frames.
    const Bytes garbage = {0x00, 0xFF, 'S', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'E', 'V'};
    line->respond = [garbage](FakeLine& f, std::uint8_t command, std::uint8_t argument) {
        if (command == ADAPTER_CMD_READ)
            f.toHost.insert(f.toHost.end(), garbage.begin(), garbage.end());
        f.GoodAdapter(command, argument);
        if (command == ADAPTER_CMD_READ) {
            for (int i = 0; i < 3; ++i) {
                const Bytes s = testing_support::SampleFrame(0, 0, f.data, f.status, f.writes);
                f.toHost.insert(f.toHost.end(), s.begin(), s.end());
            }
        }
    };
    auto adapter = Start();
    for (int value : {0x42, 0x24}) {
        adapter->Out(888, static_cast<std::uint8_t>(value));
        EXPECT_EQ(adapter->In(888), value);
    }
    EXPECT_GE(adapter->GarbageBytes(), garbage.size());
    EXPECT_FALSE(adapter->Gone());
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_TRUE(Has(Warnings()[0], "garbage on the line")) << Warnings()[0];
}

TEST_F(AdapterBackendTest, AnAdapterThatGoesIsSaidOnceInTheInterfaceLanguageAndNothingWaits) {
    struct Case {
        bool english;
        bool unplug;  // or it stops answering
        const char* said;
    };
    const Case cases[] = {
        {true, true, "is gone"},
        {false, true, "ya no está"},
        {true, false, "does not answer"},
        {false, false, "no responde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        line = std::make_shared<FakeLine>();
        warnings.clear();
        auto adapter = Start("/dev/ttyUSB0", c.english);
        adapter->Out(890, 0x2B);
        if (c.unplug) {
            line->Unplug();
        } else {
            line->respond = [](FakeLine&, auto, auto) {};
        }
        EXPECT_EQ(adapter->In(888), 255);
        adapter->Out(888, 1);
        EXPECT_EQ(adapter->In(889), 255);
        EXPECT_EQ(adapter->In(890), 0x2B);  // the panel's state is kept
        EXPECT_TRUE(adapter->Gone());
        ASSERT_EQ(Warnings().size(), 1u);
        EXPECT_TRUE(Has(Warnings()[0], c.said)) << Warnings()[0];
        EXPECT_TRUE(Has(Warnings()[0], c.english ? "reads give 255" : "lecturas dan 255"));
    }
}

TEST(AdapterBackendSystem, ANamedDeviceThatIsNotThereStopsTheStartWithItsFix) {
    try {
        port::AdapterBackend adapter(port::MakeSerialIo(), "/nonexistent/ttyUSB9", true);
        FAIL() << "the adapter's backend started";
    } catch (const port::StartError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "there is no /nonexistent/ttyUSB9: plug in the adapter, or name its device, "
                  "e.g. --adapter=/dev/ttyUSB0");
    }
}

// The adapter's end of a pty, played by the test: the backend opens the other end with the
// real serial calls, as it opens a USB serial device.
class PtyAdapter {
  public:
    PtyAdapter() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            char name[128];
            if (::ptsname_r(master_, name, sizeof name) == 0) device_ = name;
        }
    }
    ~PtyAdapter() {
        if (master_ >= 0) ::close(master_);
    }
    PtyAdapter(const PtyAdapter&) = delete;
    PtyAdapter& operator=(const PtyAdapter&) = delete;

    const std::string& Device() const { return device_; }
    bool Send(const Bytes& bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads what the backend writes until the bytes end with `tail` (true), or 30 s of silence.
    // A hello is answered as the adapter answers it.
    bool ReadUntil(const Bytes& tail) {
        for (;;) {
            if (heard_.size() >= tail.size() &&
                std::equal(tail.begin(), tail.end(), heard_.end() - static_cast<long>(tail.size())))
                return true;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            std::uint8_t chunk[64];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; ++i) {
                heard_.push_back(chunk[i]);
                const std::size_t size = heard_.size();
                if (size % 2 == 0 && heard_[size - 2] == ADAPTER_CMD_HELLO && !Send(VersionFrame()))
                    return false;
            }
        }
    }

  private:
    static Bytes VersionFrame() { return testing_support::VersionFrame(); }
    int master_;
    std::string device_;
    Bytes heard_;  // every byte the backend wrote, in order
};

// The chip reset in the middle of a sample on a real line: the backend's reader takes the bytes
// as the pty hands them over, and the restart is said once and the registers written again.
TEST(AdapterBackendSystem, AChipResetInTheMiddleOfAFrameOnAPtyIsSaidOnceAndTheLinesAreSetAgain) {
    PtyAdapter line;
    ASSERT_FALSE(line.Device().empty());
    testing_support::Warnings warnings;
    std::unique_ptr<port::AdapterBackend> adapter;
    // The handshake waits for the hello's answer: the test answers it meanwhile.
    std::thread start([&] {
        adapter = std::make_unique<port::AdapterBackend>(
            port::MakeSerialIo(), line.Device(), true, warnings.Sink(), testing_support::Patient());
    });
    const bool answered = line.ReadUntil({ADAPTER_CMD_HELLO, 0});
    start.join();
    ASSERT_TRUE(answered);
    ASSERT_NE(adapter, nullptr);
    adapter->Out(888, 0x5A);
    adapter->Out(890, 0x2B);
    ASSERT_TRUE(line.ReadUntil({'D', 0x5A, 'C', 0x2B}));
    // A sample cut after four bytes, the fourth making them and the version frame's first eight
    // a frame whose sum is right; then the version frame of the firmware's start.
    const Bytes restart = testing_support::VersionFrame(
        ADAPTER_FIRMWARE_NAME, ADAPTER_PROTOCOL_VERSION, ADAPTER_WHY_STARTED);
    Bytes arriving = {'S', 0, 0, 0};
    std::uint8_t sum = 'S';
    for (std::size_t i = 0; i < ADAPTER_SAMPLE_SIZE - 4; ++i)
        sum = static_cast<std::uint8_t>(sum + restart[i]);
    arriving.back() = static_cast<std::uint8_t>(0u - sum);
    arriving.insert(arriving.end(), restart.begin(), restart.end());
    ASSERT_TRUE(line.Send(arriving));
    ASSERT_TRUE(line.ReadUntil({'C', 0x2B, 'D', 0x5A}));
    // Said before the registers were written again.
    const std::vector<std::string> said = warnings.Lines();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(Has(said[0], "restarted: its lines were set again as the panel had them"))
        << said[0];
    EXPECT_EQ(adapter->GarbageBytes(), 0u);
    EXPECT_FALSE(adapter->Gone());
}

TEST_F(AdapterBackendTest, TheDiagnosisNamesALineThatDoesNotReadBackAndItsWiring) {
    // D3 shorted to ground, D6 to 5 V.
    line->respond = [](FakeLine& f, std::uint8_t command, std::uint8_t argument) {
        f.GoodAdapter(command, argument);
        if (command != ADAPTER_CMD_READ) return;
        f.toHost.resize(f.toHost.size() - ADAPTER_SAMPLE_SIZE);
        const Bytes s = testing_support::SampleFrame(ADAPTER_SAMPLE_EXACT, argument,
                                                     (f.data & ~0x08) | 0x40, f.status, f.writes);
        f.toHost.insert(f.toHost.end(), s.begin(), s.end());
    };
    const port::Diagnosis d =
        port::DiagnoseAdapter(std::make_unique<FakeSerialIo>(line), "/dev/ttyUSB0", Quick());
    EXPECT_FALSE(d.canStart);
    std::vector<std::string> problems;
    for (const std::string& l : d.lines) {
        if (l.rfind("problem: ", 0) == 0) problems.push_back(l);
    }
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "problem: adapter: D3 reads back low when driven high: a short to ground or to "
                  "another line; fix: check the wiring of Arduino pin D5 to DB-25 pin 5 and the "
                  "board's load on it",
                  "problem: adapter: D6 reads back high when driven low: a short to 5 V or to "
                  "another line; fix: check the wiring of Arduino pin D8 to DB-25 pin 8 and the "
                  "board's load on it"}));
    // The registers are left as the panel's start-up leaves them.
    const Bytes all = line->Written();
    EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{'C', 0x0B, 'D', 0}));

    line->openErrors["/dev/ttyUSB1"] = EACCES;
    const port::Diagnosis denied =
        port::DiagnoseAdapter(std::make_unique<FakeSerialIo>(line), "/dev/ttyUSB1", Quick());
    EXPECT_FALSE(denied.canStart);
    ASSERT_EQ(denied.lines.size(), 1u);
    EXPECT_EQ(denied.lines[0].rfind("problem: adapter: permission denied on /dev/ttyUSB1", 0), 0u);
}

}  // namespace
