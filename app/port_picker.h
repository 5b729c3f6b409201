#pragma once
// A card at another address, chosen in the window: with --port=ppdev, no mapping by hand and no
// port at 888, 956 or 632 but others present (a PCIe card, say), a dialog before the main window
// lists the ports (device, address, modes) and lets the user pick which serves LPT1, LPT2 and
// LPT3. The choice becomes the mappings by hand, and the equivalent --ppdev options go to stderr
// so that they can be put in the desktop entry.

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "app/options.h"
#include "port/linux/linux_io.h"
#include "port/linux/parport_list.h"

class QComboBox;
class QPushButton;
class QTableWidget;

namespace app {

class PortPicker : public QDialog {
  public:
    explicit PortPicker(const std::vector<port::ParportInfo>& ports, QWidget* parent = nullptr);

    // The list of LPTn's choice (1-3): "(ninguno)" first, then each device.
    QComboBox* Choice(int lpt) const { return choices_.at(static_cast<std::size_t>(lpt - 1)); }
    QPushButton* AcceptButton() const { return accept_; }
    QPushButton* CancelButton() const { return cancel_; }
    QTableWidget* Table() const { return table_; }
    // The LPTs given a device, in order.
    std::vector<port::PpdevMapping> Mappings() const;

  private:
    void Check();

    std::vector<port::ParportInfo> ports_;
    std::vector<QComboBox*> choices_;
    QTableWidget* table_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Asks the user; nullopt when the dialog is cancelled.
using AskForPorts = std::function<std::optional<std::vector<port::PpdevMapping>>(
    const std::vector<port::ParportInfo>&)>;

// Shows the dialog when the options and the machine call for it and puts the choice into
// options.ppdev; false when the user cancels. A QApplication is made for the dialog if none
// exists yet. io and ask default to the real system and the dialog.
bool ChoosePortsIfNeeded(Options& options, int& argc, char** argv, port::LinuxIo* io = nullptr,
                         const AskForPorts& ask = {});

// The command-line options of a choice: "--port=ppdev --ppdev=LPT1:/dev/parport0 ...".
std::string ChoiceAsOptions(const std::vector<port::PpdevMapping>& mappings);

}  // namespace app
