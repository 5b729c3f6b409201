/*
 * Lets the user assign LPT ports to the machine's parallel devices when ppdev is asked for without
 * mappings and no device sits at one of port::Bases. ChoosePortsIfNeeded decides whether to ask,
 * gets the answer from the caller's function or from a modal PortPicker, and stores it in
 * options.ppdev. In the dialog, a change in a list runs Check, which enables or disables the
 * accept button, and the mappings are read once the dialog is accepted. Lists and devices are tied
 * by position: index 0 is no port, and index n is ports_[n - 1].
 */
#include "app/port_picker.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "port/registers.h"
#include "rt/said.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace app {
namespace {

// The choice of no port, in the windows' language (known once the application exists).
QString None() {
    return ui::Tr("(ninguno)");
}

// Closing the window counts as cancelling, since exec then returns Rejected. The mappings are
// built while the picker still exists, because they come from its lists.
std::optional<std::vector<port::PpdevMapping>> RunDialog(
    const std::vector<port::ParportInfo>& ports) {
    PortPicker picker(ports);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.Mappings();
}

}  // namespace

PortPicker::PortPicker(const std::vector<port::ParportInfo>& ports, QWidget* parent)
    : QDialog(parent), ports_(ports) {
    setWindowTitle(QString::fromLatin1(ui::AppTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        ui::Tr("No hay puerto paralelo en 888, 956 ni 632. Estos son los puertos que hay;\n"
               "elija cuál sirve como LPT1 (y, si quiere, como LPT2 y LPT3):")));

    table_ = new QTableWidget(static_cast<int>(ports.size()), 3, this);
    table_->setHorizontalHeaderLabels(
        {ui::Tr("Dispositivo"), ui::Tr("Dirección"), ui::Tr("Modos")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    for (std::size_t row = 0; row < ports.size(); ++row) {
        const port::ParportInfo& p = ports[row];
        const QString cells[] = {
            QString::fromStdString(p.Device()),
            QString::fromStdString(std::to_string(p.base) + " (" + port::HexAddress(p.base) + ")"),
            QString::fromStdString(p.modes)};
        for (int column = 0; column < 3; ++column)
            table_->setItem(static_cast<int>(row), column, new QTableWidgetItem(cells[column]));
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Tall enough for its rows and no more: the header, the summed row heights and the frame above
    // and below. The vertical header, though hidden, still knows the row heights.
    table_->setMaximumHeight(table_->horizontalHeader()->height() +
                             table_->verticalHeader()->length() + 2 * table_->frameWidth());
    layout->addWidget(table_);

    auto* form = new QFormLayout;
    for (int i = 0; i < port::PortCount; ++i) {
        auto* choice = new QComboBox(this);
        choice->addItem(None());
        for (const port::ParportInfo& p : ports)
            choice->addItem(QString::fromStdString(p.Device()));
        // The first list starts on the first device and the others on none, so accepting at once
        // maps LPT1 to ports_[0].
        choice->setCurrentIndex(i == 0 && !ports.empty() ? 1 : 0);
        // Connected after the starting index is set: that change would otherwise run Check while
        // accept_ is still null.
        connect(choice, &QComboBox::currentIndexChanged, this, [this] { Check(); });
        choices_.push_back(choice);
        // "&H378" literally: a single & would make H a mnemonic.
        form->addRow(QString::fromStdString(port::PortName(i) + ":").replace("&", "&&"), choice);
    }
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    accept_ = new QPushButton(ui::Tr("Aceptar"), this);
    cancel_ = new QPushButton(ui::Tr("Cancelar"), this);
    accept_->setDefault(true);
    buttons->addWidget(accept_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the button's first state, as the starting choices were made before their signals were
    // connected. Without ports, it stays disabled.
    Check();
}

// A device serves one LPT at most, and some LPT must have one.
void PortPicker::Check() {
    std::vector<int> chosen;
    for (const QComboBox* choice : choices_) {
        // Index 0 is left out, so that several LPTs may go without a device and not count as a
        // repeat.
        if (choice->currentIndex() > 0) chosen.push_back(choice->currentIndex());
    }
    // adjacent_find sees only neighbours, so equal indexes must be brought together first: lists
    // at 2, 1, 2 give 1, 2, 2 and the button is disabled, while 2, 0, 1 gives 1, 2 and passes.
    std::sort(chosen.begin(), chosen.end());
    const bool twice = std::adjacent_find(chosen.begin(), chosen.end()) != chosen.end();
    accept_->setEnabled(!chosen.empty() && !twice);
}

std::vector<port::PpdevMapping> PortPicker::Mappings() const {
    std::vector<port::PpdevMapping> mappings;
    for (int i = 0; i < port::PortCount; ++i) {
        const int index = choices_[static_cast<std::size_t>(i)]->currentIndex();
        // LPT numbers start at 1 and the lists at 0; with the lists at 0, 2, 0 the result is the
        // single mapping of LPT2 to ports_[1].
        if (index > 0)
            mappings.push_back({i + 1, ports_[static_cast<std::size_t>(index - 1)].Device()});
    }
    return mappings;
}

std::string ChoiceAsOptions(const std::vector<port::PpdevMapping>& mappings) {
    std::string text = "--port=ppdev";
    for (const port::PpdevMapping& m : mappings)
        text += " --ppdev=LPT" + std::to_string(m.lpt) + ":" + m.device;
    return text;
}

// True means that the start may go on, not that a port was chosen: it is also the answer when
// there was nothing to ask.
bool ChoosePortsIfNeeded(Options& options, int& argc, char** argv, port::LinuxIo* io,
                         const AskForPorts& ask) {
    if (options.backend != BackendKind::Ppdev || !options.ppdev.empty()) return true;
    // Owns the default access to the system for the rest of the function; io itself only borrows,
    // whether from here or from the caller.
    std::unique_ptr<port::LinuxIo> systemIo;
    if (io == nullptr) {
        systemIo = port::MakeLinuxIo();
        io = systemIo.get();
    }
    const auto ports = port::ListParports(*io);
    if (!ports || ports->empty()) return true;  // the backend says what to do
    // One port at a usual address is enough to skip the dialog, even when other cards are present:
    // ports at 888 and 53248 start without a question.
    for (const port::ParportInfo& p : *ports) {
        if (std::find(std::begin(port::Bases), std::end(port::Bases), p.base) !=
            std::end(port::Bases))
            return true;
    }
    std::optional<std::vector<port::PpdevMapping>> choice;
    if (ask) {
        choice = ask(*ports);
    } else {
        // An application made here lasts only until the end of this block, after the dialog's
        // widgets are gone, so the main window needs another. One that already exists is used as
        // it is, with the language it has.
        std::unique_ptr<QApplication> application;
        if (QApplication::instance() == nullptr) {
            application = std::make_unique<QApplication>(argc, argv);
            ui::InstallLanguage(
                ui::ParseLanguage(options.language).value_or(ui::Language::Spanish));
        }
        choice = RunDialog(*ports);
    }
    // On a cancelled dialog the options stay as they were, and the caller learns of it from the
    // false.
    if (!choice) {
        std::fprintf(stderr, "trainer-panel: %s\n",
                     rt::Said("no port chosen for --port=ppdev",
                              "no se eligió ningún puerto para --port=ppdev")
                         .c_str());
        return false;
    }
    options.ppdev = *choice;
    std::fprintf(stderr, "trainer-panel: %s: %s\n",
                 rt::Said("the ports chosen, as options for the command line or the desktop entry",
                          "los puertos elegidos, como opciones para la línea de órdenes o el "
                          "lanzador del escritorio")
                     .c_str(),
                 ChoiceAsOptions(*choice).c_str());
    return true;
}

}  // namespace app
