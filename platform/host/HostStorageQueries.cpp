/*
 * Answers the device-number and descriptor queries for one disk or CD-ROM. The constructor records
 * the disk's identity and builds its descriptor once from the snapshot. Each query first checks
 * that the machine still lists that identity and fails with 1167 otherwise, so a handle never
 * reports on a disk that has taken the old one's place.
 */
#include "platform/host/HostStorageQueries.h"

#include "platform/LastError.h"

namespace krv::host {

namespace {

// Pads with spaces or cuts to the field width: "ABC" at width 8 becomes "ABC" plus five spaces.
std::string padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// A serial the storage stack passes on: printable ASCII, not empty.
bool usableSerial(const std::optional<std::string>& serial)
{
    if (!serial || serial->empty())
        return false;
    // A single byte outside printable ASCII drops the whole serial.
    for (char c : *serial)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// The first match wins: a USB enclosure holding an NVMe disk reports USB.
uint32_t busTypeOf(const DiskEntry& disk)
{
    if (disk.onUsb())
        return bustype::kUsb;
    if (disk.name.rfind("nvme", 0) == 0)
        return bustype::kNvme;
    if (disk.sysPath.find("/ata") != std::string::npos)
        return bustype::kSata;
    if (disk.scsiType >= 0)
        return bustype::kScsi;
    return bustype::kUnknown;
}

}  // namespace

StorageDeviceDescriptor storageDescriptorOf(const HostInventory& inventory, const DiskEntry& disk)
{
    StorageDeviceDescriptor d;
    // A CD-ROM reports type 5, and a negative (unknown) scsiType reports 0.
    d.scsiDeviceType = static_cast<uint8_t>(disk.cdrom ? 5 : disk.scsiType > 0 ? disk.scsiType : 0);
    d.removableMedia = disk.cdrom || disk.removable;
    d.busType = busTypeOf(disk);
    d.vendorId = padded(disk.vendor, 8);
    d.productId = padded(disk.model, 16);
    d.productRevision = padded(disk.revision, 4);
    if (disk.onUsb()) {
        const UsbDeviceEntry& usb = inventory.usbDevices[static_cast<size_t>(disk.usbDevice)];
        // When the device has no serial string index, or its serial is unusable, serialNumber
        // stays unset.
        if (usb.descriptor.iSerialNumber != 0 && usableSerial(usb.serial))
            d.serialNumber = usb.serial;
    } else if (!disk.serial.empty()) {
        d.serialNumber = disk.serial;
    }
    return d;
}

HostStorageQueries::HostStorageQueries(std::shared_ptr<HostMachine> machine, const HostInventory& inventory,
                                       const DiskEntry& disk)
    : machine_(std::move(machine)),
      identity_(HostMachine::identityOf(inventory, disk)),
      cdrom_(disk.cdrom),
      descriptor_(storageDescriptorOf(inventory, disk))
{
}

bool HostStorageQueries::stillThere() const
{
    if (machine_->stillSame(identity_))
        return true;
    setLastError(winerr::kDeviceNotConnected);
    return false;
}

bool HostStorageQueries::stillListed() const
{
    if (machine_->stillListed(identity_))
        return true;
    setLastError(winerr::kDeviceNotConnected);
    return false;
}

bool HostStorageQueries::deviceNumber(StorageDeviceNumber& number) const
{
    // Checks the snapshot, not the machine as it is now, unlike stillThere.
    if (!stillListed())
        return false;
    std::optional<int> n = machine_->numberOf(identity_, cdrom_);
    if (!n) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    number.deviceType = cdrom_ ? devicetype::kCdRom : devicetype::kDisk;
    number.deviceNumber = static_cast<uint32_t>(*n);
    number.partitionNumber = cdrom_ ? 0xFFFFFFFF : 0;
    return true;
}

bool HostStorageQueries::deviceDescriptor(StorageDeviceDescriptor& descriptor) const
{
    if (!stillListed())
        return false;
    descriptor = descriptor_;
    return true;
}

}  // namespace krv::host
