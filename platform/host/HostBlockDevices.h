#pragma once
// The block-device service on a Linux host: PhysicalDriveN, drive letters
// and volume names mapped to the disks the catalog numbers, read through the
// whole disk's node (a volume is its partition's byte range there). Writes,
// partition-type changes and the kernel's partition devices go through the
// write guard: a disk it refuses answers 5, one whose node now holds another
// device 1167, and nothing reaches the disk. This backend mounts nothing, so
// a dismount has no file system to let go of.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostBlockDevices : public BlockDevices {
public:
    HostBlockDevices(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<const HostWriteGuard> guard)
        : table_(std::move(table)), guard_(std::move(guard))
    {
    }

    std::unique_ptr<BlockDevice> openDisk(int number, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> openVolume(char letter, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> open(const std::string& path, BlockAccess access, BlockShare share) override;

private:
    std::unique_ptr<BlockDevice> openOn(int number, std::optional<HostVolume> volume, BlockAccess access,
                                        BlockShare share);

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<const HostWriteGuard> guard_;
};

}  // namespace krv
