#pragma once
// Writing a file whole or not at all, for every file the panel replaces (the windows' exports,
// the VCD's header): the bytes go to a new file beside the target, which takes the target's
// name only once everything is on disk, so a failure anywhere (a full disk, a folder that takes
// no files, a crash) leaves the earlier file as it was and nothing new.
//
//   - a link stays a link: the file it names (at the end of a chain of links, a missing one
//     included) is the one replaced;
//   - an existing file keeps its permission bits and, as far as this user may give them, its
//     owner and group; a new file gets 0666 less the umask, as any new file;
//   - the new file is synced before the rename and the folder after it, so that after a crash
//     the name holds either the old bytes or the new ones;
//   - a target that is not a regular file (a device such as /dev/full, a FIFO) is written in
//     place: renaming over it would replace the node itself.
//
// Plain C++ and the system's calls; the errors are the system's numbers, for each caller to say
// in its own words.

#include <string>
#include <string_view>

namespace rt {

// The file that the bytes for `path` go to: `path` itself, or with `path` a symbolic link, the
// file at the end of its chain of links (which need not exist yet). A chain too long for the
// system (a loop) gives `path` back, which the open then refuses with ELOOP.
std::string FileBehind(const std::string& path);

// Replaces the file `path` names (FileBehind) with `bytes`. 0 when it is written, else the
// system's error number of the step that failed.
int WriteWholeFile(const std::string& path, std::string_view bytes);

// The same for a regular file that goes on growing after the start (the VCD): the new file
// takes the name with `bytes` as its beginning, and `fd` gets its descriptor, open for writing
// at its end (close-on-exec), which the caller closes. On a failure `fd` is -1 and nothing is
// left. A target that is not a regular file is refused (EINVAL): such a file is written in place
// by its caller.
int ReplaceFile(const std::string& path, std::string_view bytes, int& fd);

}  // namespace rt
