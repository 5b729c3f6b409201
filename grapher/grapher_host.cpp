#include "grapher/grapher_host.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "ui/desktop.h"
#include "ui/placement.h"
#include "ui/window_manager.h"
#include "ui/window_memory.h"

namespace grapher {

GrapherHost::GrapherHost() {
    remember_.setSingleShot(true);
    remember_.setInterval(400);
    connect(&remember_, &QTimer::timeout, this, [this] {
        if (form_ && form_->isVisible() && !form_->isMinimized())
            ui::Remember(form_->screen(), QStringLiteral("grapher"), QStringLiteral("place"),
                         form_->pos());
    });
}
GrapherHost::~GrapherHost() = default;

void GrapherHost::Show() {
    if (!form_) {
        QWidget* opener = QApplication::activeWindow();  // the main window, where it was asked for
        form_ = std::make_unique<Form2>();
        Form2* form = form_.get();
        connect(form, &Form2::closed, this, [this, form] { Destroy(form); });
        form->SetSampleInterval(sampleMs_);
        form->Form_Load();
        if (opener && ui::CanPlaceWindows()) Place(*form, *opener);
    }
    ui::ShowRestored(form_.get());
    form_->activateWindow();  // the keyboard goes on in the grapher
}

// Where it stood the last time on a screen of this size; else beside the main window and clear
// of the board window, wholly in the work area; where there is no such room, clear at least of
// what must stay in reach on the main window, covering the least of it.
void GrapherHost::Place(Form2& form, QWidget& opener) {
    constexpr int Gap = 8;
    const QVariant remembered =
        ui::Recall(opener.screen(), QStringLiteral("grapher"), QStringLiteral("place"));
    if (remembered.isValid() && remembered.canConvert<QPoint>()) {
        const QMargins frame =
            ui::FrameExtents(&form, std::chrono::milliseconds(500)).value_or(QMargins());
        ui::MoveFrameTo(form, remembered.toPoint(), frame);
    } else {
        const ui::WindowPlacement placement = ui::PlaceBesideMain(form, opener, Gap);
        if (!placement.covers) {
            ui::MoveFrameTo(form, placement.place, placement.frame);
        } else if (keepClear_) {
            const QSize outer = form.size().grownBy(placement.frame);
            if (const std::optional<QPoint> place =
                    ui::PlaceClearOf(placement.screen, outer, placement.avoid, keepClear_()))
                ui::MoveFrameTo(form, *place, placement.frame);
        }
    }
    if (ui::RemembersWindows()) form.installEventFilter(this);
}

bool GrapherHost::eventFilter(QObject* watched, QEvent* event) {
    if (form_ && watched == form_.get() && event->type() == QEvent::Move && form_->isVisible())
        remember_.start();
    return QObject::eventFilter(watched, event);
}

// From the close box on there is no grapher window: the next "Graficador" creates one anew.
// The window itself is deleted by a queued call, once its close event has returned. Any pump
// delivers that call, the nested ones of a running loop included, whereas a deferred delete
// would wait for every nested loop to end.
void GrapherHost::Destroy(Form2* form) {
    if (form_.get() != form) return;
    closing_ = std::move(form_);
    QMetaObject::invokeMethod(
        this, [this] { closing_.reset(); }, Qt::QueuedConnection);
}

}  // namespace grapher
