#pragma once
// The backend's own mounts of bridge-drive volumes: where a volume's files
// are reached through a drive letter. A volume is mounted on demand, on a
// folder of its own under the backend's mount root (<root>/<letter>-<seq>,
// a new folder for every mount, so a volume formatted anew is another,
// empty folder), through its partition device: by the kernel's driver where
// the kernel has one (vfat, exfat, ntfs3), else by the FUSE program for the
// file system (ntfs-3g, mount.exfat-fuse, fusefat). Mounts are nosuid,
// nodev, noexec and, where the kernel or the program has it, nosymfollow:
// the volume of a drive handed in may hold links that lead out of it.
//
// Only a volume of a disk the write guard lets be written is mounted, never
// one of a system disk or of any other disk, and never a second time: a
// volume mounted by anyone but this process is refused (5), wherever it is
// mounted, under the mount root too (a hand's mount there, or a killed
// run's mount that someone may be using, is another program's).
//
// Mounts are made without the sync option: the file data the system writes
// is flushed by the unmount, which comes before anything else touches the
// disk (a lock, a dismount, an exclusive open, a raw write, format, label,
// diskpart) and at the platform's end; a file's own sync still reaches the
// disk at once. (Synchronous FAT mounts write the allocation table through
// for every cluster, which makes copies many times slower and wears the
// flash, and the FUSE programs have no such mode.) Unmounts never detach
// lazily: a mount with open files stays and the unmount fails (5), as
// writes below a detached mount would be lost.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Volumes.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

// One way to mount a file system: the kernel's driver (`kernelType`) or a
// FUSE program (`program`, run as `program -o options node folder`).
struct HostMountWay {
    std::string kernelType;
    std::string program;
    std::string options;
    bool operator==(const HostMountWay&) const = default;
};

// The ways to try for a file system ("FAT32", "FAT", "exFAT", "NTFS"), in
// order: the kernel's driver when /proc/filesystems (`filesystems`) lists it
// or the kernel loads drivers on demand (`kernelModules`), then the FUSE
// program, first with nosymfollow where it may take it, then without.
// Empty for anything else.
std::vector<HostMountWay> hostMountWays(const std::string& fileSystem, const std::string& filesystems,
                                        bool kernelModules);

class HostVolumeMounts {
public:
    // `proc`: where filesystems, modules and self/mountinfo are read;
    // `root`: the backend's mount root (the guard's own mount root).
    HostVolumeMounts(std::shared_ptr<const HostWriteGuard> guard, std::string proc, std::string root)
        : guard_(std::move(guard)), proc_(std::move(proc)), root_(std::move(root))
    {
    }
    // Unmounts every mount still made (the platform's end).
    ~HostVolumeMounts();
    HostVolumeMounts(const HostVolumeMounts&) = delete;
    HostVolumeMounts& operator=(const HostVolumeMounts&) = delete;

    // The folder of `volume` of `disk` (its file system `fs` as just read),
    // mounting it when it is not mounted yet. Empty with the last error: 5
    // for a disk the guard refuses or a volume mounted elsewhere, 21 when the
    // kernel shows no partition device for it, 1005 when no way to mount the
    // file system works.
    std::string folderOf(const HostDisk& disk, const HostVolume& volume, const VolumeInformation& fs);
    // Unmounts every mount of disk `number`. False (5) when one of them is
    // in use; the others are unmounted anyway.
    bool unmountDisk(int number);
    // Lets go of the mounts of disks the table no longer has (a drive that
    // left): the unmount may fail on a device that is gone, the folder is
    // removed when it can be.
    void dropVanished(HostVolumeTable& table);
    // The folders mounted now.
    std::vector<std::string> folders();

private:
    struct Mount {
        int diskNumber = -1;
        std::string diskseq;
        uint64_t start = 0;
        std::string fileSystem;
        uint32_t serial = 0;
        std::string node;
        std::string folder;
        bool fuse = false;
        unsigned long id = 0;  // the mount's ID, as this process registered it
        // A port's exclusive claim on the disk makes room for the mount's
        // own claim of the partition while the mount lives.
        std::shared_ptr<host::HostStepAside> aside;
    };
    // False when it is still mounted (in use).
    bool release(const Mount& m);
    std::string mountNew(const HostDisk& disk, const HostVolume& volume, const VolumeInformation& fs,
                         const std::string& node, unsigned long rdev);
    std::string newFolder(char letter);
    // The ID of the mount of device `rdev` on `folder` (0: none).
    unsigned long mountIdOf(const std::string& folder, unsigned long rdev) const;

    std::shared_ptr<const HostWriteGuard> guard_;
    std::string proc_;
    std::string root_;
    std::mutex mutex_;
    std::vector<Mount> mounts_;
    uint64_t seq_ = 0;
};

}  // namespace krv
