// The board window's timeline: the "Cronograma" toggle in the "Puerto mostrado" frame, and the
// strip below the board that it shows and hides, following the shown port.

#include <QCheckBox>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

#include "board_window/board_window.h"
#include "board_window/timeline_panel.h"
#include "record/pin_recorder.h"
#include "sim_board/sim_board.h"
#include "ui/desktop.h"
#include "ui/language.h"

namespace board {

void BoardWindow::AttachTimeline(port::PinRecorder& recorder) {
    if (timeline_) return;
    recorder_ = &recorder;
    // The port choices close up to make room for the toggle under them.
    QWidget* ports = PortChoice[0]->parentWidget();
    for (std::size_t i = 0; i < PortChoice.size(); ++i)
        PortChoice[i]->setGeometry(12, 16 + static_cast<int>(i) * 16, 110, 16);
    ShowTimeline = new QCheckBox(ui::Tr("Cronograma"), ports);
    ShowTimeline->setGeometry(12, 63, 110, 16);
    ShowTimeline->show();

    timeline_ = new TimelinePanel(this, recorder);
    timeline_->move(0, Size.height());
    timeline_->hide();
    for (std::size_t i = 0; i < PortChoice.size(); ++i) {
        connect(PortChoice[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) timeline_->View->SetPort(static_cast<int>(i));
        });
    }
    timeline_->View->SetPort(shownPort_);
    timeline_->View->SetLook([this] {
        const auto lock = sim_.Lock();
        recorder_->Observe();
    });
    timeline_->View->SetBusy([this] { return ChangesByItself(); });
    connect(ShowTimeline, &QCheckBox::toggled, this, [this](bool on) { SetTimelineShown(on); });
}

void BoardWindow::SetTimelineShown(bool shown) {
    RememberSoon();
    timeline_->setVisible(shown);
    setFixedSize(shown ? QSize(Size.width(), Size.height() + timeline_->height()) : Size);
    if (!shown) {
        // Back where it was, beside the main window, if it moved to make room.
        if (placeBeforeTimeline_) move(*placeBeforeTimeline_);
        placeBeforeTimeline_.reset();
        return;
    }
    raise();  // asked for: in front of the main window where they overlap
    FitInWorkArea();
}

// Grown downwards, the window moves up as far as it must to stay in the work area, frame
// included, though not above its top. The frame is taken where the X server has it: a window
// manager may already have moved the growing window by itself (icewm keeps the client area in
// the work area, not the frame), and Qt may not know yet.
void BoardWindow::FitInWorkArea() {
    if (!screen()) return;
    const QRect available = ui::WorkArea(screen());
    const QRect qtFrame = frameGeometry();
    const QRect client = geometry();
    QMargins margins(client.left() - qtFrame.left(), client.top() - qtFrame.top(),
                     qtFrame.right() - client.right(), qtFrame.bottom() - client.bottom());
    if (const std::optional<QMargins> extents =
            ui::FrameExtents(this, std::chrono::milliseconds(0)))
        margins = *extents;
    else if (margins.isNull())
        margins = frameMargins_;
    const QRect frame = ui::FrameOnScreen(this, margins).value_or(client.marginsAdded(margins));
    const int overflow =
        std::min(frame.bottom() - available.bottom(), frame.top() - available.top());
    if (overflow <= 0) return;
    if (!placeBeforeTimeline_) placeBeforeTimeline_ = frame.topLeft();
    move(frame.topLeft() - QPoint(0, overflow));
}

}  // namespace board
