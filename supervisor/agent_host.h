#pragma once
// trainer-board-run's side of the agent (agent/agent_image.h): its injection into a
// program that it traces.
//
// The agent reaches the board through the board's channel (sim_board/board_channel.h, the one that
// BoardLink uses for the supervisor's own accesses, so that the board sees all of a program's
// accesses in the order it made them) and finds the grants and the port files in the State that
// the supervisor shares with the programs (fast_library/fast_ports.h; supervisor/tracees.h
// publishes the grants in it).
//
// Inject: at a stop of a traced thread after execve, maps the image at its address, opens the
// State and the channel in the program (through /proc/<supervisor>/fd, so no descriptor is
// passed) and runs the agent's Init there; then the thread may go on untraced. The thread is left
// as it was at any failure.

#include <sys/types.h>

namespace agent {

class AgentHost {
  public:
    // The State's memfd and the channel's (both the supervisor's, and kept open).
    AgentHost(int stateFd, int channelFd) : stateFd_(stateFd), channelFd_(channelFd) {}
    // At a stop of a traced thread just after execve. True: the agent is in place and first in
    // line for SIGSEGV and SIGSYS; the thread may be detached. With trapIoctls the agent also
    // installs the trap of PPWDATA, PPRDATA and PPRSTATUS (for a program without the fast
    // library). `other`: -1, or the wait status of a stop or an end of the thread's own that
    // came during the injection (a signal sent meanwhile, the thread killed), for the caller.
    // The image goes at the first of Bases that is free, or at the second alone where `second`
    // says so (a program whose sanitizer keeps the first's range empty).
    bool Inject(pid_t tid, bool trapIoctls, bool second, int& other);
    // At the first stop of a new process (a fork's child, which inherits the agent): lets the
    // supervisor trace it again and read its memory where Yama lets a process trace only its
    // descendants (PR_SET_PTRACER; harmless without Yama). Init does the same after an execve.
    void PermitTracer(pid_t tid);

  private:
    int stateFd_;
    int channelFd_;
};

}  // namespace agent
