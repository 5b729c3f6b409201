// The kernel's struct sigaction and its flags (<asm/signal.h>), and SIGSYS's code SYS_SECCOMP
// (<asm/siginfo.h>), held against the agent's copies (agent/raw_syscalls.h): those headers cannot
// share a file with the C library's <signal.h>.

#include <asm/siginfo.h>
#include <asm/signal.h>

#include <cstddef>

#include "agent/raw_syscalls.h"

static_assert(raw::sa::restorer == SA_RESTORER);
static_assert(raw::sa::siginfo == SA_SIGINFO);
static_assert(raw::sig::segv == SIGSEGV);
static_assert(raw::sig::sys == SIGSYS);
static_assert(raw::sig::set_size == sizeof(sigset_t));
static_assert(raw::si::kernel == SI_KERNEL);
static_assert(raw::si::sys_seccomp == SYS_SECCOMP);
static_assert(sizeof(raw::KernelSigaction) == sizeof(struct sigaction));
static_assert(offsetof(raw::KernelSigaction, handler) == offsetof(struct sigaction, sa_handler));
static_assert(offsetof(raw::KernelSigaction, flags) == offsetof(struct sigaction, sa_flags));
static_assert(offsetof(raw::KernelSigaction, restorer) == offsetof(struct sigaction, sa_restorer));
static_assert(offsetof(raw::KernelSigaction, mask) == offsetof(struct sigaction, sa_mask));
