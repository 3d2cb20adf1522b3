#pragma once
// A port's claim on a whole disk on a Linux host (the platform's DiskClaim):
// the disk's node held open with the block-device lock, flock(LOCK_EX), the
// convention udev and the partitioning tools keep (udev leaves the disk
// alone, no other tool that honours it starts on it). The open descriptor
// also keeps the disk's sd name and device number from passing to another
// disk while the claim lives, so the partition devices the format and label
// programs open by name stay this disk's.
//
// An exclusive claim (DiskClaimHold::Exclusive, what a port holds from its
// first write to its bridge to the end of its disk steps) holds the whole
// disk open O_EXCL besides, through a second descriptor: the kernel then
// refuses every other exclusive open of the disk and of its partitions, a
// mount, swap or stacked device, from any namespace and through any node
// (a lock belongs to one node's inode; a node made elsewhere with mknod is
// another inode, the exclusive open is the device's). That descriptor steps
// aside (HostStepAside) while this process's own partition writes, volume
// locks, mounts and format and label programs take their own exclusive
// opens, and is taken back right after; a disk another program took
// meanwhile leaves the claim lost (stillHeld false with 32).
//
// The claim registers itself with this process's holds (HostOwnHolds):
// the in-use test does not count its lock, the numbering keeps its number,
// and diskpart, format, label and mount act on the number only while it
// still holds the device it was taken on.
#include <atomic>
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
    // device number, diskseq, USB bus and device numbers and serial; false
    // with 1167 when not, with 32 when an exclusive claim could not take
    // its disk back from a step aside.
    bool stillHeld() override;

private:
    HostDiskClaim() = default;
    bool held() const;
    bool holdExclusive();
    void releaseExclusive();
    void retakeExclusive();

    HostDisk disk_;
    HostDiskIdentity identity_;
    host::DiskDevice device_;
    HostDiskNode node_;
    bool registered_ = false;
    bool exclusive_ = false;
    int exclusiveFd_ = -1;
    bool yielding_ = false;
    // Set by a retake that found the disk taken; read by the port's thread.
    std::atomic<bool> lost_{false};
};

}  // namespace krv
