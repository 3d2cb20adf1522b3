/*
 * Applies the write rule to one disk in three growing steps. changeable judges the disk's fixed
 * properties, mayWrite adds the live use check, and recheck adds a comparison of the device's
 * sysfs identity now with the one taken when its handle was opened. Each refusal sets the last
 * error and answers false through fail.
 */
#include "platform/host/HostWriteGuard.h"

#include "platform/LastError.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// An attribute that cannot be read counts as empty text.
std::string attribute(const std::string& path) { return host::sysfs::read(path).value_or(""); }

}  // namespace

HostDiskIdentity HostWriteGuard::identityOf(const HostDisk& disk)
{
    HostDiskIdentity id;
    id.diskseq = attribute(disk.sysBlock + "/diskseq");
    // A disk on no USB device keeps empty bus, device and serial fields, so only its diskseq names
    // it.
    if (!disk.usbSysPath.empty()) {
        id.busnum = attribute(disk.usbSysPath + "/busnum");
        id.devnum = attribute(disk.usbSysPath + "/devnum");
        id.serial = attribute(disk.usbSysPath + "/serial");
    }
    return id;
}

bool HostWriteGuard::changeable(const HostDisk& disk) const
{
    return !disk.system && disk.number > 0 && !disk.usbSysPath.empty() && bridgeChips_.contains(disk.chip);
}

bool HostWriteGuard::mayWrite(const HostDisk& disk) const
{
    // The fixed properties come first: the use check, which reads the live system, runs only for a
    // disk that passes them.
    if (!changeable(disk) || !inUse(disk).empty())
        return fail(winerr::kAccessDenied);
    return true;
}

bool HostWriteGuard::recheck(const HostDisk& disk, const HostDiskIdentity& opened) const
{
    // The rule is judged again at the moment of the change, since the disk may have come into use
    // after its handle was opened.
    if (!mayWrite(disk))
        return false;
    // A USB device without an address was gone already when the handle was taken.
    if (opened.devnum.empty() || identityOf(disk) != opened)
        return fail(winerr::kDeviceNotConnected);
    return true;
}

}  // namespace krv
