#include "platform/host/HostWriteGuard.h"

#include <cstdio>
#include <optional>
#include <set>

#include "platform/LastError.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

std::string attribute(const std::string& path) { return host::sysfs::read(path).value_or(""); }

// "8:16" -> {8, 16}; none for anything else.
std::optional<std::pair<unsigned, unsigned>> devNumbers(const std::string& text)
{
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (std::sscanf(text.c_str(), "%u%c%u", &major, &colon, &minor) != 3 || colon != ':')
        return std::nullopt;
    return std::make_pair(major, minor);
}

}  // namespace

HostDiskIdentity HostWriteGuard::identityOf(const HostDisk& disk)
{
    HostDiskIdentity id;
    id.diskseq = attribute(disk.sysBlock + "/diskseq");
    if (!disk.usbSysPath.empty()) {
        id.busnum = attribute(disk.usbSysPath + "/busnum");
        id.devnum = attribute(disk.usbSysPath + "/devnum");
        id.serial = attribute(disk.usbSysPath + "/serial");
    }
    return id;
}

bool HostWriteGuard::bridgeChip(const std::string& chip)
{
    return chip == "8574" || chip == "8576" || chip == "7520" || chip == "6390";
}

bool HostWriteGuard::mountedElsewhere(const HostDisk& disk) const
{
    // The disk's own number and its partitions' (each a folder with a
    // "partition" file inside the disk's folder).
    std::set<std::pair<unsigned, unsigned>> numbers;
    if (auto n = devNumbers(attribute(disk.sysBlock + "/dev")))
        numbers.insert(*n);
    for (const std::string& name : host::sysfs::list(disk.sysBlock))
        if (host::sysfs::exists(disk.sysBlock + "/" + name + "/partition"))
            if (auto n = devNumbers(attribute(disk.sysBlock + "/" + name + "/dev")))
                numbers.insert(*n);
    std::optional<std::string> text = host::sysfs::read(proc_ + "/self/mountinfo", false);
    // Without the mount table nothing shows the disk is free.
    if (!text)
        return true;
    for (const host::MountEntry& m : host::parseMountInfo(*text)) {
        if (!numbers.count({m.major, m.minor}))
            continue;
        bool own = !ownMountRoot_.empty() &&
                   (m.mountPoint == ownMountRoot_ || m.mountPoint.starts_with(ownMountRoot_ + "/"));
        if (!own)
            return true;
    }
    return false;
}

bool HostWriteGuard::mayWrite(const HostDisk& disk) const
{
    if (disk.system || disk.number <= 0 || disk.usbSysPath.empty() || !bridgeChip(disk.chip) ||
        mountedElsewhere(disk))
        return fail(winerr::kAccessDenied);
    return true;
}

bool HostWriteGuard::recheck(const HostDisk& disk, const HostDiskIdentity& opened) const
{
    if (!mayWrite(disk))
        return false;
    // A USB device without an address was gone already when the handle was taken.
    if (opened.devnum.empty() || identityOf(disk) != opened)
        return fail(winerr::kDeviceNotConnected);
    return true;
}

}  // namespace krv
