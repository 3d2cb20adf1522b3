#pragma once
// The volumes service on a Linux host: the letters, names and extents of the
// volume table, and each volume's file system, label and serial read from
// its own bytes at every call. This version mounts nothing: free space,
// the files and the mount folder fail with 50 (not supported) on a volume
// that carries a file system, 1005 on one that does not.
#include <memory>

#include "platform/Volumes.h"
#include "platform/host/HostVolumeTable.h"

namespace krv {

class HostVolumes : public Volumes {
public:
    explicit HostVolumes(std::shared_ptr<HostVolumeTable> table) : table_(std::move(table)) {}

    bool driveLetterInUse(char letter) override;
    std::vector<char> letters() override;
    bool volumeName(char letter, std::string& name) override;
    bool diskExtents(char letter, std::vector<DiskExtent>& extents) override;
    std::vector<char> lettersOfDisk(int diskNumber) override;
    bool volumeInformation(char letter, VolumeInformation& info) override;
    bool freeSpace(char letter, VolumeFreeSpace& space) override;
    std::string mountPath(char letter) override;
    std::vector<VolumeFile> files(char letter) override;

private:
    std::optional<HostVolume> find(char letter);
    // 1005 or 50 for a call that needs the volume mounted.
    bool notMounted(char letter);

    std::shared_ptr<HostVolumeTable> table_;
};

}  // namespace krv
