#include "platform/host/HostVolumes.h"

#include <algorithm>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostFileSystemProbe.h"

namespace krv {

namespace {

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

char upper(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

}  // namespace

std::optional<HostVolume> HostVolumes::find(char letter)
{
    table_->refresh();
    std::optional<HostVolume> volume = table_->volumeByLetter(letter);
    if (!volume)
        setLastError(winerr::kFileNotFound);
    return volume;
}

bool HostVolumes::driveLetterInUse(char letter)
{
    // C is the system's drive whether or not "/" lies on a plain partition.
    if (upper(letter) == 'C')
        return true;
    table_->refresh();
    return table_->volumeByLetter(letter).has_value();
}

std::vector<char> HostVolumes::letters()
{
    table_->refresh();
    std::vector<char> result;
    for (const HostVolume& v : table_->volumes())
        if (v.letter)
            result.push_back(v.letter);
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
    extents = {DiskExtent{static_cast<uint32_t>(volume->diskNumber), volume->partition.startingOffset,
                          volume->partition.length}};
    return true;
}

std::vector<char> HostVolumes::lettersOfDisk(int diskNumber)
{
    table_->refresh();
    std::vector<HostVolume> volumes = table_->volumes();
    std::vector<HostVolume> mine;
    std::copy_if(volumes.begin(), volumes.end(), std::back_inserter(mine),
                 [diskNumber](const HostVolume& v) { return v.diskNumber == diskNumber && v.letter; });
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
    if (node.diskseq() != volume->diskseq)
        return fail(winerr::kFileNotFound);
    return probeHostFileSystem(node, volume->partition.startingOffset, volume->partition.length, info);
}

bool HostVolumes::notMounted(char letter)
{
    VolumeInformation info;
    if (!volumeInformation(letter, info))
        return false;
    // The volume holds a file system, but this backend does not mount
    // volumes yet: its files cannot be reached.
    return fail(winerr::kNotSupported);
}

bool HostVolumes::freeSpace(char letter, VolumeFreeSpace&) { return notMounted(letter); }

std::string HostVolumes::mountPath(char letter)
{
    notMounted(letter);
    return {};
}

std::vector<VolumeFile> HostVolumes::files(char letter)
{
    notMounted(letter);
    return {};
}

}  // namespace krv
