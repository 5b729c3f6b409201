// The dialog that picks a card at another address, on the offscreen platform, and when it is
// asked for.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "app/port_picker.h"
#include "tests/support/fake_linux_io.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

namespace {

// Two ports at addresses that belong to none of the three LPTs, so the address alone cannot tell
// which LPT either should serve. Their modes differ, so a row that showed the wrong port's modes
// would be noticed.
std::vector<port::ParportInfo> TwoCards() {
    port::ParportInfo a;
    a.name = "parport0";
    a.base = 0xD010;
    a.modes = "PCSPP,TRISTATE,EPP";
    port::ParportInfo b;
    b.name = "parport1";
    b.base = 0xE000;
    b.modes = "PCSPP";
    return {a, b};
}

}  // namespace

TEST(PortPicker, ListsEachPortAndTakesLptOneFromTheFirst) {
    app::PortPicker picker(TwoCards());
    QTableWidget* table = picker.Table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QString::fromUtf8("Dirección"));
    EXPECT_EQ(table->item(0, 0)->text(), "/dev/parport0");
    // The address appears in decimal and in BASIC's hexadecimal notation: 0xD010 is 53264.
    EXPECT_EQ(table->item(0, 1)->text(), "53264 (&HD010)");
    EXPECT_EQ(table->item(0, 2)->text(), "PCSPP,TRISTATE,EPP");
    EXPECT_EQ(table->item(1, 1)->text(), "57344 (&HE000)");
    EXPECT_EQ(picker.Choice(1)->currentText(), "/dev/parport0");
    // Only LPT1 gets a device to begin with. Giving the first device to LPT2 as well would break
    // the rule that a device serves one LPT.
    EXPECT_EQ(picker.Choice(2)->currentText(), "(ninguno)");
    const auto* form = picker.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    // The label is looked up through the form layout, which ties it to its combo box, so the check
    // also covers that the text stands beside the right choice.
    const auto* label = qobject_cast<QLabel*>(form->labelForField(picker.Choice(1)));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "LPT1 (888, &&H378):") << "the & shown, not a mnemonic";
    EXPECT_EQ(picker.AcceptButton()->text(), "Aceptar");
    EXPECT_EQ(picker.CancelButton()->text(), "Cancelar");
    ASSERT_TRUE(picker.AcceptButton()->isEnabled());
    const auto mappings = picker.Mappings();
    // An LPT left at "(ninguno)" gives no mapping, so the opening state yields one entry. The
    // ASSERT guards the indexing below.
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].lpt, 1);
    EXPECT_EQ(mappings[0].device, "/dev/parport0");
}

TEST(PortPicker, ADeviceServesOneLptAndSomeLptMustHaveOne) {
    app::PortPicker picker(TwoCards());
    // Index 0 is "(ninguno)", 1 is parport0 and 2 is parport1. LPT1 already has parport0, so the
    // two choices clash and the dialog cannot be accepted.
    picker.Choice(3)->setCurrentIndex(1);  // parport0 a second time
    EXPECT_FALSE(picker.AcceptButton()->isEnabled());
    picker.Choice(1)->setCurrentIndex(2);  // LPT1 parport1, LPT3 parport0
    ASSERT_TRUE(picker.AcceptButton()->isEnabled());
    const auto mappings = picker.Mappings();
    // The mappings come in LPT order, not in the order they were chosen, and LPT2 is skipped.
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].lpt, 1);
    EXPECT_EQ(mappings[0].device, "/dev/parport1");
    EXPECT_EQ(mappings[1].lpt, 3);
    EXPECT_EQ(mappings[1].device, "/dev/parport0");
    // The same choice written as command-line options, with one --ppdev for each mapping.
    EXPECT_EQ(app::ChoiceAsOptions(mappings),
              "--port=ppdev --ppdev=LPT1:/dev/parport1 --ppdev=LPT3:/dev/parport0");
    // With no LPT served there is nothing to accept, although no device is used twice.
    for (int lpt = 1; lpt <= 3; ++lpt) picker.Choice(lpt)->setCurrentIndex(0);
    EXPECT_FALSE(picker.AcceptButton()->isEnabled());
}

TEST(PortPicker, TheButtonsAcceptAndCancel) {
    for (const bool accept : {true, false}) {
        app::PortPicker picker(TwoCards());
        // Shown first, so that isVisible() being false after the click proves that the button
        // closed the dialog.
        picker.show();
        (accept ? picker.AcceptButton() : picker.CancelButton())->click();
        EXPECT_EQ(picker.result(), accept ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(picker.isVisible());
    }
}

// The dialog comes only with --port=ppdev, no mapping by hand, and ports at other addresses
// only; the choice becomes the mappings, and a cancel ends the start.
TEST(PortPicker, IsAskedOnlyForACardAtAnotherAddress) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<long> bases;
        bool asked;
    } cases[] = {
        {"a card only", {"--port=ppdev"}, {0xD010}, true},
        {"two cards", {"--port=ppdev"}, {0xD010, 0xE000}, true},
        {"a port at 888 too", {"--port=ppdev"}, {0xD010, 888}, false},
        {"a port at 632", {"--port=ppdev"}, {632}, false},
        {"mapped by hand", {"--port=ppdev", "--ppdev=LPT1:/dev/parport0"}, {0xD010}, false},
        {"no port", {"--port=ppdev"}, {}, false},
        {"the simulated board", {}, {0xD010}, false},
        {"direct I/O", {"--port=direct"}, {0xD010}, false},
    };
    // A command line as main would get it. The name is a writable array because argv holds plain
    // char pointers, and argv ends with a null pointer as usual.
    int argc = 1;
    char name[] = "trainer-panel";
    char* argv[] = {name, nullptr};
    for (const auto& c : cases) {
        for (const bool cancel : {false, true}) {
            auto kernel = std::make_shared<FakeKernel>();
            for (std::size_t i = 0; i < c.bases.size(); ++i)
                kernel->Add("parport" + std::to_string(i), c.bases[i]);
            FakeLinuxIo io(kernel);
            // Parsed afresh for each run, since ChoosePortsIfNeeded writes the chosen mappings
            // into the options.
            app::Options options = app::ParseOptions(c.args).options;
            const auto before = options.ppdev.size();
            // Stays 0 unless the callback below is handed ports, so it shows both whether the
            // dialog was asked for and how many ports it was given.
            std::size_t listed = 0;
            const bool go = app::ChoosePortsIfNeeded(
                options, argc, argv, &io,
                [&](const std::vector<port::ParportInfo>& ports)
                    -> std::optional<std::vector<port::PpdevMapping>> {
                    listed = ports.size();
                    if (cancel) return std::nullopt;
                    // Picks the last port, so with two cards the result has to be parport1.
                    // Falling back to the first card would be noticed.
                    return std::vector<port::PpdevMapping>{{1, ports.back().Device()}};
                });
            EXPECT_EQ(listed, c.asked ? c.bases.size() : 0u) << c.what;
            // Only a cancelled dialog stops the start; where nothing is asked, the value of cancel
            // makes no difference.
            EXPECT_EQ(go, !(c.asked && cancel)) << c.what;
            if (c.asked && !cancel) {
                ASSERT_EQ(options.ppdev.size(), 1u) << c.what;
                EXPECT_EQ(options.ppdev[0].device,
                          "/dev/parport" + std::to_string(c.bases.size() - 1));
            } else {
                // Neither a cancel nor a start without the dialog adds or removes a mapping: the
                // case mapped by hand keeps its one, the others keep none.
                EXPECT_EQ(options.ppdev.size(), before) << c.what;
            }
        }
    }
}
