#pragma once
// The device-node tree of a Linux host as the configuration manager would
// show it: the PCI root, each USB host controller with its root hub, the
// hubs and devices on their ports in port order, a USB mass-storage
// device's disk and CD-ROM units under it, and the other disks under their
// PCI function. Built from a fresh inventory at each call.
#include <memory>

#include "platform/DeviceSetup.h"
#include "platform/host/HostMachine.h"

namespace krv::host {

class HostDeviceSetup : public DeviceSetup {
public:
    explicit HostDeviceSetup(std::shared_ptr<HostMachine> machine);
    std::vector<DeviceNode> devices() override;
    std::unique_ptr<StorageHandle> openInterface(const std::string& devicePath) override;

private:
    std::shared_ptr<HostMachine> machine_;
};

}  // namespace krv::host
