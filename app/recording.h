#pragma once
// The pin recorder around the port backend: on the simulated board always (its window's
// timeline reads it), on a real port when a VCD file is asked for.

#include <chrono>
#include <memory>

#include "app/backend_choice.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"

namespace app {

// Puts the recorder around setup.backend where it is needed, with the VCD file if given, and
// returns it (null when nothing records).
port::PinRecorder* AddPinRecorder(PortSetup& setup, const Options& options,
                                  std::unique_ptr<port::VcdFile> vcd,
                                  std::chrono::steady_clock::time_point start);

}  // namespace app
