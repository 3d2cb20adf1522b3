#pragma once
// Whether a disk is in use by anything but this program, as the kernel
// knows it. The window system's storage stack refuses by itself to lock or
// dismount a volume in use; here the backend asks the kernel before every
// change of a disk (a write, a partition table, a file system, a label, a
// mount, a vendor write or reset of its bridge), and a port asks before it
// claims the disk. A disk is in use when, in this order:
//   - the disks the machine runs from cannot be told apart (a root or swap
//     that the tracer cannot follow to a block device: HostSystemDisks):
//     then any disk may be one of them, and every disk is refused: "the
//     system disks cannot be told apart from the others (/ (overlay) leads
//     to no block device), so no disk is changed";
//   - a partition or the disk itself is active swap (/proc/swaps, by device
//     number): "/dev/sdb2 is active swap";
//   - the machine runs from it: "/dev/sda is a disk the system runs from";
//   - it or a partition is mounted in any mount namespace (the mountinfo of
//     each distinct namespace under /proc), except the mounts this process
//     made itself (by the mount ID it registered, HostOwnHolds, never by
//     the folder): "/dev/sdb1 is mounted at /media/op/DRIVE";
//   - anything stands in the holders/ of the disk or of a partition (LUKS,
//     LVM, md, bcache): "/dev/sdb1 is held by device-mapper dm-0", "... by
//     md0";
//   - another program holds its block-device lock (flock LOCK_EX, the
//     convention udev and the partitioning tools keep; not probed while this
//     process holds its own claim on the disk): "/dev/sdb is locked by
//     another program";
//   - an exclusive open (O_EXCL) of the whole disk finds it busy and this
//     process's own mounts or exclusive opens do not explain it: "/dev/sdb
//     is in use by another program";
//   - another program holds the disk, a partition or the disk's sg node
//     open (HostOpenFiles, by device number; this process and the programs
//     it started are its own, and so is the FUSE program serving a mount
//     this process made, which leaves it for the system's init): "/dev/sdb1
//     is open in fusefat (pid 812)".
//     udev's probes open a node for a moment after every change, the
//     backend's own partitioning and formatting included: a holder counts
//     only when it still holds the node after a short settle, waited only
//     when one is seen.
// Nothing of it is cached: every answer is the kernel's of that moment.
#include <string>

#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostRoots.h"

namespace krv {

// The folder the backend mounts volumes under.
std::string hostOwnMountRoot(const host::HostRoots& roots);

// Takes the block-device lock, flock(LOCK_EX | LOCK_NB), on `fd`, waiting
// out udev's shared lock of the moment it probes a disk (after an arrival
// or a change): 0 when taken, else the errno (EWOULDBLOCK: another program
// holds it).
int hostLockDisk(int fd);

class HostDiskUse {
public:
    // `roots`: where /proc, /sys and /dev are read.
    explicit HostDiskUse(host::HostRoots roots) : roots_(std::move(roots)) {}

    // Why the disk must not be changed now, as above; empty when nothing but
    // this process uses it.
    std::string reason(const HostDisk& disk) const;

private:
    struct Member;
    std::string swapOf(const std::vector<Member>& members) const;
    std::string mountOf(std::vector<Member>& members, bool& ownMount) const;
    std::string lockOrBusy(const HostDisk& disk, bool ownMount) const;
    std::string openIn(const HostDisk& disk, const std::vector<Member>& members) const;

    host::HostRoots roots_;
};

}  // namespace krv
