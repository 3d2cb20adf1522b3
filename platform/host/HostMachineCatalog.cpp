#include "platform/host/HostMachineCatalog.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/LastError.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostConsolePrograms.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/HostVolumes.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

// The chip the bridge names in bytes 36 and 37 of its INQUIRY data, as the
// system's identification reads it. The kernel keeps the INQUIRY data it
// asked for in sysfs, but USB storage asks for 36 bytes only: then one
// INQUIRY of 38 bytes through the sg node (a command the kernel lets through
// a read-only open).
std::string inquiryChip(const host::DiskEntry& disk)
{
    std::vector<uint8_t> data = host::sysfs::readBinary(disk.sysPath + "/device/inquiry").value_or(std::vector<uint8_t>{});
    if (data.size() < 38 && !disk.sgNode.empty()) {
        int fd = ::open(disk.sgNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            uint8_t cdb[6] = {0x12, 0, 0, 0, 38, 0};
            uint8_t answer[38] = {};
            uint8_t sense[32] = {};
            sg_io_hdr_t h{};
            h.interface_id = 'S';
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.cmd_len = sizeof cdb;
            h.cmdp = cdb;
            h.dxfer_len = sizeof answer;
            h.dxferp = answer;
            h.mx_sb_len = sizeof sense;
            h.sbp = sense;
            h.timeout = 5000;
            if (::ioctl(fd, SG_IO, &h) == 0 && h.status == 0 && h.host_status == 0 && h.driver_status == 0 &&
                sizeof answer - static_cast<size_t>(h.resid) >= 38)
                data.assign(answer, answer + sizeof answer);
            ::close(fd);
        }
    }
    if (data.size() < 38)
        return {};
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", data[37], data[36]);
    return text;
}

std::string padded(std::string text, size_t width)
{
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

}  // namespace

std::vector<HostDisk> HostMachineCatalog::disks()
{
    host::HostInventory inventory = machine_->inventory();
    std::vector<HostDisk> result;
    for (const host::DiskEntry& d : inventory.disks) {
        if (d.physicalDrive < 0 || d.cdrom)
            continue;
        HostDisk disk;
        disk.number = d.physicalDrive;
        disk.node = d.devNode;
        disk.sysBlock = d.sysPath;
        disk.system = d.system;
        disk.bridge = d.onUsb() && !d.system;
        if (d.onUsb()) {
            disk.usbSysPath = inventory.usbDevices[static_cast<size_t>(d.usbDevice)].sysPath;
            disk.chip = inquiryChip(d);
        }
        result.push_back(disk);
    }
    return result;
}

std::optional<HostRootVolume> HostMachineCatalog::rootVolume()
{
    std::string text = host::sysfs::read(machine_->roots().proc + "/self/mountinfo", false).value_or("");
    host::HostInventory inventory = machine_->inventory();
    for (const host::MountEntry& m : host::parseMountInfo(text)) {
        if (m.mountPoint != "/")
            continue;
        for (const host::DiskEntry& d : inventory.disks)
            for (const host::PartitionEntry& p : d.partitions)
                if (p.major == m.major && p.minor == m.minor && d.physicalDrive >= 0)
                    return HostRootVolume{d.physicalDrive, p.startSector * 512, p.sectors * 512};
    }
    return std::nullopt;
}

bool HostMachineCatalog::descriptor(const HostDisk& disk, StorageDeviceDescriptor& out)
{
    host::HostInventory inventory = machine_->inventory();
    const host::DiskEntry* d = inventory.physicalDrive(disk.number);
    if (!d || d->sysPath != disk.sysBlock) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    StorageDeviceDescriptor result;
    result.scsiDeviceType = static_cast<uint8_t>(d->scsiType < 0 ? 0 : d->scsiType);
    result.removableMedia = d->removable;
    result.vendorId = padded(d->vendor, 8);
    result.productId = padded(d->model, 16);
    result.productRevision = padded(d->revision, 4);
    if (d->onUsb()) {
        result.busType = bustype::kUsb;
        result.serialNumber = inventory.usbDevices[static_cast<size_t>(d->usbDevice)].serial;
    } else {
        result.busType = d->name.starts_with("nvme") ? bustype::kNvme : bustype::kScsi;
        if (!d->serial.empty())
            result.serialNumber = d->serial;
    }
    out = result;
    return true;
}

HostDiskServices makeHostDiskServices(std::shared_ptr<host::HostMachine> machine, HostSafeRemoval::Note note)
{
    const host::HostRoots roots = machine->roots();
    auto guard = std::make_shared<HostWriteGuard>(roots, hostOwnMountRoot(roots));
    auto table = std::make_shared<HostVolumeTable>(std::make_shared<HostMachineCatalog>(std::move(machine)));
    // One set of mounts for the three services; the last of them to go
    // (the platform's end) unmounts what is still mounted.
    auto mounts = std::make_shared<HostVolumeMounts>(guard, roots.proc, hostOwnMountRoot(roots));
    return {std::make_unique<HostBlockDevices>(table, guard, mounts), std::make_unique<HostVolumes>(table, guard, mounts),
            std::make_unique<HostConsolePrograms>(table, guard, mounts, roots.sys),
            std::make_shared<HostSafeRemoval>(table, guard, mounts, std::move(note))};
}

}  // namespace krv
