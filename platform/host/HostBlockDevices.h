#pragma once
// The block-device service on a Linux host: PhysicalDriveN, drive letters
// and volume names mapped to the disks the catalog numbers, read through the
// whole disk's node (a volume is its partition's byte range there). Writes,
// partition-type changes and the kernel's partition devices go through the
// write guard: a disk it refuses answers 5, one whose node now holds another
// device 1167, and nothing reaches the disk. The backend's own mounts of a
// disk's volumes are let go before anything else touches the disk: an
// exclusive open of the whole disk, a lock or dismount of the disk or of
// any of its volumes, and every change; a mount in use refuses them (5).
// Each change of a disk is made under an exclusive open of its device (a
// disk another program holds exclusively, or whose partition is mounted,
// refuses it with 5), unless this process's own exclusive open holds it
// already. `diskInUse` is the guard's in-use test (HostDiskUse); a claim
// is a HostDiskClaim.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostBlockDevices : public BlockDevices {
public:
    HostBlockDevices(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<const HostWriteGuard> guard,
                     std::shared_ptr<HostVolumeMounts> mounts)
        : table_(std::move(table)), guard_(std::move(guard)), mounts_(std::move(mounts))
    {
    }

    std::unique_ptr<BlockDevice> openDisk(int number, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> openVolume(char letter, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> open(const std::string& path, BlockAccess access, BlockShare share) override;
    std::string diskInUse(int number) override;
    std::unique_ptr<DiskClaim> claimDisk(int number, DiskClaimHold hold = DiskClaimHold::Lock) override;

private:
    std::unique_ptr<BlockDevice> openOn(int number, std::optional<HostVolume> volume, BlockAccess access,
                                        BlockShare share);
    void refresh();

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<const HostWriteGuard> guard_;
    std::shared_ptr<HostVolumeMounts> mounts_;
};

}  // namespace krv
