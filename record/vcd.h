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
    // A last time line, so that the last values last until then in a reader (none at or
    // before the last one).
    void End(std::uint64_t us, std::string& out);
    // The time line that ends a live file: at `us`, or where values follow a time line at `us`
    // or later already (a change in the microsecond of the end), one microsecond after it, so
    // that the file always ends with a time line and its last values last a moment in a reader.
    void Close(std::uint64_t us, std::string& out);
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
    bool valuesSinceTime_ = false;  // value lines follow the last time line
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
// "Salir" and its handling of SIGTERM, SIGINT and SIGHUP use) the rest is written with a last
// time line.
//
// A regular file is written whole or not at all at the start: the header goes to a new file
// beside it, which takes the file's name only once the header is on disk, so a start that fails
// (a full disk) leaves an earlier file as it was and no new one. A FIFO or a device is written
// directly. With a size limit, a regular file that would pass it is ended with a time line and
// the recording goes on in a new numbered file (NumberedPath), with a header of its own that
// starts from the levels at that moment.
class VcdFile {
  public:
    // Checks that the file can be written; throws std::runtime_error with the system's reason
    // if not. A FIFO with no reader is refused, not waited for. Nothing is replaced until Start;
    // maxBytes 0 is no limit.
    VcdFile(const std::string& path, std::chrono::steady_clock::time_point start,
            std::uint64_t maxBytes = 0);
    ~VcdFile();
    VcdFile(const VcdFile&) = delete;
    VcdFile& operator=(const VcdFile&) = delete;

    // Writes the header (all three ports) and starts the writer thread.
    void Start(const std::string& backendName, bool withStatus, std::uint64_t us,
               const AllPins& pins);
    void Change(std::uint64_t us, const AllPins& pins);
    // Writes what is left with a last time line at `us` (or after the last change, if later)
    // and closes the file; later changes are dropped. Any thread may call it while another is
    // in Change: it waits for that change, which is then in the file before the last time line.
    // Safe to call more than once.
    void Finish(std::uint64_t us);

    const std::string& Path() const { return path_; }

  private:
    struct Piece {
        bool newFile = false;  // the text is the header of the next numbered file
        std::string text;
    };
    void Hand(const std::string& text, bool newFile = false);
    void WriterLoop();
    void WriteOut(const std::string& text);  // with writeMutex_ held
    // Writes the header into a new file beside `target` and gives it that name; false (said
    // on stderr, nothing left behind) if it cannot. With writeMutex_ held.
    bool Replace(const std::string& target, const std::string& header);
    void Fail(const std::string& file, int error);
    std::uint64_t SinceStart() const;
    static void FinishAllAtQuickExit();

    std::string path_;     // as given
    std::string target_;   // the file it names (a link followed)
    bool regular_ = true;  // a regular file (or none yet), replaced whole
    std::uint64_t maxBytes_ = 0;
    int fd_ = -1;
    int number_ = 0;  // of the file written now, 0 for the first
    std::chrono::steady_clock::time_point start_;
    // Guards the producer's side: format_, comment_, fileBytes_, scratch_ and ended_. Taken by
    // Start, Change and Finish, before mutex_ and writeMutex_. Change is called under the pin
    // recorder's lock, but Finish also comes from the quick-exit handler on the user-interface
    // thread, which holds no recorder lock while the board's thread may be writing.
    std::mutex producerMutex_;
    bool ended_ = false;
    std::unique_ptr<VcdFormat> format_;
    std::string comment_;
    std::uint64_t fileBytes_ = 0;  // handed for the file written now (the producer's count)
    std::string scratch_;

    std::mutex mutex_;  // guards pending_, stop_, finished_
    std::condition_variable wake_;
    std::vector<Piece> pending_;
    bool stop_ = false;
    bool finished_ = false;
    std::mutex writeMutex_;  // held while text goes to the file, so pieces keep their order
    bool failed_ = false;
    std::thread writer_;
};

}  // namespace port
