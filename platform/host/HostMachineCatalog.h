#pragma once
// The disk catalog of the running machine: the inventory's numbered disks
// (CD-ROMs are no block devices of this service), the partition "/" lies
// on, and storage descriptors from the disks' sysfs texts. A disk behind a
// USB device that the machine does not run from counts as a bridge drive for
// its letters; whether it may be written is the write guard's rule, from
// the chip its INQUIRY data names.
#include <memory>

#include "platform/BlockDevices.h"
#include "platform/ConsolePrograms.h"
#include "platform/Volumes.h"
#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostDiskUse.h"
#include "platform/host/HostMachine.h"
#include "platform/host/HostSafeRemoval.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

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

// The block-device and volume services and the console programs of the
// machine, sharing one volume table and one write guard (what the platform
// factory installs).
struct HostDiskServices {
    std::unique_ptr<BlockDevices> blockDevices;
    std::unique_ptr<Volumes> volumes;
    std::unique_ptr<ConsolePrograms> consolePrograms;
    // For the pass-through: the bridge's disconnect as a safe removal.
    std::shared_ptr<HostSafeRemoval> removal;
};
// `note` takes the removal's notes for the debug output.
HostDiskServices makeHostDiskServices(std::shared_ptr<host::HostMachine> machine,
                                      HostSafeRemoval::Note note = {});

}  // namespace krv
