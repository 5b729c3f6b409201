#pragma once
// The pieces that the system-call server's files share (supervisor/syscall_server.cpp answers
// the calls on the port files, supervisor/syscall_paths.cpp the paths and the stat family):
// filling a notification's response, and the paths as a process means them.

#include <errno.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <string>

namespace supervisor::reply {

inline void Fail(seccomp_notif_resp& r, int error) {
    r.val = 0;
    r.error = -error;
}
inline void Succeed(seccomp_notif_resp& r, long value) {
    r.val = value;
    r.error = 0;
}
// The kernel carries the call out as it was made.
inline void Continue(seccomp_notif_resp& r) {
    r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
}

// SECCOMP_IOCTL_NOTIF_ADDFD, made again when the server's thread had a signal while it waited
// for the program to take the descriptor (the wake-ups of SyscallServer::WakeSignal): such a
// descriptor was not placed. The placed descriptor's number, or -1 with errno.
inline int AddDescriptor(int listener, seccomp_notif_addfd& add) {
    int rc;
    while ((rc = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add)) < 0 && errno == EINTR) {
    }
    return rc;
}

// Which emulated device a path names: 0-2 a parport, -1 none of ours, -2 /dev/port, -3 a
// parport that does not exist.
int Device(const std::string& path);
// A link's target, or empty.
std::string Link(const std::string& path);
// The path as the process means it: relative ones from its folder or the directory descriptor,
// with "." and ".." and doubled slashes taken out (without following links).
std::string Absolute(pid_t tid, int dir, const std::string& path);

}  // namespace supervisor::reply
