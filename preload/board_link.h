#pragma once
// trainer-board-run's line to the simulated board, for every program it runs: a connection to
// the board server's socket, made at the first need, carrying each write without waiting and
// each read with its answer, from any thread. Without a board, or once the board has gone, the
// ports are absent: writes go nowhere and reads give 255.

#include <pthread.h>

#include <cstdint>

#include "port/backend.h"

namespace preload {

class BoardLink : public port::Backend {
  public:
    BoardLink();

    // Connects if not yet connected. False, after one line on stderr that names the fix (only
    // the first time), when no board answers.
    bool Ready();

    // Hands over the connection made so far (-1 if none) and forgets it, for another process.
    int Release();
    // Takes a connection made elsewhere (-1: none could be made, and that has been said).
    void Adopt(int fd);

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

  private:
    bool Connect();
    bool SendAll(const std::uint8_t* bytes, std::size_t size);
    void Lost();

    pthread_mutex_t mutex_;
    int fd_ = -1;
    bool told_ = false;
    bool lost_ = false;
};

}  // namespace preload
