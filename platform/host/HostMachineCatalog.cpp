/*
 * Answers the disk catalog's questions from the shared HostMachine. disks() turns the inventory's
 * numbered non-CD-ROM entries into HostDisk records, rootVolume() finds the partition mounted at
 * "/", and descriptor() builds one listed disk's storage descriptor, reading the machine once more
 * when the snapshot misses it. makeHostDiskServices gives one write guard, one volume table over
 * this catalog and one set of mounts to all four services.
 */
#include "platform/host/HostMachineCatalog.h"

#include <algorithm>

#include "platform/LastError.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostConsolePrograms.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/HostVolumes.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

// Pads with blanks to at least `width` and never cuts: "ATA" at 8 becomes "ATA     ", while a
// 20-character model stays 20 characters long.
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
        // Virtual block devices keep -1 from the numbering, so they drop out here along with every
        // CD-ROM.
        if (d.physicalDrive < 0 || d.cdrom)
            continue;
        HostDisk disk;
        disk.number = d.physicalDrive;
        disk.node = d.devNode;
        disk.sysBlock = d.sysPath;
        disk.system = d.system;
        disk.bridge = d.onUsb() && !d.system;
        // Decimal text of the disk sequence number, or empty when there is none.
        disk.diskseq = d.diskseq ? std::to_string(*d.diskseq) : std::string();
        if (d.onUsb()) {
            disk.usbSysPath = inventory.usbDevices[static_cast<size_t>(d.usbDevice)].sysPath;
            disk.chip = machine_->chipOf(inventory, d);
        }
        result.push_back(disk);
    }
    return result;
}

std::optional<HostRootVolume> HostMachineCatalog::rootVolume()
{
    // The mount table is read now, not taken from the snapshot; a "/" on an unpartitioned disk, or
    // on a disk without a number, yields none.
    std::string text = host::sysfs::read(machine_->roots().proc + "/self/mountinfo", false).value_or("");
    host::HostInventory inventory = machine_->inventory();
    for (const host::MountEntry& m : host::parseMountInfo(text)) {
        if (m.mountPoint != "/")
            continue;
        // Sector counts are taken as 512 bytes each: a start of 2048 gives a byte offset of
        // 1048576.
        for (const host::DiskEntry& d : inventory.disks)
            for (const host::PartitionEntry& p : d.partitions)
                if (p.major == m.major && p.minor == m.minor && d.physicalDrive >= 0)
                    return HostRootVolume{d.physicalDrive, p.startSector * 512, p.sectors * 512};
    }
    return std::nullopt;
}

bool HostMachineCatalog::descriptor(const HostDisk& disk, StorageDeviceDescriptor& out)
{
    host::HostInventory inventory;
    const host::DiskEntry* d = nullptr;
    // The number alone may now belong to another disk, so the entry must also sit at the block
    // folder the HostDisk was listed with; anything else is a miss, and lookUp reads the machine
    // once more.
    auto find = [&](const host::HostInventory& now) {
        d = now.physicalDrive(disk.number);
        return d && d->sysPath == disk.sysBlock;
    };
    if (!machine_->lookUp(inventory, find)) {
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
        // Off USB the bus type follows the kernel name alone: a name starting with "nvme" is NVMe,
        // every other disk SCSI.
        result.busType = d->name.starts_with("nvme") ? bustype::kNvme : bustype::kScsi;
        if (!d->serial.empty())
            result.serialNumber = d->serial;
    }
    out = result;
    return true;
}

HostDiskServices makeHostDiskServices(std::shared_ptr<host::HostMachine> machine, HostSafeRemoval::Note note)
{
    // Roots and bridge chips are taken here because `machine` is moved into the catalog on the
    // next lines.
    const host::HostRoots roots = machine->roots();
    auto guard = std::make_shared<HostWriteGuard>(roots, machine->bridgeChips());
    auto table = std::make_shared<HostVolumeTable>(std::make_shared<HostMachineCatalog>(std::move(machine)));
    // One set of mounts for the three services; the last of them to go
    // (the platform's end) unmounts what is still mounted.
    auto mounts = std::make_shared<HostVolumeMounts>(guard, roots.proc, hostOwnMountRoot(roots));
    return {std::make_unique<HostBlockDevices>(table, guard, mounts), std::make_unique<HostVolumes>(table, guard, mounts),
            std::make_unique<HostConsolePrograms>(table, guard, mounts, roots.sys),
            std::make_shared<HostSafeRemoval>(table, guard, mounts, std::move(note))};
}

}  // namespace krv
