#pragma once
// The timeline part of the board window, shown by its "Cronograma" toggle: the strip with its
// controls above it (time per division, "Pausa", "Guardar VCD…", "Guardar imagen…") and the
// pointer's and cursors' readings below it.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>

#include "board_window/timeline_view.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace port {
class PinRecorder;
}

namespace board {

class TimelinePanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int ControlsHeight = 28;
    static constexpr int ReadoutHeight = 36;

    TimelinePanel(QWidget* parent, port::PinRecorder& recorder);

    // Microseconds per division, 1 ms to 1 s, in the order of the choice.
    static const std::vector<std::uint64_t>& PerDivisionChoices();

    TimelineView* View = nullptr;
    QComboBox* PerDivision = nullptr;
    QPushButton* Pause = nullptr;      // "Pausa"
    QPushButton* SaveVcd = nullptr;    // "Guardar VCD…"
    QPushButton* SaveImage = nullptr;  // "Guardar imagen…"
    QLabel* PointerReading = nullptr;
    QLabel* CursorReading = nullptr;

    // The file asked for by a save button: the file dialog, starting at the suggested path (a
    // dated name in Documents or Pictures), unless a test puts its own answer.
    using FileChooser = std::function<QString(const QString& caption, const QString& suggested,
                                              const QString& filter)>;
    static void SetFileChooser(FileChooser chooser);

    // Writes the visible history as a VCD, or the strip as a PNG, whole or not at all; false,
    // with a message box that says why, if the file cannot be written (nothing is left then).
    bool WriteVcd(const QString& path);
    bool WriteImage(const QString& path);

  private:
    void ShowReadings();
    bool WriteWhole(const QString& path, const QByteArray& bytes);

    port::PinRecorder& recorder_;
};

}  // namespace board
