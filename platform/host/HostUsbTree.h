#pragma once
// The USB tree as the hub requests show it, read from sysfs at every
// request. One host controller per PCI USB controller; its root hub is the
// kernel's root hubs of that controller together, the USB 2 bus's ports
// first, the USB 3 bus's after them (HostInventory's portOffset). String
// descriptors are made from the strings the kernel read at enumeration
// (UTF-16LE of sysfs's texts, language 0x0409); nothing is sent to the
// device.
#include <memory>

#include "platform/UsbTree.h"
#include "platform/host/HostMachine.h"

namespace krv::host {

class HostUsbTree : public UsbTree {
public:
    explicit HostUsbTree(std::shared_ptr<HostMachine> machine);
    std::vector<std::string> hostControllerPaths() override;
    std::unique_ptr<UsbHostController> openHostController(const std::string& devicePath) override;
    std::unique_ptr<UsbHub> openHub(const std::string& name) override;

private:
    std::shared_ptr<HostMachine> machine_;
};

// The device-node setup class of a USB device (USB, or HID for an input device).
Guid usbSetupClass(const UsbDeviceEntry& device);

}  // namespace krv::host
