#pragma once
// Which block devices the running machine lives on: whatever holds /, /boot,
// /boot/efi, /usr, /var, /home or a swap area, followed down through
// partitions, device-mapper/md/LVM stacks (their slaves) and loop devices
// (the disk holding the backing file), a btrfs file system through every
// device it spans. Such a disk is never written by any path of the backend
// and is numbered first (PhysicalDrive 0).
//
// A root or swap that leads to no block device is untraced when its file
// system keeps its data on disks of this machine that cannot be named from
// the mount (overlay, ZFS, btrfs whose devices sysfs does not list, ...):
// then the system disks cannot be told apart from the others, and the
// backend changes no disk at all (HostDiskUse). A root on a file system that
// lies on no disk of the machine (a network share: NFS, CIFS, a virtual
// machine's 9p or virtiofs share; memory: tmpfs, ramfs, the initramfs's
// rootfs) hides no system disk and is not untraced.
#include <set>
#include <string>
#include <vector>

#include "platform/host/HostRoots.h"

namespace krv::host {

struct MountEntry {
    unsigned long id = 0;  // the mount's ID, unique among the machine's mounts while it stands
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;     // the mounted object's own path: "/", or "mnt:[4026532999]" for an nsfs file
    std::string mountPoint;
    std::string source;   // "/dev/sda2", "/dev/mapper/root", "overlay"
    std::string type;     // "ext4", "btrfs", "overlay", "nfs4"
};

// /proc/self/mountinfo, octal escapes ("\040") decoded; bad lines skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);

// One line of /proc/swaps: the swap area's path (octal escapes decoded)
// and its type ("partition", "file").
struct SwapEntry {
    std::string file;
    std::string type;
};
std::vector<SwapEntry> parseSwaps(const std::string& text);

struct SystemDevices {
    std::set<std::string> names;          // every block device on the way, disks and partitions
    std::vector<std::string> untraced;    // "/ (overlay)", "swap /x": led to no block device
};

SystemDevices findSystemDevices(const HostRoots& roots);

}  // namespace krv::host
