#pragma once
// trainer-board-run's line to the simulated board, for every program it runs: a connection to
// the board server's socket, made at the first need, carrying each write without waiting and
// each read with its answer, from any thread. Without a board, or once the board has gone, the
// ports are absent: writes go nowhere and reads give 255.
//
// The process that serves the programs asks the board for its channel (sim_board/board_channel.h)
// as it takes the connection (Adopt) or makes it for its own use (at its first Out or In): then
// every write and read goes through the ring in shared memory, with no system call each, and
// the channel's memfd (ChannelDescriptor) can be given to the programs, whose accesses then
// reach the board in the same order. A board without a channel ('N') keeps the socket; one
// older than the channel, which ends the connection at the request, is connected to again and
// served on the socket. Ready() only connects, so that a connection made to be handed over
// (Release) carries no channel of this process.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "port/backend.h"
#include "sim_board/board_channel.h"

namespace supervisor {

class BoardLink : public port::Backend {
  public:
    BoardLink();
    ~BoardLink() override;
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    // Connects if not yet connected. False, after one line on stderr that names the fix (only
    // the first time), when no board answers.
    bool Ready();

    // Hands over the connection made so far (-1 if none) and forgets it, for another process.
    // For a link that has carried out no Out or In (and so has asked for no channel).
    int Release();
    // Takes a connection made elsewhere (-1: none could be made, and that has been said), and
    // asks the board for its channel on it.
    void Adopt(int fd);

    // The channel's memfd (close-on-exec), -1 while there is none. It stays open, and the ring
    // mapped, for the link's life.
    int ChannelDescriptor() const { return channelFd_.load(std::memory_order_acquire); }

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

  private:
    bool Connect();
    bool SendAll(const std::uint8_t* bytes, std::size_t size);
    void Lost();
    // With the mutex held and a connection: asks for the channel, once a connection.
    void AskChannel();
    // The ring once the board has given it; after a look, says once that the board has gone
    // when it has closed the ring.
    sim::channel::Channel* Ring();
    void RingClosed();
    void Watch();

    pthread_mutex_t mutex_;
    int fd_ = -1;
    bool told_ = false;
    bool lost_ = false;
    bool asked_ = false;  // the channel has been asked for on this connection
    std::atomic<sim::channel::Channel*> ring_{nullptr};
    std::atomic<int> channelFd_{-1};
    // A thread that closes the ring when the board's end of the socket goes without closing it
    // (a board that was killed), so that no reader waits on it for ever; stopped by stop_.
    pthread_t watcher_{};
    bool watching_ = false;
    int watched_ = -1;  // the socket it watches
    int stop_ = -1;     // an eventfd
};

}  // namespace supervisor
