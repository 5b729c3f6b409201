#pragma once
// Owns the grapher window across its lifetime: "Graficador" shows it, creating it (and running
// its Load) when it does not exist; its close box destroys it.

#include <QObject>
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

  private:
    void Destroy(Form2* form);

    std::unique_ptr<Form2> form_;
    std::unique_ptr<Form2> closing_;  // closed, deleted at the next pump
    int sampleMs_ = 1;
};

}  // namespace grapher
