#pragma once
// Owns the grapher window across its lifetime: "Graficador" shows it, creating it (and running
// its Load) when it does not exist; its close box destroys it.

#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>

#include "grapher/form2.h"

namespace grapher {

class GrapherHost : public QObject {
    Q_OBJECT
  public:
    GrapherHost();
    ~GrapherHost() override;

    // Creates the grapher window if there is none (its Load runs), then shows it, modeless. A
    // window that exists, visible or hidden, is only shown.
    void Show();

    // The sample interval each new grapher window starts with (--sample-ms), one of
    // SampleIntervalsMs; 1 ms unless set.
    void SetSampleInterval(int ms) { sampleMs_ = ms; }

    // The grapher window, or nullptr while there is none.
    Form2* Window() const { return form_.get(); }

    // The parts of the screen (Qt's global coordinates) that a grapher window must never cover
    // when it opens: the main window's own way to it and to the end ("Graficador", "Salir").
    void SetKeepClear(std::function<QList<QRect>()> keepClear) {
        keepClear_ = std::move(keepClear);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Destroy(Form2* form);
    void Place(Form2& form, QWidget& opener);

    std::unique_ptr<Form2> form_;
    std::unique_ptr<Form2> closing_;  // closed, deleted at the next pump
    int sampleMs_ = 1;
    std::function<QList<QRect>()> keepClear_;
    QTimer remember_;  // a move is remembered once the window has stopped moving
};

}  // namespace grapher
