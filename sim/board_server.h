#pragma once
// The board server: the simulated board offered to other programs of the same user on a
// Unix-domain stream socket (sim/board_protocol.h), so that a student's own program drives the
// board that the board window shows, as two programs on one real port would.
//
// The server runs a thread of its own, which answers every In at once, also while the panel's
// handlers are busy in a run loop or a message box; it reaches the board only through Out and
// In, which take the board's lock. The socket's folder is made private (0700) and the socket
// 0600; a connecting program of another user (checked with SO_PEERCRED) is refused.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_board.h"

namespace sim {

class BoardServer {
  public:
    // What the board window shows of the outside programs: the one connected or heard from
    // last, and what it last wrote.
    struct ClientView {
        int connected = 0;  // programs connected now
        pid_t pid = 0;      // 0 while none has connected yet
        std::string name;   // from /proc/PID/comm
        bool wrote = false;
        std::uint16_t address = 0;
        std::uint8_t value = 0;
        std::uint64_t writes = 0;  // all outside programs' writes so far
        bool operator==(const ClientView&) const = default;
    };

    // Called on the server's thread after each outside write has reached the board.
    using WriteObserver = std::function<void(std::uint16_t address, std::uint8_t value, pid_t pid)>;

    static constexpr int MaxClients = 16;
    // Unsent reply bytes after which a program that does not read its replies is cut off.
    static constexpr std::size_t MaxPendingReplies = 4096;

    BoardServer(SimBoard& board, std::string path, WriteObserver observer = {});
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    enum class Start { Serving, Taken, Failed };
    // Makes the folder and the socket and starts the thread. Taken: another program listens on
    // the socket; Failed: the folder or socket cannot be made. Error() says which and why.
    Start Listen();
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    ClientView Clients() const;
    // Returns once the server's thread has read and carried out everything the connected
    // programs had sent before the call (or the server has stopped).
    void Sync();
    // Programs disconnected for a bad message, a flood or a refusal so far.
    std::uint64_t CutOff() const { return cutOff_.load(); }
    // Programs taken in so far, and those of them gone again.
    std::uint64_t Accepted() const { return accepted_.load(); }
    std::uint64_t Gone() const { return gone_.load(); }

  private:
    struct Client {
        int fd = -1;
        pid_t pid = 0;
        std::string name;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
        std::uint64_t serial = 0;  // the order of acceptance, from 1
        bool spoke = false;        // has sent a whole message
        ClientView shownBefore;    // what the window showed before this program connected
        std::uint64_t shownSerialBefore = 0;
    };

    void Run();
    void Accept();
    // Reads what the client sent and carries out its whole messages; false to drop the client.
    bool Serve(Client& client);
    bool Flush(Client& client);
    void Drop(std::size_t index);
    Start Fail(const std::string& what);

    SimBoard& board_;
    std::string path_;
    WriteObserver observer_;
    std::string error_;
    int listener_ = -1;
    int wake_ = -1;  // an eventfd that stops the thread
    int sync_ = -1;  // an eventfd that asks the thread for a pass over every client
    std::mutex syncMutex_;
    std::condition_variable synced_;
    std::uint64_t syncAsked_ = 0;
    std::uint64_t syncDone_ = 0;
    bool stopped_ = false;
    ino_t socketInode_ = 0;
    std::thread thread_;
    std::vector<Client> clients_;
    std::atomic<std::uint64_t> cutOff_{0};
    std::atomic<std::uint64_t> accepted_{0};
    std::atomic<std::uint64_t> gone_{0};
    bool answered_ = false;  // the thread's last look answered a read

    mutable std::mutex viewMutex_;
    ClientView view_;
    std::uint64_t shownSerial_ = 0;  // the client that view_ names
};

}  // namespace sim
