#pragma once
// A test's forked child dies with the test: a test that times out (ctest kills it) or crashes
// leaves no child of its own running, holding a socket, a port file or a mount. The parent-death
// signal is sent when the thread that forked ends, so a child forked from a thread of the test
// must outlive that thread only as long as it may; the kernel also clears it when the child's
// credentials change, so a child that drops to another user sets it again (DieWithTest).

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testing_support {

// In the child: SIGKILL once `parent` ends; if it has already gone, now.
inline void DieWithTest(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
}

// fork(), with the child set to die with the test.
inline pid_t ForkChild() {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) DieWithTest(parent);
    return child;
}

}  // namespace testing_support
