/*
 * Supplies the contents and facts of the parallel port nodes as data, without touching a port.
 * ProcParportTree composes the list of folders and files in memory, and WriteProcParportTree walks
 * that list in order to create them under an open folder. BelowProcParport turns a full path into
 * the tail that matches the entries' paths, while the two stat functions overwrite chosen fields
 * of a struct the caller has filled. Nothing is kept between calls.
 */
#include "ppdev_model/proc_parport.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ppdev_model {
namespace {

// Indexed by the N of parportN, so the order fixes which base each folder shows.
constexpr unsigned Bases[] = {888, 956, 632};
constexpr unsigned EcpOffset = 0x400;
constexpr unsigned ParportMajor = 99;
constexpr gid_t LpGroup = 7;     // Debian's lp
constexpr gid_t KmemGroup = 15;  // Debian's kmem

// O_EXCL makes an existing file an error. The 0444 mode binds later opens only, so this descriptor
// can still write.
bool WriteFile(int dir, const std::string& path, const std::string& text) {
    const int fd =
        ::openat(dir, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close may change errno, and the caller is promised the write's own error.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace

std::vector<ProcEntry> ProcParportTree() {
    std::vector<ProcEntry> tree;
    tree.push_back({"default/", ""});
    tree.push_back({"default/spintime", "500\n"});
    tree.push_back({"default/timeslice", "200\n"});
    for (int n = 0; n < 3; ++n) {
        const std::string dir = "parport" + std::to_string(n) + "/";
        tree.push_back({dir, ""});
        tree.push_back({dir + "autoprobe", ""});
        for (int k = 0; k < 4; ++k) tree.push_back({dir + "autoprobe" + std::to_string(k), ""});
        // For n = 0 this gives "888", a tab and "1912" (888 + 1024).
        tree.push_back({dir + "base-addr", std::to_string(Bases[n]) + "\t" +
                                               std::to_string(Bases[n] + EcpOffset) + "\n"});
        tree.push_back({dir + "dma", "-1\n"});
        tree.push_back({dir + "irq", "-1\n"});
        tree.push_back({dir + "modes", "PCSPP,TRISTATE\n"});
        tree.push_back({dir + "spintime", "500\n"});
        tree.push_back({dir + "devices/", ""});
        tree.push_back({dir + "devices/active", "none\n"});
    }
    return tree;
}

// Stops at the first failure and leaves what was already made, so cleaning up falls to the caller.
bool WriteProcParportTree(int dir) {
    for (const ProcEntry& e : ProcParportTree()) {
        // The trailing slash alone marks a folder; empty text does not, as autoprobe is an empty
        // file.
        if (!e.path.empty() && e.path.back() == '/') {
            if (::mkdirat(dir, e.path.c_str(), 0755) != 0) return false;
        } else if (!WriteFile(dir, e.path, e.text)) {
            return false;
        }
    }
    return true;
}

const char* BelowProcParport(const char* path) {
    if (path == nullptr) return nullptr;
    const std::size_t n = sizeof ProcParport - 1;
    if (std::strncmp(path, ProcParport, n) != 0) return nullptr;
    const char* rest = path + n;
    if (*rest == '\0') return rest;
    // Rejects a sibling that merely shares the prefix, such as "/proc/sys/dev/parport0".
    if (*rest != '/') return nullptr;
    while (*rest == '/') ++rest;
    // Points into the caller's string, so it lives only as long as that does.
    return rest;
}

void ParportStat(int number, struct stat& st) {
    st.st_mode = S_IFCHR | 0660;
    st.st_rdev = makedev(ParportMajor, static_cast<unsigned>(number));
    st.st_uid = 0;
    st.st_gid = LpGroup;
    st.st_size = 0;
    st.st_nlink = 1;
    st.st_blksize = 4096;
    st.st_blocks = 0;
}

void DevPortStat(struct stat& st) {
    st.st_mode = S_IFCHR | 0640;
    st.st_rdev = makedev(1, 4);
    st.st_uid = 0;
    st.st_gid = KmemGroup;
    st.st_size = 0;
    st.st_nlink = 1;
    st.st_blksize = 4096;
    st.st_blocks = 0;
}

}  // namespace ppdev_model
