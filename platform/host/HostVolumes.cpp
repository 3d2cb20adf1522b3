/*
 * Answers drive-letter queries for the volume service from the shared volume table, refreshing it
 * first, and reaches a volume's files through the backend's mounts. File queries go through
 * volumeInformation, which probes the file system in the partition's range, then mountPath, which
 * has the mounts give or make the volume's folder, then statvfs or a listing of that folder.
 * Labels go to the label runner together with the table, the write guard and the mounts.
 */
#include "platform/host/HostVolumes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/ConsoleCommandLines.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostFileSystemProbe.h"
#include "platform/host/HostFormat.h"
#include "platform/linux/FolderFiles.h"

namespace krv {

namespace {

// The label programs end within seconds; this only bounds a hung one.
constexpr uint64_t kLabelTimeoutMs = 120'000;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

char upper(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

}  // namespace

// The table comes first, so dropVanished sees its new state and releases, in the same call, the
// mounts of disks that left or changed diskseq.
void HostVolumes::refresh()
{
    table_->refresh();
    mounts_->dropVanished(*table_);
}

std::optional<HostVolume> HostVolumes::find(char letter)
{
    refresh();
    std::optional<HostVolume> volume = table_->volumeByLetter(letter);
    // Not found (2) for any letter no volume holds.
    if (!volume)
        setLastError(winerr::kFileNotFound);
    return volume;
}

bool HostVolumes::driveLetterInUse(char letter)
{
    // C is the system's drive whether or not "/" lies on a plain partition.
    if (upper(letter) == 'C')
        return true;
    refresh();
    return table_->volumeByLetter(letter).has_value();
}

std::vector<char> HostVolumes::letters()
{
    refresh();
    std::vector<char> result;
    for (const HostVolume& v : table_->volumes())
        if (v.letter)
            result.push_back(v.letter);
    // Ascending, and volumes without a letter are left out.
    std::sort(result.begin(), result.end());
    return result;
}

bool HostVolumes::volumeName(char letter, std::string& name)
{
    std::optional<HostVolume> volume = find(letter);
    if (!volume)
        return false;
    name = "\\\\?\\Volume" + guidText(volume->guid, true) + "\\";
    return true;
}

bool HostVolumes::diskExtents(char letter, std::vector<DiskExtent>& extents)
{
    std::optional<HostVolume> volume = find(letter);
    if (!volume)
        return false;
    // One extent: the partition's own range on its disk.
    extents = {DiskExtent{static_cast<uint32_t>(volume->diskNumber), volume->partition.startingOffset,
                          volume->partition.length}};
    return true;
}

std::vector<char> HostVolumes::lettersOfDisk(int diskNumber)
{
    refresh();
    std::vector<HostVolume> volumes = table_->volumes();
    std::vector<HostVolume> mine;
    std::copy_if(volumes.begin(), volumes.end(), std::back_inserter(mine),
                 [diskNumber](const HostVolume& v) { return v.diskNumber == diskNumber && v.letter; });
    // Ordered by partition start, not by letter.
    std::sort(mine.begin(), mine.end(), [](const HostVolume& a, const HostVolume& b) {
        return a.partition.startingOffset < b.partition.startingOffset;
    });
    std::vector<char> result;
    for (const HostVolume& v : mine)
        result.push_back(v.letter);
    return result;
}

bool HostVolumes::volumeInformation(char letter, VolumeInformation& info)
{
    std::optional<HostVolume> volume = find(letter);
    if (!volume)
        return false;
    std::optional<HostDiskView> view = table_->disk(volume->diskNumber);
    if (!view)
        return fail(winerr::kFileNotFound);
    HostDiskNode node;
    if (!node.open(view->disk.node, view->disk.sysBlock, false))
        return false;
    // The node is opened afresh; another diskseq means the media changed since the table read it,
    // so the volume is not found (2).
    if (node.diskseq() != volume->diskseq)
        return fail(winerr::kFileNotFound);
    return probeHostFileSystem(node, volume->partition.startingOffset, volume->partition.length, info);
}

std::string HostVolumes::mountPath(char letter)
{
    VolumeInformation info;
    if (!volumeInformation(letter, info))
        return {};
    // The table is asked again because volumeInformation gives back only the file system. Its type
    // and serial let folderOf tell a volume formatted anew from its old mount.
    std::optional<HostVolume> volume = table_->volumeByLetter(letter);
    std::optional<HostDiskView> view = volume ? table_->disk(volume->diskNumber) : std::nullopt;
    if (!view) {
        setLastError(winerr::kFileNotFound);
        return {};
    }
    return mounts_->folderOf(view->disk, *volume, info);
}

bool HostVolumes::freeSpace(char letter, VolumeFreeSpace& space)
{
    const std::string folder = mountPath(letter);
    if (folder.empty())
        return false;
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return fail(winErrorFromErrno(errno));
    // The file system's allocation unit is its cluster; the sector is the
    // disk's.
    std::optional<HostVolume> volume = table_->volumeByLetter(letter);
    std::optional<HostDiskView> view = volume ? table_->disk(volume->diskNumber) : std::nullopt;
    HostDiskNode node;
    if (!view || !node.open(view->disk.node, view->disk.sysBlock, false))
        return fail(winerr::kFileNotFound);
    // Counts come in f_frsize units and become clusters. With f_bsize 4096, f_frsize 1024, 1000
    // blocks and 512-byte sectors, this gives 8 sectors per cluster and 250 clusters.
    const uint64_t cluster = st.f_bsize ? st.f_bsize : st.f_frsize;
    const uint64_t unit = st.f_frsize ? st.f_frsize : cluster;
    space.bytesPerSector = node.sectorSize();
    // At least 1 when the cluster is smaller than the sector.
    space.sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, cluster / node.sectorSize()));
    space.totalClusters = st.f_blocks * unit / cluster;
    space.freeClusters = st.f_bavail * unit / cluster;
    return true;
}

std::vector<VolumeFile> HostVolumes::files(char letter)
{
    const std::string folder = mountPath(letter);
    // An empty list keeps the last error that mountPath left.
    return folder.empty() ? std::vector<VolumeFile>{} : filesIn(folder);
}

bool HostVolumes::setVolumeLabel(char letter, const std::string& label)
{
    // The label program's own checks and the write guard's hold here too.
    const ConsoleResult run = runHostLabel(*table_, *guard_, *mounts_, {std::string(1, letter) + ":", label},
                                           kLabelTimeoutMs, nullptr);
    // Any exit code but success becomes access denied (5); the program's own code is not passed
    // on.
    if (run.exitCode == formatexit::kOk)
        return true;
    return fail(winerr::kAccessDenied);
}

}  // namespace krv
