// --adapter: the USB adapter as the port, with or without its device named.

#include <gtest/gtest.h>

#include "app/options.h"

// Feeds argument lists to app::ParseOptions and checks the result: accepted forms must select the
// adapter backend and keep the device path as typed, refused ones must give an exact error text.
// Both tests are tables, so a new form or conflict is one more row.
TEST(AdapterOptions, TheAdapterIsTakenWithOrWithoutItsDevice) {
    const struct {
        std::vector<std::string> args;
        // Empty when the option names no device.
        std::string device;
    } cases[] = {
        {{"--adapter"}, ""},
        {{"--adapter=/dev/ttyUSB0"}, "/dev/ttyUSB0"},
        {{"--trace=t.txt", "--adapter=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
         "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
    };
    for (const auto& c : cases) {
        const app::ParsedOptions p = app::ParseOptions(c.args);
        // Stops at a parse error, since the options checked below would then mean little.
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.options.backend, app::BackendKind::Adapter);
        EXPECT_EQ(p.options.adapterDevice, c.device);
    }
}

TEST(AdapterOptions, BadUsesGiveOneClearLine) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--adapter="},
         "--adapter=DEVICE needs a device, e.g. --adapter=/dev/ttyUSB0 (or --adapter alone to "
         "find it)"},
        {{"--adapter", "--adapter"}, "--adapter is given twice: give it once"},
        {{"--adapter", "--adapter=/dev/ttyUSB0"}, "--adapter is given twice: give it once"},
        {{"--adapter", "--port=ppdev"},
         "--adapter chooses the USB adapter as the port: leave out --port"},
        {{"--adapter", "--dip=3"},
         "--dip sets the simulated board: it has no meaning with --adapter"},
        {{"--adapter=/dev/ttyACM0", "--board-only"},
         "--board-only shows the simulated board: leave out --adapter"},
    };
    // The whole text is compared, so rewording a message in the parser means changing its row too.
    // Both spellings count as one option: "--adapter" followed by "--adapter=/dev/ttyUSB0" is a
    // repeat.
    for (const auto& c : cases) EXPECT_EQ(app::ParseOptions(c.args).error, c.error);
}
