/*
 * Builds the timeline's panel: a row of controls above the view and two lines of readings below
 * it. The controls act on the view, which holds the scale, the pause and the span shown; the view
 * calls back when its texts change, and the panel copies them into the labels. Saving asks for a
 * path, forms the whole content in memory, from the recorder's history or from a picture of the
 * view, and then hands it to one common writing step that reports failure.
 */
#include "board_window/timeline_panel.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "ui/accessibility.h"
#include "ui/file_export.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace board {
namespace {

// One chooser shared by the whole program, made on first use and empty until SetFileChooser()
// fills it; while it is empty, the Qt file dialog is used.
TimelinePanel::FileChooser& Chooser() {
    static TimelinePanel::FileChooser chooser;
    return chooser;
}

// The file chosen, with the extension added when the name has none.
QString ChooseFile(QWidget* parent, const QString& caption, const QString& suggested,
                   const QString& filter, const QString& extension) {
    QString path = Chooser() ? Chooser()(caption, suggested, filter)
                             : QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    // An empty path means the choice was cancelled and must stay empty, or the extension alone
    // would pass for a file name. "a" becomes "a.vcd", while "a.txt" is left as it is.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += extension;
    return path;
}

constexpr int DefaultChoice = 5;  // 50 ms a division: half a second, a dozen motor steps

}  // namespace

void TimelinePanel::SetFileChooser(FileChooser chooser) {
    Chooser() = std::move(chooser);
}

// Microseconds per division. The position in this list is also the index in the combo box, so
// DefaultChoice must be looked at again when an entry is added or moved.
const std::vector<std::uint64_t>& TimelinePanel::PerDivisionChoices() {
    static const std::vector<std::uint64_t> choices = {1000,  2000,   5000,   10000,  20000,
                                                       50000, 100000, 200000, 500000, 1000000};
    return choices;
}

TimelinePanel::TimelinePanel(QWidget* parent, port::PinRecorder& recorder)
    : QWidget(parent), recorder_(recorder) {
    View = new TimelineView(this, recorder);
    View->move(5, ControlsHeight);
    // The view's size sets the panel's, so the view has to be made first; the 10 pixels are the
    // 5-pixel margins at its left and right.
    setFixedSize(View->width() + 10, ControlsHeight + View->height() + ReadoutHeight);

    auto* perDivisionLabel = new QLabel(ui::Tr("Escala"), this);
    perDivisionLabel->setGeometry(8, 4, 44, 20);
    PerDivision = new QComboBox(this);
    PerDivision->setGeometry(54, 3, 100, 22);
    perDivisionLabel->setBuddy(PerDivision);  // a screen reader reads the label with the choice
    for (std::uint64_t us : PerDivisionChoices()) {
        // The division is a whole-number one, so a choice below a second must be a multiple of
        // 1000: 500000 gives "500 ms/div" and 1000000 gives "1 s/div".
        PerDivision->addItem(us < 1000000 ? QStringLiteral("%1 ms/div").arg(us / 1000)
                                          : QStringLiteral("%1 s/div").arg(us / 1000000));
    }
    PerDivision->setCurrentIndex(DefaultChoice);
    // The combo box is not connected yet, so setting its index does not reach the view; the scale
    // is given to it directly.
    View->SetPerDivision(PerDivisionChoices()[DefaultChoice]);
    // A choice that a screen reader makes during a motor's step is taken after the step.
    connect(PerDivision, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the combo box has no current item, and as a size_t it would lie far
        // outside the list.
        if (index < 0) return;
        ui::AsUserAction(this, [this, index] {
            View->SetPerDivision(PerDivisionChoices()[static_cast<std::size_t>(index)]);
        });
    });

    Pause = new QPushButton(ui::Tr("Pausa"), this);
    Pause->setGeometry(164, 3, 70, 22);
    Pause->setCheckable(true);
    connect(Pause, &QPushButton::toggled, this, [this](bool on) { View->SetPaused(on); });

    SaveVcd = new QPushButton(ui::Tr("Guardar VCD…"), this);
    SaveVcd->setGeometry(360, 3, 110, 22);
    SaveImage = new QPushButton(ui::Tr("Guardar imagen…"), this);
    SaveImage->setGeometry(476, 3, 114, 22);
    connect(SaveVcd, &QPushButton::clicked, this, [this] {
        // The span shown when the button was pressed, also while live.
        const QString path = ChooseFile(
            this, ui::Tr("Guardar VCD…"),
            ui::SuggestedPath(QStandardPaths::DocumentsLocation, QStringLiteral("cronograma-"),
                              QStringLiteral(".vcd"), QDateTime::currentDateTime()),
            QStringLiteral("Value Change Dump (*.vcd)"), QStringLiteral(".vcd"));
        if (!path.isEmpty()) WriteVcd(path);
    });
    connect(SaveImage, &QPushButton::clicked, this, [this] {
        const QString path = ChooseFile(
            this, ui::Tr("Guardar imagen…"),
            ui::SuggestedPath(QStandardPaths::PicturesLocation, QStringLiteral("cronograma-"),
                              QStringLiteral(".png"), QDateTime::currentDateTime()),
            QStringLiteral("Imagen PNG (*.png)"), QStringLiteral(".png"));
        if (!path.isEmpty()) WriteImage(path);
    });

    // The two rows of 16 pixels start 2 below the view and end 34 below it, which ReadoutHeight
    // has to hold.
    const int readoutTop = ControlsHeight + View->height() + 2;
    PointerReading = new QLabel(this);
    PointerReading->setGeometry(8, readoutTop, width() - 16, 16);
    CursorReading = new QLabel(this);
    CursorReading->setGeometry(8, readoutTop + 16, width() - 16, 16);
    View->OnTextChanged([this] { ShowReadings(); });
    // Fills the labels once now, as the callback runs only on a later change.
    ShowReadings();

    // For a screen reader: a group named as its toggle, each control named by its label.
    ui::ReadInScreenOrder(this);
    setAccessibleName(ui::Tr("Cronograma"));
    ui::Describe(PerDivision, ui::Tr("Escala"), ui::Tr("Tiempo por división del cronograma"));
    ui::Describe(View, ui::Tr("Líneas del puerto en el tiempo"),
                 ui::Tr("Flechas: mueven el cursor elegido (Mayúsculas: una división); A y B: "
                        "eligen el cursor; Inicio y Fin: a los bordes; Supr: quita los cursores"));
    ui::Describe(PointerReading, ui::Tr("Lectura bajo el cursor"), QString());
    ui::Describe(CursorReading, ui::Tr("Lectura de los cursores A y B"), QString());
}

// An empty text from the view means that there is nothing to read, and a hint takes its place so
// that neither label is ever blank.
void TimelinePanel::ShowReadings() {
    const QString pointer = View->PointerText();
    PointerReading->setText(pointer.isEmpty() ? ui::Tr("Cursor: fuera del cronograma")
                                              : ui::Tr("Cursor: ") + pointer);
    const QString cursors = View->CursorText();
    CursorReading->setText(
        cursors.isEmpty() ? ui::Tr("Clic: cursores A y B; clic derecho: quitarlos") : cursors);
}

// Exports only the port and the span that the view holds at this call, not the whole history.
// Returns false once the user has been told of a failure.
bool TimelinePanel::WriteVcd(const QString& path) {
    const std::string text = port::HistoryToVcd(recorder_.History(), View->Port(), View->StartUs(),
                                                View->EndUs(), recorder_.HasStatus(), "sim");
    // The size is passed explicitly, so the bytes are copied without a search for a terminating
    // zero.
    return WriteWhole(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

bool TimelinePanel::WriteImage(const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Only the view is pictured, without the controls and readings. Encoding into memory first
    // means that a picture that cannot be formed leaves the chosen file untouched.
    if (!View->grab().save(&buffer, "PNG")) {
        ui::MessageBox(ui::SaveFailedText(path, ui::Tr("no se pudo formar la imagen")), this);
        return false;
    }
    return WriteWhole(path, bytes);
}

bool TimelinePanel::WriteWhole(const QString& path, const QByteArray& bytes) {
    // The writer returns a reason only when it fails; no value means that the file was written.
    if (const std::optional<QString> reason = ui::WriteWholeFile(path, bytes)) {
        ui::MessageBox(ui::SaveFailedText(path, *reason), this);
        return false;
    }
    return true;
}

}  // namespace board
