#pragma once
// Value Change Dumps (IEEE 1364) of the ports' pins, the format that logic-analyser and waveform
// tools read (sigrok's PulseView and sigrok-cli, GTKWave). One scope per port (LPT1, LPT2,
// LPT3), one 1-bit wire per line named after its port (LPT1_D7 ... LPT1_DIR), a timescale of
// 1 us and times in microseconds since the program started, as in the port trace.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/pin_history.h"

namespace port {

// "LPT1 &H378"...
std::string PortTitle(int port);

// The text of a dump, piece by piece: the header with the values at the start, then one time
// line and the lines that changed at each change. Changes within one microsecond share its time
// line, and a reader takes the last value of a line at a time.
class VcdFormat {
  public:
    VcdFormat(std::vector<int> ports, bool withStatus);

    void Header(const std::string& comment, std::uint64_t us, const AllPins& pins,
                std::string& out);
    void Change(std::uint64_t us, const AllPins& pins, std::string& out);
    // A last time line, so that the last values last until then in a reader.
    void End(std::uint64_t us, std::string& out);
    std::uint64_t LastUs() const { return lastUs_; }

  private:
    struct Var {
        int port;
        int line;
        std::string id;
        char value;
    };
    static char ValueOf(const PortPins& pins, int line);
    std::vector<int> ports_;
    std::vector<Var> vars_;
    std::uint64_t lastUs_ = 0;
};

// The comment of a dump's header: what is recorded, on which backend.
std::string VcdComment(const std::string& backendName, const std::vector<int>& ports,
                       bool withStatus);

// The dump of one port's part of a history, from `from` to `to` (the visible span of the
// timeline). Lines with no kept sample at `from` start unknown.
std::string HistoryToVcd(const PinHistory& history, int port, std::uint64_t from, std::uint64_t to,
                         bool withStatus, const std::string& backendName);

// A dump written as the program runs. The text is handed to a writer thread, which writes it
// out within a quarter of a second of the change, so a crash loses less than a second of it.
// At the end of the program (the object's destruction, or std::quick_exit, which the panel's
// "Salir" uses) the rest is written with a last time line.
class VcdFile {
  public:
    // Opens the file for writing; throws std::runtime_error with the system's reason if it
    // cannot be written. A FIFO with no reader is refused, not waited for. The file is emptied
    // by Start; one that is never started is left as it was, or removed if it was made here.
    VcdFile(const std::string& path, std::chrono::steady_clock::time_point start);
    ~VcdFile();
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;

    // Writes the header (all three ports) and starts the writer thread.
    void Start(const std::string& backendName, bool withStatus, std::uint64_t us,
               const AllPins& pins);
    void Change(std::uint64_t us, const AllPins& pins);
    // Writes what is left with a last time line at `us` and closes the file; later changes are
    // dropped. Safe to call more than once.
    void Finish(std::uint64_t us);

    const std::string& Path() const { return path_; }

  private:
    void Hand(const std::string& text);
    void WriterLoop();
    void WriteOut(const std::string& text);  // with writeMutex_ held
    static void FinishAllAtQuickExit();

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<VcdFormat> format_;
    std::string scratch_;

    std::mutex mutex_;  // guards pending_, stop_, finished_
    std::condition_variable wake_;
    std::string pending_;
    bool stop_ = false;
    bool finished_ = false;
    std::mutex writeMutex_;  // held while text goes to the file, so pieces keep their order
    bool failed_ = false;
    std::thread writer_;
};

}  // namespace port
