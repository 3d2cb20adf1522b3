#include "platform/host/HostSerialNames.h"

#include <set>

#include "platform/host/HostNames.h"

namespace krv::host {

namespace {

// The serial alone, not with the VID and PID: the disk a device carries is
// named by its serial without them, so two devices of one serial and other
// product IDs would still give their disks one name and one device path.
const std::string& serialKey(const UsbDeviceEntry& device) { return *device.serial; }

}  // namespace

void HostSerialNames::apply(HostInventory& inventory)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<Appearance, bool> now;
    std::set<std::string> held;
    std::vector<UsbDeviceEntry*> arrived;
    // The devices seen before keep their names; the serials they hold are
    // held for the newcomers.
    for (UsbDeviceEntry& device : inventory.usbDevices) {
        device.serialTaken = false;
        if (device.isRootHub() || !usableUsbSerial(device))
            continue;
        const Appearance appearance{device.sysPath, device.busnum, device.devnum};
        if (auto it = taken_.find(appearance); it != taken_.end()) {
            device.serialTaken = it->second;
            now[appearance] = it->second;
            if (!it->second)
                held.insert(serialKey(device));
        } else {
            arrived.push_back(&device);
        }
    }
    for (UsbDeviceEntry* device : arrived) {
        device->serialTaken = !held.insert(serialKey(*device)).second;
        now[{device->sysPath, device->busnum, device->devnum}] = device->serialTaken;
    }
    taken_ = std::move(now);
}

}  // namespace krv::host
