#pragma once
// trainer-panel --diagnose --adapter[=DEVICE]: the USB adapter found and its firmware's version,
// a loop-back of the data lines (the chip reads back the levels it drives: a line shorted to
// ground, to 5 V or to another reads wrong), what the board drives onto the data lines as
// inputs and onto the status lines, and the rates measured: writes streamed a second and the
// round trip of a write and an exact read. The data and control registers are left as the
// panel's start-up writes leave them.

#include <memory>
#include <string>

#include "port/linux/adapter_backend.h"
#include "port/linux/port_doctor.h"
#include "port/linux/serial_io.h"

namespace port {

Diagnosis DiagnoseAdapter(std::unique_ptr<SerialIo> io, const std::string& device,
                          AdapterTiming timing = {});

}  // namespace port
