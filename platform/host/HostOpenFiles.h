#pragma once
// Which other programs hold a device open, read from every process's open
// files (/proc/PID/fd). A program may use a disk with nothing the kernel
// shows elsewhere: a plain FUSE file system (fusefat) mounts with no device
// number in the mount table and opens its partition without O_EXCL; a copy,
// dd or an editor holds a node read-write. Each descriptor is matched by
// the device number its target carries, never by a path, so a node made
// under another /dev or opened in another mount namespace counts the same.
// This process and the programs it started (its descendants) are its own.
#include <sys/types.h>

#include <string>
#include <vector>

namespace krv::host {

// A device to look for: a block device (a disk, a partition) or a
// character device (the disk's sg node), by its number.
struct OpenDevice {
    bool block = true;
    dev_t number = 0;
};

// A process holding one of the devices asked for.
struct OpenHolder {
    int pid = 0;
    std::string program;   // its command name, /proc/PID/comm
    size_t device = 0;     // the index of the device in the list asked for
};

// The processes under `proc` (a /proc) other than this one and its
// descendants holding any of `devices` open; one entry per process and
// device. The targets' attributes are taken as the kernel has them cached,
// so a stalled FUSE program whose file another process holds never blocks
// the scan.
std::vector<OpenHolder> otherHolders(const std::string& proc, const std::vector<OpenDevice>& devices);

}  // namespace krv::host
