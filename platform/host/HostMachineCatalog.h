#pragma once
// The disk catalog of the running machine: the inventory's numbered disks
// (CD-ROMs are no block devices of this service), the partition "/" lies
// on, and storage descriptors from the disks' sysfs texts. A disk behind a
// USB device that the machine does not run from counts as a bridge drive.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/Volumes.h"
#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostMachine.h"

namespace krv {

class HostMachineCatalog : public HostDiskCatalog {
public:
    explicit HostMachineCatalog(std::shared_ptr<host::HostMachine> machine) : machine_(std::move(machine)) {}

    std::vector<HostDisk> disks() override;
    std::optional<HostRootVolume> rootVolume() override;
    bool descriptor(const HostDisk& disk, StorageDeviceDescriptor& descriptor) override;

private:
    std::shared_ptr<host::HostMachine> machine_;
};

// The block-device and volume services of the machine, sharing one volume
// table (what the platform factory installs).
struct HostDiskServices {
    std::unique_ptr<BlockDevices> blockDevices;
    std::unique_ptr<Volumes> volumes;
};
HostDiskServices makeHostDiskServices(std::shared_ptr<host::HostMachine> machine);

}  // namespace krv
