#pragma once
// Which disks the host backend may change, and the check made right before
// every change (a write, a partition-node update, a new partition table, a
// file system, a label, a mount, a vendor write or reset of the bridge).
//
// A disk may be written only when all of these hold:
//   - it is not a disk the machine runs from, and not PhysicalDrive 0;
//   - it sits behind a USB device;
//   - its INQUIRY data names one of the bridge chips the system handed in
//     (bytes 37 and 36 as "%02X%02X": "8574", "8576", "7520" or "6390");
//   - nothing but this process uses it (HostDiskUse: no swap, no mount in
//     any mount namespace outside the backend's own mount root, no holder,
//     no other program's block-device lock, no exclusive open of another),
//     and the disks the machine runs from can be told apart at all.
// Right before each change the disk's node must still hold the device it
// held when the handle was taken: the same diskseq, USB bus and device
// numbers and USB serial. A disk that fails the rule is refused with 5; one
// whose identity changed with 1167; either way nothing is written.
#include <string>

#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostDiskUse.h"
#include "platform/host/HostInquiryChip.h"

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
    // `roots`: where the machine is read (/proc, /sys, /dev); `bridgeChips`:
    // the chips of the bridges the system drives (none: no disk is changed).
    explicit HostWriteGuard(host::HostRoots roots, host::BridgeChips bridgeChips = {})
        : use_(std::move(roots)), bridgeChips_(std::move(bridgeChips))
    {
    }

    // The identity of the disk as sysfs shows it now.
    static HostDiskIdentity identityOf(const HostDisk& disk);

    // The rule's part that is no property of the disk itself: why it is in
    // use now (HostDiskUse), empty when it is not.
    std::string inUse(const HostDisk& disk) const { return use_.reason(disk); }
    // The rule above without the identity: false with last error 5.
    bool mayWrite(const HostDisk& disk) const;
    // The rule's fixed part alone: a disk of the machine, PhysicalDrive 0,
    // a disk on no USB device or without a bridge chip is never changed.
    bool changeable(const HostDisk& disk) const;
    // The check before a change: the rule, then the identity taken when the
    // handle was opened (`opened`) against the one now (1167).
    bool recheck(const HostDisk& disk, const HostDiskIdentity& opened) const;

private:
    HostDiskUse use_;
    host::BridgeChips bridgeChips_;
};

}  // namespace krv
