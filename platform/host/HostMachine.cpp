#include "platform/host/HostMachine.h"

#include <cstdio>

#include "platform/host/Sysfs.h"

namespace krv::host {

HostMachine::HostMachine(HostRoots roots) : roots_(std::move(roots)) {}

HostInventory HostMachine::inventory()
{
    HostInventory inv = HostInventory::read(roots_);
    numbering_.apply(inv);
    return inv;
}

DiskIdentity HostMachine::identityOf(const HostInventory& inventory, const DiskEntry& disk)
{
    DiskIdentity id;
    id.name = disk.name;
    id.sysPath = disk.sysPath;
    id.major = disk.major;
    id.minor = disk.minor;
    id.diskseq = disk.diskseq;
    if (disk.usbDevice >= 0) {
        const UsbDeviceEntry& usb = inventory.usbDevices[static_cast<size_t>(disk.usbDevice)];
        id.usbSysPath = usb.sysPath;
        id.busnum = usb.busnum;
        id.devnum = usb.devnum;
    }
    return id;
}

bool HostMachine::stillSame(const DiskIdentity& id) const
{
    std::optional<std::string> folder = sysfs::resolve(roots_.sys + "/class/block/" + id.name);
    if (!folder || *folder != id.sysPath)
        return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(sysfs::read(*folder + "/dev").value_or("").c_str(), "%u:%u", &major, &minor) != 2 ||
        major != id.major || minor != id.minor)
        return false;
    std::optional<long long> seq = sysfs::readNumber(*folder + "/diskseq");
    if (id.diskseq.has_value() != seq.has_value() || (seq && static_cast<uint64_t>(*seq) != *id.diskseq))
        return false;
    if (!id.usbSysPath.empty()) {
        if (sysfs::readNumber(id.usbSysPath + "/busnum").value_or(-1) != id.busnum ||
            sysfs::readNumber(id.usbSysPath + "/devnum").value_or(-1) != id.devnum)
            return false;
    }
    return true;
}

}  // namespace krv::host
