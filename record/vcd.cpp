/*
 * Turns samples of pin levels into VCD text, either for a span of the history at once or live into
 * a file. A VcdFormat remembers the value it last printed for each line and appends to a string
 * just what differs. HistoryToVcd runs one over the kept samples. A VcdFile is checked when
 * constructed and begun with Start; after that, Change formats on the caller's thread, Hand queues
 * the text, a writer thread puts it in the file, and Finish writes the rest and the last time
 * line. Locks nest in the order producerMutex_, writeMutex_, mutex_; writeMutex_ covers the
 * descriptor, the file number and the failure flag.
 */
#include "record/vcd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "port/trace.h"
#include "rt/whole_file.h"

namespace port {
namespace {

// How long the writer lets text gather once the queue is no longer empty; a stop cuts the wait
// short.
constexpr auto GatherTime = std::chrono::milliseconds(250);

void AppendNumber(std::string& out, std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and ec
    // needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

std::string DateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form, since a header can be made on whichever thread reports the change that
    // starts a new file.
    localtime_r(&now, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    return std::string(text, n);
}

// The live files, finished by std::quick_exit.
std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
// Pointers without ownership, guarded by LiveMutex: Start adds a file and its destructor takes it
// out.
std::vector<VcdFile*>& LiveFiles() {
    static std::vector<VcdFile*> files;
    return files;
}

}  // namespace

std::string PortTitle(int port) {
    return port >= 0 && port < PortCount ? PortNames[port] : "?";
}

VcdFormat::VcdFormat(std::vector<int> ports, bool withStatus) : ports_(std::move(ports)) {
    // Counts on across the ports, so that no two lines of a file share an identifier. Number 93
    // gives the single character '~'; number 94 gives '!' for the remainder 0, then '"' for the
    // quotient 1.
    int index = 0;
    for (int port : ports_) {
        for (int line : DisplayedLines(withStatus)) {
            // Identifiers: printable characters from '!', two of them past the 94th.
            std::string id;
            int n = index++;
            do {
                id += static_cast<char>('!' + n % 94);
                n /= 94;
            } while (n > 0);
            // The '?' equals none of the values ValueOf returns, so a line not yet printed counts
            // as changed.
            vars_.push_back({port, line, id, '?'});
        }
    }
}

char VcdFormat::ValueOf(const PortPins& pins, int line) {
    // Asked first, because the level bits of an unknown group are 0 and would otherwise show as
    // low.
    if (!pins.Known(line)) return 'x';
    return pins.High(line) ? '1' : '0';
}

// Starts a file: declares the lines, then prints all their values at `us`. It also resets the
// remembered values and time, so the same object can begin a further file in the middle of a
// recording.
void VcdFormat::Header(const std::string& comment, std::uint64_t us, const AllPins& pins,
                       std::string& out) {
    out += "$date\n   " + DateText() + "\n$end\n";
    out += "$version\n   trainer-panel\n$end\n";
    out += "$comment\n   " + comment + "\n$end\n";
    out += "$timescale 1us $end\n";
    int current = -1;
    for (const Var& v : vars_) {
        // A scope is opened when the port differs from the line before; this relies on the
        // constructor having added the lines port by port.
        if (v.port != current) {
            if (current >= 0) out += "$upscope $end\n";
            current = v.port;
            out += "$scope module LPT" + std::to_string(v.port + 1) + " $end\n";
        }
        out += "$var wire 1 " + v.id + " LPT" + std::to_string(v.port + 1) + "_" +
               LineName(v.line) + " $end\n";
    }
    if (current >= 0) out += "$upscope $end\n";
    out += "$enddefinitions $end\n#";
    AppendNumber(out, us);
    out += "\n$dumpvars\n";
    for (Var& v : vars_) {
        v.value = ValueOf(pins[static_cast<std::size_t>(v.port)], v.line);
        out += v.value;
        out += v.id;
        out += '\n';
    }
    out += "$end\n";
    lastUs_ = us;
    valuesSinceTime_ = true;
}

// Appends nothing when no displayed line differs, and then leaves lastUs_ alone. With lastUs_ at
// 100, a change at 130 puts "#130" before its first differing line and none before the others; one
// stamped 90 is listed under the existing "#100".
void VcdFormat::Change(std::uint64_t us, const AllPins& pins, std::string& out) {
    // A change stamped before the last time line (two threads' stamps taken in one order and
    // handed over in the other) goes at that time line: a reader wants times that never go back.
    us = std::max(us, lastUs_);
    bool timed = us == lastUs_;  // the time line of lastUs_ is already out
    for (Var& v : vars_) {
        const char c = ValueOf(pins[static_cast<std::size_t>(v.port)], v.line);
        if (c == v.value) continue;
        if (!timed) {
            out += '#';
            AppendNumber(out, us);
            out += '\n';
            timed = true;
            lastUs_ = us;
        }
        v.value = c;
        out += c;
        out += v.id;
        out += '\n';
        valuesSinceTime_ = true;
    }
}

// A time line with no values after it: it shows that the last levels held until `us`. A time not
// past the last one adds nothing.
void VcdFormat::End(std::uint64_t us, std::string& out) {
    if (us <= lastUs_) return;
    out += '#';
    AppendNumber(out, us);
    out += '\n';
    lastUs_ = us;
    valuesSinceTime_ = false;
}

void VcdFormat::Close(std::uint64_t us, std::string& out) {
    // Values printed at the very last time would have no duration, so the end moves on by one:
    // with values at 500 and `us` 500, the file ends at "#501". If a bare time line is already
    // last, nothing is added.
    if (us <= lastUs_ && valuesSinceTime_) us = lastUs_ + 1;
    End(us, out);
}

std::string VcdComment(const std::string& backendName, const std::vector<int>& ports,
                       bool withStatus) {
    std::string text = "Pin levels of the trainer board's parallel port";
    text += ports.size() > 1 ? "s " : " ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += ", ";
        text += PortTitle(ports[i]);
    }
    text += " (backend " + backendName + "), at the connector: D0-D7 the data lines, C0-C3 ";
    text += withStatus ? "the control lines, S3-S7 the status lines" : "the control lines";
    text += " (the port's inversions applied), DIR high while the data lines are inputs. ";
    text += "Time in microseconds since the panel started.";
    return text;
}

std::string HistoryToVcd(const PinHistory& history, int port, std::uint64_t from, std::uint64_t to,
                         bool withStatus, const std::string& backendName) {
    VcdFormat format({port}, withStatus);
    std::string out;
    // Nothing when `from` lies before the oldest kept sample; the lines then start as unknown
    // until the first sample.
    const std::optional<AllPins> first = history.PinsAt(from);
    format.Header(VcdComment(backendName, {port}, withStatus), from,
                  first.value_or(AllPins{UnknownPins, UnknownPins, UnknownPins}), out);
    // A sample at exactly `from` is already in the header, so the loop starts after it; samples at
    // exactly `to` are included.
    for (std::uint64_t n = history.FirstAfter(from); n < history.End(); ++n) {
        const PinSample& s = history.At(n);
        if (s.Us() > to) break;
        format.Change(s.Us(), s.All(), out);
    }
    format.End(to, out);
    return out;
}

VcdFile::VcdFile(const std::string& path, std::chrono::steady_clock::time_point start,
                 std::uint64_t maxBytes)
    : path_(path), target_(path), maxBytes_(maxBytes), start_(start) {
    // Takes the error by value, so that the calls that build the message cannot change it.
    const auto refuse = [&path](int error) {
        throw std::runtime_error("cannot write the VCD file " + ShownPath(path) + ": " +
                                 (error == ENXIO ? std::string("no program reads from it")
                                                 : std::string(std::strerror(error))));
    };
    // A link is followed: the file it names is the one replaced, and the link stays.
    target_ = rt::FileBehind(path);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) refuse(EISDIR);
        regular_ = S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        refuse(errno);
    }
    if (!regular_) {
        // Without blocking: a FIFO that no one reads fails here (ENXIO) instead of hanging.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) refuse(errno);
        const int flags = ::fcntl(fd_, F_GETFL);
        // Blocking again once open: a slow reader then makes a write wait, where EAGAIN would
        // count as a failure in WriteOut and end the recording.
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        return;
    }
    // A regular file: the folder must take a new file, and an existing file must be one this
    // user may replace. Nothing is made or changed yet.
    const std::size_t slash = target_.rfind('/');
    // "x.vcd" gives ".", "/x.vcd" gives "/" and "/tmp/x.vcd" gives "/tmp".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    if (::access(folder.c_str(), W_OK | X_OK) != 0) refuse(errno);
    if (::access(target_.c_str(), F_OK) == 0 && ::access(target_.c_str(), W_OK) != 0) refuse(errno);
}

VcdFile::~VcdFile() {
    Finish(SinceStart());
    {
        const std::lock_guard<std::mutex> lock(LiveMutex());
        auto& live = LiveFiles();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    // Finish returns before its own join when the file was finished earlier, so the thread may
    // still need joining here. The descriptor is closed after that, when no one can be writing to
    // it.
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

void VcdFile::Fail(const std::string& file, int error) {
    // A full disk must not stop the panel: say so once and record no more.
    std::fprintf(stderr, "trainer-panel: cannot write the VCD file %s: %s; recording stopped\n",
                 ShownPath(file).c_str(), std::strerror(error));
    std::fflush(stderr);
    // WriteOut and the callers that start numbered files test this flag, so later text is dropped
    // without another message.
    failed_ = true;
}

bool VcdFile::Replace(const std::string& target, const std::string& header) {
    int fd = -1;
    const int error = rt::ReplaceFile(target, header, fd);
    if (error != 0) {
        Fail(target, error);
        return false;
    }
    // The old file is let go once the new one exists; from here on WriteOut writes to the new one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

std::uint64_t VcdFile::SinceStart() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    // A start time still ahead would otherwise become a huge unsigned number.
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

void VcdFile::Start(const std::string& backendName, bool withStatus, std::uint64_t us,
                    const AllPins& pins) {
    // Held to the end, so that no change is queued before the header is in the file and Finish
    // cannot come between the steps.
    const std::lock_guard<std::mutex> producing(producerMutex_);
    const std::vector<int> ports = {0, 1, 2};
    format_ = std::make_unique<VcdFormat>(ports, withStatus);
    comment_ = VcdComment(backendName, ports, withStatus);
    std::string header;
    format_->Header(comment_, us, pins, header);
    // Counts the text formatted for the current file, including what is still queued, so the limit
    // does not depend on how far the writer has come.
    fileBytes_ = header.size();
    {
        const std::lock_guard<std::mutex> lock(writeMutex_);
        if (regular_) {
            Replace(target_, header);
        } else {
            WriteOut(header);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(LiveMutex());
        LiveFiles().push_back(this);
    }
    static std::once_flag registered;
    // Registered once for the process; the handler goes through the list of live files.
    std::call_once(registered, [] { std::at_quick_exit(FinishAllAtQuickExit); });
    writer_ = std::thread([this] { WriterLoop(); });
}

void VcdFile::Change(std::uint64_t us, const AllPins& pins) {
    const std::lock_guard<std::mutex> producing(producerMutex_);
    // Changes before Start or after Finish are dropped.
    if (!format_ || ended_) return;
    scratch_.clear();
    // Read before formatting, which moves the format's last time on.
    const std::uint64_t before = format_->LastUs();
    format_->Change(us, pins, scratch_);
    if (scratch_.empty()) return;
    // Room is kept for the time line that ends a file: "#" and up to 20 digits.
    constexpr std::uint64_t EndLine = 22;
    // With a limit of 1000 and 970 bytes so far, a change of 8 bytes still fits (970 + 8 + 22 =
    // 1000), while one of 10 begins a new file. Pipes and devices have no limit, as they cannot be
    // continued under another name.
    if (maxBytes_ == 0 || !regular_ || fileBytes_ + scratch_.size() + EndLine <= maxBytes_) {
        fileBytes_ += scratch_.size();
        Hand(scratch_);
        return;
    }
    // This change would pass the limit: the file ends here, and the next one starts with
    // the levels after it.
    std::string end;
    const std::uint64_t at = std::max(us, before);
    // The text in scratch_ is not used here: the next header carries the new levels. The old file
    // gets just the time at which they began, unless that time line is already in it.
    if (at > before) {
        end = "#";
        AppendNumber(end, at);
        end += '\n';
    }
    if (!end.empty()) Hand(end);
    std::string header;
    format_->Header(comment_, at, pins, header);
    fileBytes_ = header.size();
    Hand(header, true);
}

void VcdFile::Hand(const std::string& text, bool newFile) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        // If text was already waiting, the writer has been woken for it and will take this along.
        wake = pending_.empty();
        // A piece marked as a new file begins with its header; later text joins it until the next
        // such piece.
        if (newFile || pending_.empty()) {
            pending_.push_back({newFile, text});
        } else {
            pending_.back().text += text;
        }
    }
    if (wake) wake_.notify_one();
}

void VcdFile::WriterLoop() {
    std::vector<Piece> writing;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        // Let a few changes gather, so the file takes one write for many of them.
        wake_.wait_for(lock, GatherTime, [this] { return stop_; });
        if (stop_) return;  // Finish writes what is pending
        // Finish takes writeMutex_ before mutex_, so waiting for writeMutex_ with mutex_ held
        // could deadlock. It also lets Hand queue text while the disk is slow.
        lock.unlock();
        {
            // The write lock first, then the text: pieces reach the file in order.
            const std::lock_guard<std::mutex> write(writeMutex_);
            // Emptied before the swap, or the pieces written last time would go back into the
            // queue.
            writing.clear();
            {
                const std::lock_guard<std::mutex> take(mutex_);
                // May find nothing, if Finish took the queue first.
                writing.swap(pending_);
            }
            for (const Piece& piece : writing) {
                if (piece.newFile) {
                    // The first file has the plain name and number 0; the next is number 1.
                    if (!failed_) Replace(NumberedPath(target_, ++number_), piece.text);
                } else {
                    WriteOut(piece.text);
                }
            }
        }
        lock.lock();
    }
}

void VcdFile::Finish(std::uint64_t us) {
    {
        // After the change under way on another thread, if any, and before every later one,
        // which is dropped: the last time line is the file's last line, at or after every time
        // before it.
        const std::lock_guard<std::mutex> producing(producerMutex_);
        ended_ = true;
        const std::lock_guard<std::mutex> write(writeMutex_);
        std::vector<Piece> rest;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // A second call ends here, so the closing line is written once.
            if (finished_) return;
            finished_ = true;
            stop_ = true;
            rest.swap(pending_);
        }
        wake_.notify_all();
        std::string end;
        // There is no format if Start never ran; the last piece is then empty and writes nothing.
        if (format_) format_->Close(us, end);
        rest.push_back({false, end});
        for (const Piece& piece : rest) {
            if (piece.newFile) {
                if (!failed_) Replace(NumberedPath(target_, ++number_), piece.text);
            } else {
                WriteOut(piece.text);
            }
        }
    }
    // Joined with the locks released, since the writer may need both to reach its stop test. A
    // thread cannot join itself, hence the comparison.
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

void VcdFile::WriteOut(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0 && !failed_ && fd_ >= 0) {
        // A write may take part of the text, so the loop goes on from where it stopped.
        const ssize_t done = ::write(fd_, p, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            Fail(number_ == 0 ? path_ : NumberedPath(target_, number_), errno);
            return;
        }
        p += done;
        left -= static_cast<std::size_t>(done);
    }
}

void VcdFile::FinishAllAtQuickExit() {
    std::vector<VcdFile*> files;
    {
        const std::lock_guard<std::mutex> lock(LiveMutex());
        // Copied, so that LiveMutex is free while the files are finished: Start takes it with
        // producerMutex_ held, and Finish needs producerMutex_, so holding it here could deadlock.
        files = LiveFiles();
    }
    // std::quick_exit runs no destructors, so the queued text and the last time line are written
    // here.
    for (VcdFile* f : files) f->Finish(f->SinceStart());
}

}  // namespace port
