#include "grapher/grapher_host.h"

#include <QMetaObject>

#include "ui/window_manager.h"

namespace grapher {

GrapherHost::GrapherHost() = default;
GrapherHost::~GrapherHost() = default;

void GrapherHost::Show() {
    if (!form_) {
        form_ = std::make_unique<Form2>();
        Form2* form = form_.get();
        connect(form, &Form2::closed, this, [this, form] { Destroy(form); });
        form->SetSampleInterval(sampleMs_);
        form->Form_Load();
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
