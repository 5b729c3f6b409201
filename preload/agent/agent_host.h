#pragma once
// trainer-board-run's side of the agent (preload/agent/agent_image.h): the memory it shares with
// the programs it runs, and the agent's injection into a program that it traces.
//
// - The State (preload/fast_ports.h): made here, mapped writable here and read-only in every
//   program; preload/tracees.h publishes the threads' grants in it.
// - The channel (sim/board_channel.h): made here too, and carried out on the board's connection
//   by a thread of its own, in order. Every access of the supervisor's own (the ppdev model's,
//   /dev/port's, a traced thread's in and out) goes through the same channel (RingedLink), so
//   that the board sees all of a program's accesses in the order it made them.
// - Inject: at a stop of a traced thread after execve, maps the image at its address, opens the
//   State and the channel in the program (through /proc/<supervisor>/fd, so no descriptor is
//   passed) and runs the agent's Init there; then the thread may go on untraced. The thread is
//   left as it was at any failure.

#include <sys/types.h>

#include <atomic>
#include <thread>

#include "preload/board_link.h"
#include "preload/fast_ports.h"
#include "sim/board_channel.h"

namespace preload::agent {

// The board's connection, reached through the channel once there is one.
class RingedLink : public BoardLink {
  public:
    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;
    void Use(sim::channel::Channel* ring) { ring_.store(ring, std::memory_order_release); }
    // The connection itself, for the channel's thread.
    void OutNow(std::uint16_t address, std::uint8_t value) { BoardLink::Out(address, value); }
    std::uint8_t InNow(std::uint16_t address) { return BoardLink::In(address); }

  private:
    std::atomic<sim::channel::Channel*> ring_{nullptr};
};

class AgentHost {
  public:
    ~AgentHost();
    // Makes the State and the channel and starts carrying the channel out on `link`. False
    // (and no agent for any program) where they cannot be made.
    bool Start(RingedLink& link);
    fast::State* State() const { return state_; }
    // At a stop of a traced thread just after execve. True: the agent is in place and first in
    // line for SIGSEGV; the thread may be detached.
    bool Inject(pid_t tid);
    // Whether a process has the agent in place (its data area says so).
    static bool HasAgent(pid_t pid);

  private:
    int stateFd_ = -1;
    int channelFd_ = -1;
    fast::State* state_ = nullptr;
    sim::channel::Channel* ring_ = nullptr;
    std::thread consumer_;
};

}  // namespace preload::agent
