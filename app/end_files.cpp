/*
 * Keeps a list of paths with the device and inode each had when registered, and at exit unlinks
 * those that still match.
 */
#include "app/end_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace app {
namespace {

struct EndFile {
    std::string path;
    dev_t device;
    ino_t inode;
};

// Never destroyed: the handlers that read it run among the static destructors at exit.
std::vector<EndFile>& EndFiles() {
    static auto* files = new std::vector<EndFile>;
    return *files;
}

void RemoveEndFiles() {
    for (const EndFile& f : EndFiles()) {
        struct stat st {};
        if (::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode)
            ::unlink(f.path.c_str());
    }
    // Emptied so that a second run would find nothing to remove.
    EndFiles().clear();
}

}  // namespace

void RemoveAtEnd(const std::string& path) {
    static std::once_flag registered;
    // Both registrations are needed: quick_exit does not run atexit handlers, nor exit the
    // at_quick_exit ones.
    std::call_once(registered, [] {
        std::at_quick_exit(RemoveEndFiles);
        std::atexit(RemoveEndFiles);
    });
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) EndFiles().push_back({path, st.st_dev, st.st_ino});
}

}  // namespace app
