#pragma once
// Which disks the host backend may change, and the check made right before
// every change (a write, a partition-node update, a new partition table, a
// file system, a label).
//
// A disk may be written only when all of these hold:
//   - it is not a disk the machine runs from, and not PhysicalDrive 0;
//   - it sits behind a USB device;
//   - its INQUIRY data names a chip the system's identification accepts as a
//     bridge (bytes 37 and 36 read "8574", "8576", "7520" or "6390");
//   - none of its partitions (nor the disk itself) is mounted anywhere but
//     under the backend's own mount root.
// Right before each change the disk's node must still hold the device it
// held when the handle was taken: the same diskseq, USB bus and device
// numbers and USB serial. A disk that fails the rule is refused with 5; one
// whose identity changed with 1167; either way nothing is written.
#include <string>

#include "platform/host/HostDiskCatalog.h"

namespace krv {

// What names the device behind a disk node at one moment.
struct HostDiskIdentity {
    std::string diskseq;
    std::string busnum;
    std::string devnum;
    std::string serial;
    bool operator==(const HostDiskIdentity&) const = default;
};

class HostWriteGuard {
public:
    // `proc`: where self/mountinfo is read; `ownMountRoot`: the folder the
    // backend mounts volumes under (mounts there are its own).
    HostWriteGuard(std::string proc, std::string ownMountRoot)
        : proc_(std::move(proc)), ownMountRoot_(std::move(ownMountRoot))
    {
    }

    // The identity of the disk as sysfs shows it now.
    static HostDiskIdentity identityOf(const HostDisk& disk);
    // True when the chip text is one of the bridge chips.
    static bool bridgeChip(const std::string& chip);

    // The rule above without the identity: false with last error 5.
    bool mayWrite(const HostDisk& disk) const;
    // The check before a change: the rule, then the identity taken when the
    // handle was opened (`opened`) against the one now (1167).
    bool recheck(const HostDisk& disk, const HostDiskIdentity& opened) const;

private:
    bool mountedElsewhere(const HostDisk& disk) const;

    std::string proc_;
    std::string ownMountRoot_;
};

}  // namespace krv
