#include "grapher/grapher_host.h"

#include <QApplication>
#include <QMetaObject>

#include "ui/desktop.h"
#include "ui/window_manager.h"

namespace grapher {

GrapherHost::GrapherHost() = default;
GrapherHost::~GrapherHost() = default;

void GrapherHost::Show() {
    if (!form_) {
        QWidget* opener = QApplication::activeWindow();  // the main window, where it was asked for
        form_ = std::make_unique<Form2>();
        Form2* form = form_.get();
        connect(form, &Form2::closed, this, [this, form] { Destroy(form); });
        form->SetSampleInterval(sampleMs_);
        form->Form_Load();
        // Beside the main window and clear of the board window, wholly in the work area; where
        // there is no such room, the window manager chooses.
        if (opener && ui::CanPlaceWindows()) {
            constexpr int Gap = 8;
            const ui::WindowPlacement placement = ui::PlaceBesideMain(*form, *opener, Gap);
            if (!placement.covers) ui::MoveFrameTo(*form, placement.place, placement.frame);
        }
    }
    ui::ShowRestored(form_.get());
    form_->activateWindow();  // the keyboard goes on in the grapher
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
