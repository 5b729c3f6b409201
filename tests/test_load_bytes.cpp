// The byte each of the 16 data-load and 8 control-load buttons writes, from start-up. The
// control numbers, addresses and bytes are written out here rather than taken from the panel's
// tables of lines, so that a wrong bit value or a swapped button in those tables fails.

#include <vector>

#include "tests/support/panel_fixture.h"

using testing_support::PanelTest;
using testing_support::PortWrite;

namespace {

// The ON buttons of D0 to D7 and of C0 to C3, by control number.
const std::vector<int> DataOnButtons{1, 3, 5, 7, 9, 11, 13, 15};
const std::vector<int> ControlOnButtons{28, 30, 32, 34};

class LoadBytesTest : public PanelTest {
  protected:
    // A main window just started: the start-up writes are done and forgotten.
    void Restart() {
        form.reset();
        form = std::make_unique<panel::Form1>();
        ui::Invoke([this] { form->Form_Load(); });
        port->writes.clear();
    }
};

TEST_F(LoadBytesTest, EachButtonWritesItsOwnByte) {
    struct Row {
        const char* button;
        int command;
        bool allOnFirst;  // clicked after every ON button of its register, else alone
        std::uint16_t address;
        std::uint8_t byte;
    };
    // An ON button alone writes its line's bit; an OFF button after all the lines of its
    // register are on writes all but its bit. Control bytes pass through the inversion of C0, C1
    // and C3 (XOR 11): every line on is 15, written as 4.
    const Row rows[] = {
        {"ON D0", 1, false, 888, 1},    {"ON D1", 3, false, 888, 2},
        {"ON D2", 5, false, 888, 4},    {"ON D3", 7, false, 888, 8},
        {"ON D4", 9, false, 888, 16},   {"ON D5", 11, false, 888, 32},
        {"ON D6", 13, false, 888, 64},  {"ON D7", 15, false, 888, 128},
        {"OFF D0", 2, true, 888, 254},  {"OFF D1", 4, true, 888, 253},
        {"OFF D2", 6, true, 888, 251},  {"OFF D3", 8, true, 888, 247},
        {"OFF D4", 10, true, 888, 239}, {"OFF D5", 12, true, 888, 223},
        {"OFF D6", 14, true, 888, 191}, {"OFF D7", 16, true, 888, 127},
        {"ON C0", 28, false, 890, 10},  {"ON C1", 30, false, 890, 9},
        {"ON C2", 32, false, 890, 15},  {"ON C3", 34, false, 890, 3},
        {"OFF C0", 29, true, 890, 5},   {"OFF C1", 31, true, 890, 6},
        {"OFF C2", 33, true, 890, 0},   {"OFF C3", 35, true, 890, 12},
    };
    for (const Row& r : rows) {
        Restart();
        if (r.allOnFirst) {
            const bool data = r.address == 888;
            for (int on : data ? DataOnButtons : ControlOnButtons) Click(on);
            const std::uint8_t allOn = data ? 255 : 4;
            ASSERT_EQ(port->writes.back(), (PortWrite{r.address, allOn})) << r.button;
            port->writes.clear();
        }
        Click(r.command);
        EXPECT_EQ(port->writes, (std::vector<PortWrite>{{r.address, r.byte}})) << r.button;
    }
}

}  // namespace
