#pragma once
// The drawing of the simulated board: the TB-410 with its control LEDs C0-C3, the 5-way DIP
// switch on the status lines and the 8-way DIP switch (each clicked to flip a switch), the data
// LEDs D7-D0 and the marker of the shown port and its data-line direction, and beside it the two
// stepper motors. It draws a snapshot of the simulator and reads nothing else.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>

#include "board_window/dip_levers.h"
#include "port/registers.h"
#include "sim_board/stepper_rotor.h"
#include "ui/accessibility.h"

namespace board {

// What the window shows; a repaint happens only when this changes.
struct BoardShown {
    int portIndex = 0;
    port::Byte dataLines = 0;     // levels of D0-D7, bit n = Dn
    port::Byte controlLines = 0;  // levels of C0-C3, bit k = Ck
    bool dataLinesAreInputs = false;
    port::Byte dip = 0;
    port::Byte statusSwitch = 0;   // the 5-way DIP switch, bit 4 = switch 1
    bool converterDrives = false;  // the ADC0804, not the DIP switch, drives the data inputs
    port::Byte converterOutput = 0;
    std::array<sim::StepperRotor, 2> motors{};

    bool operator==(const BoardShown&) const = default;
};

// Places in the drawing, in pixels of the view (the window test clicks and reads these).
namespace geometry {
inline constexpr QSize ViewSize{590, 196};
inline constexpr QRect Pcb{2, 2, 380, 192};
inline constexpr int LedRow = 122;  // centre line of all twelve LEDs
inline constexpr int LedRadius = 6;
// LED Ck at ControlLedX + k * LedPitch; LED Dn at DataLedX + (7 - n) * LedPitch (D7 leftmost).
inline constexpr int ControlLedX = 20;
inline constexpr int DataLedX = 266;
inline constexpr int LedPitch = 15;
// Switch s (1-8, on line D(8 - s)) has its lever at DipLeverX + (s - 1) * DipPitch.
inline constexpr int DipLeverX = 128;
inline constexpr int DipPitch = 16;
inline constexpr QSize DipLever{12, 30};
inline constexpr int DipLeverTop = 106;
inline constexpr QRect Motors{388, 2, 200, 192};
// Switch s (1-5) of the 5-way DIP switch on the status lines has its lever at
// StatusLeverX + (s - 1) * StatusPitch.
inline constexpr int StatusLeverX = 84;
inline constexpr int StatusPitch = 7;
inline constexpr QSize StatusLever{5, 26};
inline constexpr int StatusLeverTop = 108;
inline constexpr QRect StatusBody{80, 102, 40, 38};

inline QPoint ControlLed(int line) {
    return {ControlLedX + line * LedPitch, LedRow};
}
inline QPoint DataLed(int line) {
    return {DataLedX + (7 - line) * LedPitch, LedRow};
}
inline QRect DipLeverRect(int switchNumber) {
    return {QPoint(DipLeverX + (switchNumber - 1) * DipPitch, DipLeverTop), DipLever};
}
inline QRect StatusLeverRect(int switchNumber) {
    return {QPoint(StatusLeverX + (switchNumber - 1) * StatusPitch, StatusLeverTop), StatusLever};
}
}  // namespace geometry

class BoardView : public QWidget {
    Q_OBJECT
  public:
    explicit BoardView(QWidget* parent);

    void SetShown(const BoardShown& shown);
    // The lever of DIP switch 1-8, for the keyboard and screen readers.
    QAbstractButton* Lever(int switchNumber) const { return levers_.Lever(switchNumber); }
    // The lever of the 5-way switch's switch 1-5.
    QAbstractButton* StatusLever(int switchNumber) const {
        return statusLevers_.Lever(switchNumber);
    }
    const BoardShown& Shown() const { return shown_; }

    // Called with the DIP switch's new value when a switch is clicked.
    void OnDipFlipped(std::function<void(port::Byte)> flipped) { flipped_ = std::move(flipped); }
    // Called with the 5-way switch's new value when one of its switches is clicked.
    void OnStatusFlipped(std::function<void(port::Byte)> flipped) {
        statusFlipped_ = std::move(flipped);
    }

    // The lit and unlit colours of an LED's centre.
    static QColor LedColor(bool lit);

    // Draws the board at a scale of its own pixels (1: as laid out), for a window that has to
    // fit a narrow part of the screen; clicks and the levers' stand-ins follow.
    void SetScale(qreal scale);
    qreal Scale() const { return scale_; }
    static QSize ScaledSize(qreal scale);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // At the device pixel ratio, so the drawing stays sharp on a dense screen.
    QImage RenderBackground(qreal ratio) const;
    void DrawState(QPainter& p, const QRegion& region) const;

    void Flip(int switchNumber);
    void FlipStatus(int switchNumber);
    // What the LEDs and motors say to a screen reader.
    void SaySpots();

    BoardShown shown_;
    QImage background_;  // in the screen's pixels: the drawing at backgroundRatio_
    qreal backgroundRatio_ = 0;
    qreal scale_ = 1.0;
    std::function<void(port::Byte)> flipped_;
    // Set before any child exists: a child's creation may already ask for this view's
    // accessible interface, which is made once.
    bool readInScreenOrder_ = (ui::ReadInScreenOrder(this), true);
    DipLevers statusLevers_;  // created first: Tab reaches it before the 8-way switch
    DipLevers levers_;
    // Stand-ins for a screen reader, which finds them with the levers in the drawing's order.
    std::array<ui::Spot*, 4> controlLeds_{};  // C0-C3
    std::array<ui::Spot*, 8> dataLeds_{};     // D0-D7
    std::array<ui::Spot*, 2> motors_{};
    std::function<void(port::Byte)> statusFlipped_;
};

}  // namespace board
