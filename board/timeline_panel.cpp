/*
 * Lays out a timeline view with its controls above and two lines of readings below. The controls
 * push the scale and the pause state into the view, and the view calls back to refresh the
 * readings whenever its text changes. Saving first asks for a path, then writes either the
 * recorder's history over the view's span or a picture of the view; a failed write shows a message
 * box and returns false.
 */
#include "board/timeline_panel.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "ui/platform.h"

namespace board {
namespace {

// One chooser shared by all panels, created empty on first use.
TimelinePanel::FileChooser& Chooser() {
    static TimelinePanel::FileChooser chooser;
    return chooser;
}

// An installed chooser replaces the dialog. An empty path means nothing was chosen, and the save
// buttons then write nothing.
QString ChooseFile(QWidget* parent, const QString& caption, const QString& filter) {
    if (Chooser()) return Chooser()(caption, filter);
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

// An index into PerDivisionChoices(), so inserting a shorter scale ahead of it would change the
// default.
constexpr int DefaultChoice = 5;  // 50 ms a division: half a second, a dozen motor steps

}  // namespace

// Passing an empty function brings the file dialog back.
void TimelinePanel::SetFileChooser(FileChooser chooser) {
    Chooser() = std::move(chooser);
}

// Microseconds per division. The combo box is filled in this order, so its index also serves as
// the index here.
const std::vector<std::uint64_t>& TimelinePanel::PerDivisionChoices() {
    static const std::vector<std::uint64_t> choices = {1000,  2000,   5000,   10000,  20000,
                                                       50000, 100000, 200000, 500000, 1000000};
    return choices;
}

TimelinePanel::TimelinePanel(QWidget* parent, port::PinRecorder& recorder)
    : QWidget(parent), recorder_(recorder) {
    View = new TimelineView(this, recorder);
    View->move(5, ControlsHeight);
    setFixedSize(View->width() + 10, ControlsHeight + View->height() + ReadoutHeight);

    auto* perDivisionLabel = new QLabel(QStringLiteral("Escala"), this);
    perDivisionLabel->setGeometry(8, 4, 44, 20);
    PerDivision = new QComboBox(this);
    PerDivision->setGeometry(54, 3, 100, 22);
    for (std::uint64_t us : PerDivisionChoices()) {
        // Whole-number division: 500000 reads "500 ms/div" and 1000000 reads "1 s/div".
        PerDivision->addItem(us < 1000000 ? QStringLiteral("%1 ms/div").arg(us / 1000)
                                          : QStringLiteral("%1 s/div").arg(us / 1000000));
    }
    PerDivision->setCurrentIndex(DefaultChoice);
    // The combo box is not connected yet, so the view must be given the default scale directly.
    View->SetPerDivision(PerDivisionChoices()[DefaultChoice]);
    connect(PerDivision, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when nothing is selected, which would become a huge subscript.
        if (index >= 0) View->SetPerDivision(PerDivisionChoices()[static_cast<std::size_t>(index)]);
    });

    Pause = new QPushButton(QStringLiteral("Pausa"), this);
    Pause->setGeometry(164, 3, 70, 22);
    Pause->setCheckable(true);
    connect(Pause, &QPushButton::toggled, this, [this](bool on) { View->SetPaused(on); });

    SaveVcd = new QPushButton(QStringLiteral("Guardar VCD…"), this);
    SaveVcd->setGeometry(360, 3, 110, 22);
    SaveImage = new QPushButton(QStringLiteral("Guardar imagen…"), this);
    SaveImage->setGeometry(476, 3, 114, 22);
    connect(SaveVcd, &QPushButton::clicked, this, [this] {
        // The span shown when the button was pressed, also while live.
        const QString path = ChooseFile(this, QStringLiteral("Guardar VCD…"),
                                        QStringLiteral("Value Change Dump (*.vcd)"));
        if (!path.isEmpty()) WriteVcd(path);
    });
    connect(SaveImage, &QPushButton::clicked, this, [this] {
        const QString path =
            ChooseFile(this, QStringLiteral("Guardar imagen…"), QStringLiteral("PNG (*.png)"));
        if (!path.isEmpty()) WriteImage(path);
    });

    const int readoutTop = ControlsHeight + View->height() + 2;
    PointerReading = new QLabel(this);
    PointerReading->setGeometry(8, readoutTop, width() - 16, 16);
    CursorReading = new QLabel(this);
    CursorReading->setGeometry(8, readoutTop + 16, width() - 16, 16);
    View->OnTextChanged([this] { ShowReadings(); });
    // Fills both labels at once, without waiting for the view's first change.
    ShowReadings();
}

void TimelinePanel::ShowReadings() {
    const QString pointer = View->PointerText();
    PointerReading->setText(pointer.isEmpty() ? QStringLiteral("Cursor: fuera del cronograma")
                                              : QStringLiteral("Cursor: ") + pointer);
    const QString cursors = View->CursorText();
    CursorReading->setText(cursors.isEmpty()
                               ? QStringLiteral("Clic: cursores A y B; clic derecho: quitarlos")
                               : cursors);
}

bool TimelinePanel::WriteVcd(const QString& path) {
    const std::string text = port::HistoryToVcd(recorder_.History(), View->Port(), View->StartUs(),
                                                View->EndUs(), recorder_.HasStatus(), "sim");
    QFile file(path);
    // The checks run in order and stop at the first failure. QFile buffers what it is given, so
    // the flush is needed to notice an error such as a full disk before reporting success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        ui::MessageBox(QStringLiteral("No se pudo escribir %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool TimelinePanel::WriteImage(const QString& path) {
    // Grabs the view alone, leaving out the buttons and readings. The format is PNG whatever
    // suffix the path has.
    if (!View->grab().save(path, "PNG")) {
        ui::MessageBox(QStringLiteral("No se pudo escribir la imagen %1").arg(path));
        return false;
    }
    return true;
}

}  // namespace board
