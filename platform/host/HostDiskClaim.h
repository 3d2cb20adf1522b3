#pragma once
// A port's claim on a whole disk on a Linux host (the platform's DiskClaim):
// the disk's node held open with the block-device lock, flock(LOCK_EX), the
// convention udev and the partitioning tools keep (udev leaves the disk
// alone, no other tool that honours it starts on it). The open descriptor
// also keeps the disk's sd name and device number from passing to another
// disk while the claim lives, so the partition devices the format and label
// programs open by name stay this disk's. A claim for the disk steps is no
// exclusive open: those programs must still be able to open the partitions
// exclusively. A claim for the bridge's image writes and reset is one
// besides: nothing may claim the disk then, neither a mount, swap, nor a
// stacked device, whatever mount namespace it comes from.
//
// The claim registers itself with this process's holds (HostOwnHolds):
// the in-use test does not count its lock, the numbering keeps its number,
// and diskpart, format, label and mount act on the number only while it
// still holds the device it was taken on.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostDiskClaim : public DiskClaim {
public:
    // Claims the disk the table's `view` records: null with the last error
    // 5 for a disk this backend never changes (the machine's, PhysicalDrive
    // 0, none behind USB with a bridge chip), 32 when it is in use (the
    // guard's in-use test), locked by another program or claimed already,
    // 1167 when the node holds another device than the table's record.
    // `exclusive`: the node is held open O_EXCL besides (DiskClaimHold::
    // Exclusive), so the kernel refuses every other claim on the disk and
    // its partitions while the claim lives.
    static std::unique_ptr<HostDiskClaim> take(const HostDiskView& view, const HostWriteGuard& guard,
                                               bool exclusive = false);
    ~HostDiskClaim() override;

    int number() const override { return disk_.number; }
    // The node still holds the device that was claimed: the same inode and
    // device number, diskseq, USB bus and device numbers and serial.
    bool stillHeld() override;

private:
    HostDiskClaim() = default;
    bool held() const;

    HostDisk disk_;
    HostDiskIdentity identity_;
    host::DiskDevice device_;
    HostDiskNode node_;
    bool registered_ = false;
};

}  // namespace krv
