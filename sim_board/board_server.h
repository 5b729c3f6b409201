#pragma once
// The board server: the simulated board offered to other programs of the same user on a
// Unix-domain stream socket (sim_board/board_protocol.h), so that a student's own program drives
// the board that the board window shows, as two programs on one real port would.
//
// The server runs a thread of its own, which answers every In at once, also while the panel's
// handlers are busy in a run loop or a message box; it reaches the board only through Out and
// In, which take the board's lock. The socket's folder is opened once and checked on its
// descriptor (sim_board/socket_trust.h): it must be this user's, and is made private (0700); the
// socket is bound through the descriptor and made 0600; a connecting program of another user
// (checked with SO_PEERCRED) is refused. A program that begins a message and does not complete it
// within two seconds is cut off; one that connects and says nothing may wait, holding its place.
//
// A program may ask for the board's channel (sim_board/board_channel.h), a ring in shared memory
// that then carries its traffic without a system call per access. One thread carries out every
// program's ring (sim_board/lane_carrier.h), going round them in turn, a batch of each ring's
// messages in its order under one hold of the board's lock, and lets the lock go whenever
// another thread waits for it. Before a socket message of a program with a channel, and when the
// program's connection ends, what its ring holds is carried out first; then, at the end, the
// channel is closed.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_board/board_protocol.h"
#include "sim_board/lane_carrier.h"
#include "sim_board/sim_board.h"
#include "sim_board/socket_trust.h"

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

    // Called after each outside write has reached the board, on one of the server's threads,
    // with the board's lock held (the board as that write left it; the calls never overlap). It
    // must not take the board's lock.
    using WriteObserver = LaneCarrier::WriteObserver;

    static constexpr int MaxClients = protocol::MaxPrograms;
    // A message begun and not completed within this time cuts its program off.
    static constexpr std::chrono::milliseconds HalfMessageLimit{protocol::HalfMessageSeconds *
                                                                1000};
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
    // Moves on whenever what Clients() returns may have changed (a program comes, goes, is heard
    // from or writes), before the view listener is called: a reader that saw the same number
    // before its last Clients() need not take the list's lock again.
    std::uint64_t ViewGeneration() const { return viewGeneration_.load(std::memory_order_acquire); }
    // Called on one of the server's threads whenever the programs connected, or the one named,
    // change
    // (a program comes, goes or is the first heard from), also when nothing reaches the board.
    // The call must not block; an empty function stops the calls (also while one may run).
    void SetViewListener(std::function<void()> listener);

    // For tests: called between opening the folder and binding the socket in it.
    void SetBeforeBind(std::function<void()> hook) { beforeBind_ = std::move(hook); }
    // Returns once the server has read and carried out everything the connected programs had
    // sent before the call, on the socket and in their channels (or the server has stopped).
    void Sync();
    // Programs disconnected for a bad message, a flood or a refusal so far.
    std::uint64_t CutOff() const { return cutOff_.load(); }
    // Programs taken in so far, and those of them gone again.
    std::uint64_t Accepted() const { return accepted_.load(); }
    std::uint64_t Gone() const { return gone_.load(); }
    // Channels given so far.
    std::uint64_t ChannelsGiven() const { return channels_.load(); }

    // The channels' thread looks again without sleeping for this long after its last message.
    static constexpr std::chrono::microseconds ChannelSpin = LaneCarrier::Spin;
    // The most messages of one channel carried out in one round of the channels' thread.
    static constexpr std::size_t ChannelBatch = LaneCarrier::Batch;

  private:
    // A program's channel: its memfd and the ring, mapped.
    using Lane = LaneCarrier::Lane;

    struct Client {
        int fd = -1;
        pid_t pid = 0;
        std::string name;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
        std::uint64_t serial = 0;                            // the order of acceptance, from 1
        bool spoke = false;                                  // has sent a whole message
        std::chrono::steady_clock::time_point partialSince;  // while in holds part of a message
        ClientView shownBefore;  // what the window showed before this program connected
        std::uint64_t shownSerialBefore = 0;
        std::unique_ptr<Lane> lane;  // once the program has asked for the channel
        int attach = -1;             // the memfd to send with the reply byte at attachAt of out
        std::size_t attachAt = 0;
    };

    void Run();
    void Accept();
    // Reads what the client sent and carries out its whole messages; false to drop the client.
    bool Serve(Client& client);
    bool Flush(Client& client);
    void Drop(std::size_t index);
    void Refuse(int fd);
    // Cuts off the programs whose message has waited too long for its rest; the time until the
    // next such deadline, or -1 when there is none.
    int CutOffStalled();
    void ViewChanged();  // with viewMutex_ held
    // Names the program in the window as the one heard from last, and counts the `writes` it
    // made in one pass, the last of them (address, value) if it wrote. With viewMutex_ free.
    void Heard(std::uint64_t serial, pid_t pid, const std::string& name, std::uint64_t writes,
               bool wrote, std::uint16_t address, std::uint8_t value);
    // Answers a Channel message: the reply byte, and the channel made for the client.
    void OpenChannel(Client& client);
    // Carries out what the ring holds now (bounded, against a program that fills it on and on).
    void Drain(Lane& lane);
    // Takes the lane from the channels' thread, carries out what its ring holds and closes the
    // channel.
    void EndLane(Lane& lane);
    Start Fail(const std::string& what);

    SimBoard& board_;
    std::string path_;
    WriteObserver observer_;
    std::string error_;
    trust::Folder folder_;
    std::string name_;  // the socket's name in the folder
    std::function<void()> beforeBind_;
    bool toldFull_ = false;  // the stderr line about a full board, once while it stays full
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
    std::atomic<std::uint64_t> channels_{0};
    bool answered_ = false;  // the thread's last look answered a read

    mutable std::mutex viewMutex_;
    ClientView view_;
    std::function<void()> viewListener_;
    std::uint64_t shownSerial_ = 0;                 // the client that view_ names
    std::atomic<std::uint64_t> viewGeneration_{0};  // moved on under viewMutex_ as view_ changes

    // The channels' thread, started with the first channel; after everything it uses.
    LaneCarrier carrier_;
};

}  // namespace sim
