#pragma once
// The port trace: one line per port write,
//   <microseconds since start> OUT <address> <value>
// in decimal, each line written straight to the file so nothing is lost if the program is
// killed. Reads are not traced. The file may be a FIFO (its reader must be there at the start)
// or a terminal. The first write that fails prints one line on stderr, naming the file and the
// reason, and ends the tracing; the program goes on. A file that this start created and that
// takes not one line (a full disk) is removed again then; a disk already full at the start is
// said at the start.
// Other programs' writes on the simulated board carry their process id after the value; the
// panel's writes and theirs go through the same object, which any thread may call.
// With a size limit, a regular file that would pass it is left whole and the lines go on in
// the next numbered file (NumberedPath), appended to as the first file is.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "port/backend.h"

namespace port {

// A file name as a message quotes it: cut to a length that fits a line, saying how long it was.
std::string ShownPath(const std::string& path);

// The n-th file of a recording cut at a size: "trace.txt" -> "trace.1.txt", "pins.vcd" ->
// "pins.2.vcd", "trace" -> "trace.1" (0 is the path itself).
std::string NumberedPath(const std::string& path, int n);

class TraceFile {
  public:
    // Opens the file for appending, creating it if there is none; throws std::runtime_error
    // with the system's reason if it cannot be opened for writing (a FIFO without a reader
    // cannot, at once).
    // maxBytes 0 is no limit.
    TraceFile(const std::string& path, std::chrono::steady_clock::time_point start,
              std::uint64_t maxBytes = 0);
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
    bool NextFile();  // with mutex_ held
    void Stop(int error);

    std::mutex mutex_;
    std::string path_;
    std::string writing_;  // the file written now
    int fd_ = -1;
    bool created_ = false;
    bool createdNow_ = false;  // the file written now was made by this run
    bool regular_ = false;
    std::uint64_t maxBytes_ = 0;
    std::uint64_t bytes_ = 0;    // in the file written now
    std::uint64_t written_ = 0;  // lines this run put in the file written now
    int number_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// A backend wrapper that traces every write that passes through it.
class TraceBackend : public Backend {
  public:
    TraceBackend(std::unique_ptr<Backend> inner, std::shared_ptr<TraceFile> file)
        : inner_(std::move(inner)), file_(std::move(file)) {}

    void Out(std::uint16_t address, std::uint8_t value) override {
        inner_->Out(address, value);
        file_->WriteOut(address, value);
    }
    std::uint8_t In(std::uint16_t address) override { return inner_->In(address); }

  private:
    std::unique_ptr<Backend> inner_;
    std::shared_ptr<TraceFile> file_;
};

}  // namespace port
