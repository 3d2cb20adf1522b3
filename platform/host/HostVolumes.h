#pragma once
// The volumes service on a Linux host: the letters, names and extents of the
// volume table, and each volume's file system, label and serial read from
// its own bytes at every call. Free space, the files and the mount folder
// are those of the backend's own mount of the volume (HostVolumeMounts),
// made on demand; a volume without a recognised file system answers 1005.
// A label is written as label.exe writes it (runHostLabel), under the write
// guard.
#include <memory>

#include "platform/Volumes.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostVolumes : public Volumes {
public:
    HostVolumes(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<HostWriteGuard> guard,
                std::shared_ptr<HostVolumeMounts> mounts)
        : table_(std::move(table)), guard_(std::move(guard)), mounts_(std::move(mounts))
    {
    }

    bool driveLetterInUse(char letter) override;
    std::vector<char> letters() override;
    bool volumeName(char letter, std::string& name) override;
    bool diskExtents(char letter, std::vector<DiskExtent>& extents) override;
    std::vector<char> lettersOfDisk(int diskNumber) override;
    bool volumeInformation(char letter, VolumeInformation& info) override;
    bool freeSpace(char letter, VolumeFreeSpace& space) override;
    std::string mountPath(char letter) override;
    std::vector<VolumeFile> files(char letter) override;
    bool setVolumeLabel(char letter, const std::string& label) override;

private:
    std::optional<HostVolume> find(char letter);
    // The table as the disks are now; mounts of disks that left go.
    void refresh();

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<HostWriteGuard> guard_;
    std::shared_ptr<HostVolumeMounts> mounts_;
};

}  // namespace krv
