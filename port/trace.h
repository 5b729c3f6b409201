#pragma once
// The port trace: one line per port write,
//   <microseconds since start> OUT <address> <value>
// in decimal, each line written straight to the file so nothing is lost if the program is
// killed. Reads are not traced. The file may be a FIFO (its reader must be there at the start)
// or a terminal. The first write that fails prints one line on stderr, naming the file and the
// reason, and ends the tracing; the program goes on.
// Other programs' writes on the simulated board carry their process id after the value.

#include <chrono>
#include <memory>
#include <string>

#include "port/backend.h"

namespace port {

class TraceFile {
  public:
    // Opens the file for appending, creating it if there is none; throws std::runtime_error
    // with the system's reason if it cannot be opened for writing (a FIFO without a reader
    // cannot, at once).
    TraceFile(const std::string& path, std::chrono::steady_clock::time_point start);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void WriteOut(std::uint16_t address, std::uint8_t value);
    // A write of another program on the simulated board, marked with its process id:
    //   <microseconds since start> OUT <address> <value> PID <pid>
    void WriteOutFrom(std::uint16_t address, std::uint8_t value, long pid);

    const std::string& path() const { return path_; }
    // Whether opening the trace created the file (a start that fails removes it again).
    bool created() const { return created_; }

  private:
    void WriteLine(std::uint16_t address, std::uint8_t value, long pid);
    void Stop(int error);

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    std::chrono::steady_clock::time_point start_;
};

// A backend wrapper that traces every write that passes through it.
class TraceBackend : public Backend {
  public:
    TraceBackend(std::unique_ptr<Backend> inner, std::unique_ptr<TraceFile> file)
        : inner_(std::move(inner)), file_(std::move(file)) {}

    void Out(std::uint16_t address, std::uint8_t value) override {
        inner_->Out(address, value);
        file_->WriteOut(address, value);
    }
    std::uint8_t In(std::uint16_t address) override { return inner_->In(address); }

  private:
    std::unique_ptr<Backend> inner_;
    std::unique_ptr<TraceFile> file_;
};

}  // namespace port
