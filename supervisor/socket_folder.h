#pragma once
// The files the supervisor keeps beside the board's socket: the lock file of each port (for the
// claims of every trainer-board-run, ppdev_model/port_registry.h) and the mirror of
// /proc/sys/dev/parport (ppdev_model/proc_parport.h).
//
// The socket's folder is opened once without following a link and checked as the programs'
// connection checks it (the user's, writable by no one else); every file in it is then reached
// through that descriptor, its last part never followed, and taken only when it is the user's
// own (sim::trust::OwnEntry). Another user may have left links and files there while the
// folder was open to him: such an entry is removed and made afresh, so that a lock is never
// taken on his file and the mirror never shows his text. The folder is opened again when its
// path names another folder now (the panel made a new one).

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "sim_board/socket_trust.h"

namespace supervisor {

class SocketFolder {
  public:
    explicit SocketFolder(std::string path) : path_(std::move(path)) {}
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;

    // The lock file `name`, made if missing, open for reading and writing (close-on-exec); a
    // negative errno when it cannot be had.
    int OpenLock(const std::string& name);

    // A file or folder of the mirror: `below` is the part of the path below
    // /proc/sys/dev/parport ("" for the tree's top, "parport0/base-addr"). Opened with
    // `flags` (O_NOFOLLOW added; O_CREAT, O_TRUNC and O_TMPFILE taken out), or its stat
    // facts; a negative errno when it cannot, NoMirror when there is no tree (the folder is
    // not to be trusted, or the tree cannot be built). The tree is built when missing.
    static constexpr int NoMirror = -100000;
    int OpenMirrored(const char* below, int flags);
    int StatMirrored(const char* below, struct stat& st);

  private:
    int Folder();  // with mutex_ held: the checked folder, or -1
    int Mirror();  // with mutex_ held: the mirror's top folder (the caller closes it), or -1
    // The folder of `below`'s last part inside the mirror, and that last part; -errno.
    int Walk(const char* below, std::string& last);

    std::string path_;
    std::mutex mutex_;
    sim::trust::Folder folder_;
    unsigned made_ = 0;
};

}  // namespace supervisor
