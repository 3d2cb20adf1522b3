#include "platform/host/HostVolumeMounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/LastError.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"
#include "platform/host/HostProgramRunner.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

// A FUSE program mounts and goes to the background well within this, even
// on a slow emulated machine.
constexpr uint64_t kFuseMountTimeoutMs = 60'000;
// A FUSE program lets go of the device only after its unmount returned.
constexpr auto kReleaseWait = std::chrono::seconds(10);
constexpr auto kReleaseStep = std::chrono::milliseconds(20);
// The folders are the backend's: only its own user reaches in.
constexpr mode_t kFolderMode = 0700;
constexpr unsigned long kMountFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
// The backend runs as root and copies files onto the volumes of drives
// handed in, which may hold symbolic links: a path through its mounts
// follows none where the kernel (5.10 on) or the FUSE program can refuse it.
// (Older C libraries do not name the flag.)
#ifndef MS_NOSYMFOLLOW
#define MS_NOSYMFOLLOW 256
#endif
constexpr const char* kFuseOptions = "nosuid,nodev,noexec";
constexpr const char* kFuseNoLinkOptions = "nosuid,nodev,noexec,nosymfollow";

std::string failEmpty(uint32_t error)
{
    setLastError(error);
    return {};
}

bool listed(const std::string& filesystems, const std::string& type)
{
    std::istringstream in(filesystems);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find_last_of(" \t");
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type)
            return true;
    }
    return false;
}

}  // namespace

std::vector<HostMountWay> hostMountWays(const std::string& fileSystem, const std::string& filesystems,
                                        bool kernelModules)
{
    struct Known {
        const char* fileSystem;
        const char* kernelType;
        const char* program;
        const char* options;
        bool noLinkOption;  // takes nosymfollow (fusefat mounts nothing when given it)
    };
    // fusefat mounts read-only unless asked for its read-write mode. A
    // program whose FUSE library does not know nosymfollow fails its mount
    // and is run again without it.
    static const Known kKnown[] = {{"FAT32", "vfat", "fusefat", "rw+", false},
                                   {"FAT", "vfat", "fusefat", "rw+", false},
                                   {"exFAT", "exfat", "mount.exfat-fuse", kFuseOptions, true},
                                   {"NTFS", "ntfs3", "ntfs-3g", kFuseOptions, true}};
    std::vector<HostMountWay> ways;
    for (const Known& k : kKnown) {
        if (fileSystem != k.fileSystem)
            continue;
        if (kernelModules || listed(filesystems, k.kernelType))
            ways.push_back({k.kernelType, {}, {}});
        if (k.noLinkOption)
            ways.push_back({{}, k.program, kFuseNoLinkOptions});
        ways.push_back({{}, k.program, k.options});
    }
    return ways;
}

HostVolumeMounts::~HostVolumeMounts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Mount& m : mounts_)
        release(m);
    mounts_.clear();
}

std::vector<std::string> HostVolumeMounts::folders()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> list;
    for (const Mount& m : mounts_)
        list.push_back(m.folder);
    return list;
}

bool HostVolumeMounts::release(const Mount& m)
{
    if (::umount2(m.folder.c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT) {
        // In use: it stays mounted. Any other failure is a device that is
        // gone; the folder is let go below when nothing is mounted on it.
        if (errno == EBUSY)
            return false;
    }
    host::HostOwnHolds::process().removeMount(m.id);
    if (m.fuse) {
        // The FUSE program closes the device after the unmount returned:
        // until then an exclusive open (a lock, format) would find it busy.
        const auto until = std::chrono::steady_clock::now() + kReleaseWait;
        while (std::chrono::steady_clock::now() < until) {
            int fd = ::open(m.node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            if (errno != EBUSY)
                break;
            std::this_thread::sleep_for(kReleaseStep);
        }
    }
    return ::rmdir(m.folder.c_str()) == 0 || errno == ENOENT;
}

unsigned long HostVolumeMounts::mountIdOf(const std::string& folder, unsigned long rdev) const
{
    const std::string text = host::sysfs::read(proc_ + "/self/mountinfo", false).value_or("");
    unsigned long id = 0;
    // The last mount on a folder is the one in effect.
    for (const host::MountEntry& e : host::parseMountInfo(text))
        if (e.mountPoint == folder && makedev(e.major, e.minor) == rdev)
            id = e.id;
    return id;
}

std::string HostVolumeMounts::newFolder(char letter)
{
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec || ::chmod(root_.c_str(), kFolderMode) != 0)
        return {};
    for (;;) {
        const std::string folder = root_ + "/" + std::string(1, letter ? letter : '_') + "-" + std::to_string(++seq_);
        if (::mkdir(folder.c_str(), kFolderMode) == 0)
            return folder;
        if (errno != EEXIST)
            return {};
    }
}

std::string HostVolumeMounts::mountNew(const HostDisk& disk, const HostVolume& volume, const VolumeInformation& fs,
                                       const std::string& node, unsigned long rdev)
{
    const std::vector<HostMountWay> ways =
        hostMountWays(fs.fileSystem, host::sysfs::read(proc_ + "/filesystems", false).value_or(""),
                      host::sysfs::exists(proc_ + "/modules"));
    if (ways.empty())
        return failEmpty(winerr::kUnrecognizedVolume);
    const std::string folder = newFolder(volume.letter);
    if (folder.empty())
        return failEmpty(winerr::kAccessDenied);
    uint32_t error = winerr::kUnrecognizedVolume;
    auto aside = std::make_shared<host::HostStepAside>(disk.node);
    for (const HostMountWay& way : ways) {
        // The mount is this process's by the ID the kernel gave it (read
        // once from the mount table): the in-use test tells it from anyone
        // else's mount of the volume, wherever that stands.
        unsigned long id = 0;
        if (!way.kernelType.empty()) {
            bool done = ::mount(node.c_str(), folder.c_str(), way.kernelType.c_str(), kMountFlags | MS_NOSYMFOLLOW,
                                nullptr) == 0;
            // A kernel before 5.10 does not know the flag.
            if (!done && errno == EINVAL)
                done = ::mount(node.c_str(), folder.c_str(), way.kernelType.c_str(), kMountFlags, nullptr) == 0;
            // ENODEV: the kernel has no such driver; the next way is tried.
            if (!done && errno == EBUSY)
                error = winerr::kAccessDenied;
            if (done && (id = mountIdOf(folder, rdev)) == 0) {
                ::umount2(folder.c_str(), 0);
                error = winerr::kAccessDenied;
            }
        } else {
            // No "--": ntfs-3g and fusefat would take it for an operand. Both
            // operands are absolute paths, never read as options. A program
            // that reported a failure but mounted all the same is taken at
            // its mount.
            (void)runHostProgram(way.program, {"-o", way.options, node, folder}, {}, kFuseMountTimeoutMs, nullptr);
            id = mountIdOf(folder, rdev);
        }
        if (id != 0) {
            host::HostOwnHolds::process().addMount(id);
            mounts_.push_back({volume.diskNumber, volume.diskseq, volume.partition.startingOffset, fs.fileSystem,
                               fs.serialNumber, node, folder, way.kernelType.empty(), id, aside});
            return folder;
        }
    }
    ::rmdir(folder.c_str());
    return failEmpty(error);
}

std::string HostVolumeMounts::folderOf(const HostDisk& disk, const HostVolume& volume, const VolumeInformation& fs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!guard_->mayWrite(disk))
        return {};
    // Under a port's claim, only the device the claim holds is mounted.
    if (!host::HostOwnHolds::process().claimAllows(volume.diskNumber, volume.diskseq))
        return failEmpty(winerr::kDeviceNotConnected);
    const std::string node = hostPartitionNode(disk, volume.partition.startingOffset);
    struct stat st {};
    if (node.empty() || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return failEmpty(winerr::kNotReady);
    const std::string text = host::sysfs::read(proc_ + "/self/mountinfo", false).value_or("");
    const std::vector<host::MountEntry> table = host::parseMountInfo(text);
    auto mountedOn = [&](const std::string& folder) {
        return std::any_of(table.begin(), table.end(), [&](const host::MountEntry& e) {
            return e.mountPoint == folder && makedev(e.major, e.minor) == st.st_rdev;
        });
    };
    auto mine = std::find_if(mounts_.begin(), mounts_.end(), [&](const Mount& m) {
        return m.diskNumber == volume.diskNumber && m.diskseq == volume.diskseq &&
               m.start == volume.partition.startingOffset;
    });
    if (mine != mounts_.end()) {
        if (mine->fileSystem == fs.fileSystem && mine->serial == fs.serialNumber && mine->node == node &&
            mountedOn(mine->folder))
            return mine->folder;
        // Formatted anew under the mount, or the mount went away: the old
        // folder goes and the volume as it is now gets a new one.
        if (!release(*mine))
            return failEmpty(winerr::kAccessDenied);
        mounts_.erase(mine);
    }
    // Mounted already, and not by this process (wherever it stands, under
    // our folder too: a hand's mount, a killed run's mount someone uses):
    // another program's volume.
    for (const host::MountEntry& e : table)
        if (makedev(e.major, e.minor) == st.st_rdev)
            return failEmpty(winerr::kAccessDenied);
    return mountNew(disk, volume, fs, node, st.st_rdev);
}

bool HostVolumeMounts::unmountDisk(int number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool all = true;
    std::erase_if(mounts_, [&](const Mount& m) {
        if (m.diskNumber != number)
            return false;
        const bool gone = release(m);
        all = all && gone;
        return gone;
    });
    if (!all)
        setLastError(winerr::kAccessDenied);
    return all;
}

void HostVolumeMounts::dropVanished(HostVolumeTable& table)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(mounts_, [&](const Mount& m) {
        std::optional<HostDiskView> view = table.disk(m.diskNumber);
        if (view && view->diskseq == m.diskseq)
            return false;
        return release(m);
    });
}

}  // namespace krv
