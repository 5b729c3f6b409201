// --flash-adapter: the avrdude runs that write the adapter's firmware, tried against a fake
// avrdude (a script that logs its arguments); no test runs the real one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "port/linux/adapter_flash.h"

namespace {

// Checks which avrdude commands port::FlashAdapter runs and what it reports, without touching a
// device. Each case builds a throwaway script that logs its arguments and exits 0 for one baud
// rate, passes its path in as avrdude, then compares the log with the expected runs. The last two
// tests cover missing avrdude or firmware and the search for the built .hex file.
class FakeAvrdude {
  public:
    // A script that succeeds only for the given baud rate ("" for never).
    explicit FakeAvrdude(const std::string& baud) {
        char name[] = "/tmp/trainer-fake-avrdude-XXXXXX";
        dir_ = ::mkdtemp(name);
        path_ = dir_ + "/avrdude";
        std::ofstream script(path_);
        // The spaces added around $* let the rate match only as a whole word: for 57600, "-b
        // 115200" falls through to exit 1. An empty rate becomes "none", which neither expected
        // run carries.
        script << "#!/bin/sh\necho \"$*\" >> " << dir_ << "/log\n"
               << "case \" $* \" in *\" -b " << (baud.empty() ? "none" : baud)
               << " \"*) exit 0 ;; esac\nexit 1\n";
        // Closed before any run: the text must be flushed, and Linux refuses to execute a file
        // still open for writing.
        script.close();
        ::chmod(path_.c_str(), 0755);
    }
    ~FakeAvrdude() { std::filesystem::remove_all(dir_); }
    const std::string& Path() const { return path_; }
    // One entry per run, oldest first; empty if the script never ran, as there is then no log.
    std::vector<std::string> Runs() const {
        std::ifstream log(dir_ + "/log");
        std::vector<std::string> runs;
        for (std::string line; std::getline(log, line);) runs.push_back(line);
        return runs;
    }

  private:
    std::string dir_;
    std::string path_;
};

const std::string Hex = "/usr/share/trainer-panel/adapter/trainer-adapter.hex";
const std::string Args = "-p atmega328p -c arduino -P /dev/ttyUSB0 -b ";
const std::string Write = " -D -U flash:w:" + Hex + ":i";

TEST(AdapterFlash, OptibootIsTriedFirstAndTheOldNanoBootloaderThen) {
    const struct {
        std::string takes;
        bool written;
        std::vector<std::string> runs;
        std::string said;
    } cases[] = {
        {"115200",
         true,
         {Args + "115200" + Write},
         "written to /dev/ttyUSB0 (bootloader at 115200"},
        {"57600",
         true,
         {Args + "115200" + Write, Args + "57600" + Write},
         "written to /dev/ttyUSB0 (bootloader at 57600"},
        {"",
         false,
         {Args + "115200" + Write, Args + "57600" + Write},
         "could not write /dev/ttyUSB0 at 115200 nor at 57600 baud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // A new fake for each case, so its log starts empty.
        const FakeAvrdude avrdude(c.takes);
        const port::FlashOutcome outcome =
            port::FlashAdapter("/dev/ttyUSB0", Hex, true, avrdude.Path());
        EXPECT_EQ(outcome.written, c.written);
        // Equality of the whole list also shows that no second run follows a success at 115200.
        EXPECT_EQ(avrdude.Runs(), c.runs);
        ASSERT_EQ(outcome.lines.size(), 1u);
        EXPECT_NE(outcome.lines[0].find(c.said), std::string::npos) << outcome.lines[0];
    }
}

TEST(AdapterFlash, NoAvrdudeOrNoFirmwareIsOneLineWithItsFix) {
    const port::FlashOutcome none =
        port::FlashAdapter("/dev/ttyUSB0", Hex, true, "/nonexistent/avrdude");
    EXPECT_FALSE(none.written);
    EXPECT_EQ(
        none.lines,
        (std::vector<std::string>{"avrdude is not installed: 'sudo apt-get install avrdude'"}));
    // The calls passing true expect English text; this one, passing false, expects Spanish.
    const port::FlashOutcome noHex = port::FlashAdapter("/dev/ttyUSB0", "", false, "avrdude");
    EXPECT_FALSE(noHex.written);
    ASSERT_EQ(noHex.lines.size(), 1u);
    EXPECT_NE(noHex.lines[0].find("no está instalado"), std::string::npos) << noHex.lines[0];
}

TEST(AdapterFlash, TheBuiltFirmwareIsFound) {
    EXPECT_EQ(port::FindAdapterFirmware({"/nonexistent.hex"}), "");
    const std::string built =
        std::filesystem::path(TRAINER_ADAPTER_FIRMWARE).replace_extension(".hex").string();
    // The missing candidate is passed over and the existing one returned unchanged.
    EXPECT_EQ(port::FindAdapterFirmware({"/nonexistent.hex", built}), built);
}

}  // namespace
