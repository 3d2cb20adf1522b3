#pragma once
// The block-device service on a Linux host: PhysicalDriveN, drive letters
// and volume names mapped to the disks the catalog numbers, read through the
// whole disk's node (a volume is its partition's byte range there). This
// version only reads: every write and partition-type change is refused with
// 5, and nothing is mounted or unmounted.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/host/HostVolumeTable.h"

namespace krv {

class HostBlockDevices : public BlockDevices {
public:
    explicit HostBlockDevices(std::shared_ptr<HostVolumeTable> table) : table_(std::move(table)) {}

    std::unique_ptr<BlockDevice> openDisk(int number, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> openVolume(char letter, BlockAccess access, BlockShare share) override;
    std::unique_ptr<BlockDevice> open(const std::string& path, BlockAccess access, BlockShare share) override;

private:
    std::unique_ptr<BlockDevice> openOn(int number, std::optional<HostVolume> volume, BlockAccess access,
                                        BlockShare share);

    std::shared_ptr<HostVolumeTable> table_;
};

}  // namespace krv
