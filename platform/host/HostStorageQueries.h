#pragma once
// The two storage queries (device number, device descriptor) as the host
// answers them for a disk or CD-ROM, for every kind of handle that reaches
// one: a drive opened for pass-through, a disk interface opened by path.
#include <memory>

#include "platform/StorageInfo.h"
#include "platform/host/HostMachine.h"

namespace krv::host {

// The descriptor the window system's storage stack would report: INQUIRY
// texts re-padded to their fields, the bus the disk sits on, and as serial
// the USB device's serial string for a USB disk (what the mass-storage
// driver reports), the disk's own serial otherwise.
StorageDeviceDescriptor storageDescriptorOf(const HostInventory& inventory, const DiskEntry& disk);

// A disk remembered at open: both queries fail with 1167 once it has gone
// or its place holds another disk (as the machine's snapshot shows it:
// HostMachine::stillListed; stillThere reads the machine now).
class HostStorageQueries {
public:
    HostStorageQueries(std::shared_ptr<HostMachine> machine, const HostInventory& inventory, const DiskEntry& disk);

    bool deviceNumber(StorageDeviceNumber& number) const;
    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) const;
    // False with last error 1167 when the disk is no longer the one opened.
    bool stillThere() const;

    const DiskIdentity& identity() const { return identity_; }
    bool cdrom() const { return cdrom_; }

private:
    bool stillListed() const;

    std::shared_ptr<HostMachine> machine_;
    DiskIdentity identity_;
    bool cdrom_;
    StorageDeviceDescriptor descriptor_;
};

}  // namespace krv::host
