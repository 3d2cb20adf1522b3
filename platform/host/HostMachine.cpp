#include "platform/host/HostMachine.h"

#include <cstdio>

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"

#include "platform/host/HostInquiryChip.h"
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

std::optional<int> HostMachine::numberOf(const DiskIdentity& identity, bool cdrom)
{
    return numbering_.numberOf(identity.major, identity.minor, identity.diskseq, cdrom);
}

std::string HostMachine::driverKey(const Guid& setupClass, const std::string& instanceId)
{
    return krv::driverKey(setupClass, numbering_.driverKeyNumber(guidText(setupClass, true), instanceId));
}

std::string HostMachine::chipOf(const HostInventory& inventory, const DiskEntry& disk)
{
    const DiskIdentity identity = identityOf(inventory, disk);
    {
        std::lock_guard<std::mutex> lock(chipsMutex_);
        auto known = chips_.find(disk.sysPath);
        if (known != chips_.end() && known->second.identity == identity)
            return known->second.chip;
    }
    std::string chip = readInquiryChip(disk);
    if (!chip.empty()) {
        std::lock_guard<std::mutex> lock(chipsMutex_);
        chips_[disk.sysPath] = KnownChip{identity, chip};
    }
    return chip;
}

}  // namespace krv::host
