#pragma once
// The least privilege for the least time. Direct I/O needs CAP_SYS_RAWIO (or root) for one call,
// ioperm, whose grant outlives the capability; ppdev needs none once its devices are open. So
// the program starts its port backend first and then, before Qt loads any plugin, drops every
// capability for good. A program that the kernel started with more privilege than its user has
// (file capabilities, set-uid or set-gid: AT_SECURE) also ignores what the environment says about
// where Qt finds code, and writes no file that its user could not.

#include <string>
#include <utility>
#include <vector>

namespace app {

// Whether the kernel marked this start as privileged (getauxval(AT_SECURE)).
bool StartedPrivileged();

// Removes from the environment every QT_ variable but QT_QPA_PLATFORM: the plugin paths
// (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH), the plugins to load (QT_QPA_GENERIC_PLUGINS,
// QT_QPA_PLATFORMTHEME, QT_STYLE_OVERRIDE, QT_IM_MODULE) and the like. Returns their names.
std::vector<std::string> ForgetQtEnvironment();

// Empty if the user who started the program (the real user id) may write the file, or create it
// in its folder; otherwise the line that refuses the option.
std::string RefuseUnlessRealUserMayWrite(const std::string& option, const std::string& path);

// Gives up set-uid and set-gid identities, then clears every capability (effective, permitted,
// inheritable, ambient, and the bounding set where the process may), and sets no_new_privs so
// that nothing it runs regains any. Throws port::StartError if a capability remains.
void DropPrivileges();

}  // namespace app
