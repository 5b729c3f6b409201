#pragma once
// A picture of a failure in the timeline's own drawing: LPT1's lines around the failing step as
// the program drove them, and under them what the scenario expected there, as PNG. It needs no
// display: Qt's offscreen platform is started in this process for it alone.

#include <memory>
#include <string>

#include "check/run.h"
#include "check/scenario.h"

class QGuiApplication;

namespace check {

class Pictures {
  public:
    Pictures();
    ~Pictures();
    // Writes the picture of a failed run; false (with one line on stderr, once) if it cannot.
    bool Draw(const Scenario& scenario, const RunResult& result, const std::string& path);

  private:
    bool Start();
    bool tried_ = false;
    bool told_ = false;
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace check
