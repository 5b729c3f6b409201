/*
 * Sheds the process's privileges and limits what a privileged start takes from its environment or
 * writes. DropPrivileges goes from the user and group ids to the capability sets, then to
 * no_new_privs, and at last reads the sets back; a failure in a step it checks is thrown through
 * Fail. The raw capset and prctl calls act on the calling thread alone, so it must run before
 * other threads start.
 */
#include "app/privileges.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "port/backend.h"
#include "port/trace.h"
#include "rt/said.h"

extern char** environ;

namespace app {
namespace {

// No libcap: the two system calls it wraps.
bool SetCapabilities(const __user_cap_data_struct (&data)[2]) {
    // Version 3 spreads 64 capabilities over two 32-bit words, hence the arrays of two: capability
    // 39 is bit 7 of the second. The 0 is the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

int LastCapability() {
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    // 63 is the highest number the two words can hold. Too high a guess does no harm, as the
    // kernel refuses to drop a capability it doesn't know and the loop goes on.
    int last = 63;
    if (!(in >> last) || last < 0 || last > 63) last = 63;
    return last;
}

[[noreturn]] void Fail(const std::string& what, int error) {
    const std::string reason = std::strerror(error);
    throw port::StartError(
        "cannot give up the privileges before the windows start: " + what + ": " + reason,
        "No se pueden dejar los privilegios antes de abrir las ventanas: " + what + ": " + reason);
}

}  // namespace

bool StartedPrivileged() {
    // The kernel sets this value at exec, so the answer stays the same after DropPrivileges.
    return ::getauxval(AT_SECURE) != 0;
}

std::vector<std::string> ForgetQtEnvironment() {
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name.rfind("QT_", 0) == 0 && name != "QT_QPA_PLATFORM") names.push_back(name);
    }
    // Removed in a second pass, because unsetenv shifts the entries of environ and a walk in
    // progress would skip some.
    for (const std::string& name : names) ::unsetenv(name.c_str());
    return names;
}

std::string RefuseUnlessRealUserMayWrite(const std::string& option, const std::string& path) {
    // access(2) checks with the real user and group ids, which is the point here.
    if (::access(path.c_str(), W_OK) == 0) return "";
    // A file not there yet is judged by its folder, where creating needs both write and search
    // permission: "a.vcd" checks ".", "/a.vcd" checks "/" and "out/a.vcd" checks "out". Other
    // errors refuse at once.
    if (errno == ENOENT) {
        const std::size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (::access(folder.c_str(), W_OK | X_OK) == 0) return "";
    }
    return option + "=" + port::ShownPath(path) +
           rt::Said(": the user who started the program (uid ",
                    ": el usuario que inició el programa (uid ") +
           std::to_string(::getuid()) +
           rt::Said(
               ") may not write there, and a program started with privileges writes only "
               "where its user may",
               ") no puede escribir allí, y un programa iniciado con privilegios escribe "
               "solo donde su usuario puede");
}

void DropPrivileges() {
    // A set-gid or set-uid start: become the real user, in all three ids, group first.
    const gid_t gid = ::getgid();
    // The saved id is set too: left behind, it would let the process switch back.
    if (::getegid() != gid && ::setresgid(gid, gid, gid) != 0) Fail("setresgid", errno);
    const uid_t uid = ::getuid();
    if (::geteuid() != uid && ::setresuid(uid, uid, uid) != 0) Fail("setresuid", errno);

    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);  // EINVAL before Linux 4.3
    // The bounding set limits what any later execve could grant; emptying it needs
    // CAP_SETPCAP, which only root has: without it, no_new_privs below does the same job.
    const int last = LastCapability();
    // Must come before capset, which takes CAP_SETPCAP away. The results are ignored, since
    // failure is expected without it.
    for (int cap = 0; cap <= last; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);

    const __user_cap_data_struct none[2] = {};
    if (!SetCapabilities(none)) Fail("capset", errno);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("PR_SET_NO_NEW_PRIVS", errno);

    __user_cap_data_struct now[2] = {};
    if (!GetCapabilities(now)) Fail("capget", errno);
    // The ambient set needs no look of its own: the kernel keeps it within the permitted and
    // inheritable sets. No call has failed here, so EPERM is supplied for the message.
    for (const auto& d : now) {
        if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) Fail("capget", EPERM);
    }
}

}  // namespace app
