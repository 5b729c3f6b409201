#pragma once
// The system calls that the supervisor sees for the agent's sake (agent/agent_image.h):
// - clone, clone3, fork, vfork, execve and execveat are notified, so that a program that is no
//   longer traced is seized for the call and its new thread, process or image is followed;
// - rt_sigaction of SIGSEGV and SIGSYS, made anywhere but at the agent's gate, is notified and,
//   in a process with the agent, answered from the agent's data area as the kernel would answer
//   it: the program's handler is kept there, and the agent stays first in line;
// - rt_sigaction of any other signal that sets a handler, and rt_sigprocmask that may block,
//   made anywhere but at the gate, are notified so that their signal sets lose SIGSEGV and
//   SIGSYS (see Unserved in agent_calls.cpp);
// - the agent's question for a port that the State does not hold bit by bit (AskRequest).

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <functional>
#include <vector>

#include "agent/seccomp_program.h"
#include "supervisor/tracees.h"

namespace agent {

// The filter's rules, placed where the accumulator holds the call's number (of an x86-64
// call): each jumps to `notify` or `allow` or falls through with the number still there.
void AddFilterRules(seccomp_program::Program& program, seccomp_program::Program::Label notify,
                    seccomp_program::Program::Label allow);

// Whether a call is one that the supervisor follows (seizing the thread first).
bool IsFollowed(int nr);

// Whether a followed call asks that what it starts not be traced: clone or clone3 with
// CLONE_UNTRACED, as LeakSanitizer's clone of the thread that then traces the program's threads
// itself. The caller is not seized for it (a thread traced by the supervisor could not be traced
// by that thread); its new thread is the program's own, untraced, with the agent of its process.
bool AsksNotToBeFollowed(const seccomp_notif& n);

// Answers rt_sigaction of SIGSEGV and SIGSYS, and takes those two out of the sets of the other
// rt_sigaction and rt_sigprocmask calls notified: false when the notification is neither.
bool AnswerSigaction(const seccomp_notif& n, seccomp_notif_resp& r);

// mmap (MAP_FIXED or MAP_FIXED_NOREPLACE), munmap, mremap and mprotect of memory where the
// agent is: the program is told once, in one line, that the agent is there and how to run it
// without; the kernel answers the call. False when the notification is not one of those.
bool ToldOfTheAgentsMemory(const seccomp_notif& n, seccomp_notif_resp& r);

// Answers the agent's FailedRequest: one line naming the failure and its line, as the agent
// left them in its data area. False when the notification is not one.
bool AnswerFailed(const seccomp_notif& n, seccomp_notif_resp& r);

// Answers the agent's AskRequest from the thread's grant: false when the notification is not one.
bool AnswerAsk(const seccomp_notif& n, seccomp_notif_resp& r, const supervisor::Tracees& tracees);

// Answers the agent's and the fast library's fast::GoneRequest: `gone` says once that the board has
// gone. False when the notification is not one.
bool AnswerGone(const seccomp_notif& n, seccomp_notif_resp& r, const std::function<void()>& gone);

}  // namespace agent
