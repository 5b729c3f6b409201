#pragma once
// What a PC with parport_pc (irq=none) and ppdev loaded shows of its three parallel ports
// outside the ports themselves: the files of /proc/sys/dev/parport/ that the parport driver
// keeps (libieee1284 and other tools find the ports there), and the device nodes' stat facts.
//
// The ports are parport0-2 at 888, 956 and 632 (LPT1-LPT3), each PS/2-capable, with no
// interrupt line and no DMA channel, the ECP registers' base 0x400 above (as parport_pc
// reserves it for a legacy port), no device probed and none registered.

#include <sys/stat.h>

#include <string>
#include <vector>

namespace ppdev_model {

inline constexpr const char ProcParport[] = "/proc/sys/dev/parport";

struct ProcEntry {
    std::string path;  // below ProcParport, e.g. "parport0/base-addr"; a folder ends with '/'
    std::string text;  // a file's contents
};

// Every folder and file of the tree, folders before what they hold.
std::vector<ProcEntry> ProcParportTree();

// Builds the tree in the empty folder open as `dir`, following no link. False with errno set
// if a file cannot be written.
bool WriteProcParportTree(int dir);

// The part of `path` below ProcParport ("" for the folder itself, "parport0/irq"), or nullptr
// when the path is not in the tree's folder.
const char* BelowProcParport(const char* path);

// The stat facts of the device nodes: /dev/parportN a character device 99:N (root, group lp,
// 0660), /dev/port the character device 1:4 (root, group kmem, 0640). The rest of `st` (times,
// inode) is left as it is.
void ParportStat(int number, struct stat& st);
void DevPortStat(struct stat& st);

}  // namespace ppdev_model
