/*
 * Builds window-system instance ids and hub names from inventory entries. A USB device's id hashes
 * its parent's id, which below an external hub is that hub's own usbDeviceInstance, so the walk
 * climbs to a root hub id built from the controller's PCI id. Disk ids build on their USB device's
 * id, or off USB on the block folder. Every made-up part goes through placeHash, so the same text
 * always gives the same part.
 */
#include "platform/host/HostNames.h"

#include <cstdio>

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"
#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

// The made-up middle part of a bus driver's instance id.
std::string placeHash(const std::string& text)
{
    // Folds each byte into h by xor then multiply, modulo 2^32, and keeps the low 28 bits, so the
    // result is at most seven lower-case hex digits.
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    char out[12];
    std::snprintf(out, sizeof out, "%x", h & 0x0FFFFFFF);
    return out;
}

std::string hex2(unsigned value)
{
    char out[8];
    // Two upper-case hex digits of the low byte: 0x1A0 gives "A0".
    std::snprintf(out, sizeof out, "%02X", value & 0xFF);
    return out;
}

const UsbControllerEntry* controllerOf(const HostInventory& inventory, const UsbDeviceEntry& device)
{
    if (device.controller < 0)
        return nullptr;
    return &inventory.controllers[static_cast<size_t>(device.controller)];
}

// The parent hub's instance id of a device.
std::string parentInstance(const HostInventory& inventory, const UsbDeviceEntry& device)
{
    // One port or none means the device sits on a root hub; without a controller entry a root hub
    // id is made from the bus number.
    if (device.ports.size() <= 1) {
        const UsbControllerEntry* c = controllerOf(inventory, device);
        return c ? rootHubInstance(*c) : "USB\\ROOT_HUB\\bus" + std::to_string(device.busnum);
    }
    // "1-2.3" has parent "1-2"; when that hub is not in the inventory, its sysfs name itself is
    // what gets hashed.
    std::string parent = device.name.substr(0, device.name.rfind('.'));
    if (const UsbDeviceEntry* hub = inventory.usbDevice(parent))
        return usbDeviceInstance(inventory, *hub);
    return parent;
}

// "0:0:0:1" of the SCSI device a block folder sits under -> 1.
int lunOf(const DiskEntry& disk)
{
    // The block folder's grandparent is the SCSI device "h:c:t:l"; the number after the last colon
    // is the LUN, and 0 if there is no colon.
    std::string scsi = sysfs::baseName(sysfs::parentOf(sysfs::parentOf(disk.sysPath)));
    auto colon = scsi.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(scsi.c_str() + colon + 1);
}

std::string lun6(int lun)
{
    char out[8];
    std::snprintf(out, sizeof out, "%06d", lun);
    return out;
}

}  // namespace

bool usableUsbSerial(const UsbDeviceEntry& device)
{
    if (device.serialTaken || device.descriptor.iSerialNumber == 0 || !device.serial || device.serial->empty())
        return false;
    for (char c : *device.serial)
        if (c < 0x20 || c > 0x7E || c == ',')
            return false;
    return true;
}

std::string controllerInstance(const UsbControllerEntry& controller) { return pciInstance(controller.pci); }

std::string pciInstance(const PciFunction& f)
{
    unsigned bus = 0, slot = 0, function = 0;
    // Address "0000:00:14.0" gives bus 0, slot 0x14 and function 0, so the last part is hex2(0x14
    // << 3 | 0) = "A0"; fields that fail to parse stay 0.
    std::sscanf(f.address.c_str(), "%*x:%x:%x.%x", &bus, &slot, &function);
    return "PCI\\VEN_" + hex4(f.vendor) + "&DEV_" + hex4(f.device) + "&SUBSYS_" + hex4(f.subsystemDevice) +
           hex4(f.subsystemVendor) + "&REV_" + hex2(f.revision) + "\\3&" + placeHash("pci bus " + hex2(bus)) +
           "&0&" + hex2(slot << 3 | function);
}

std::string rootHubInstance(const UsbControllerEntry& controller)
{
    return std::string(controller.superSpeed ? "USB\\ROOT_HUB30" : "USB\\ROOT_HUB20") + "\\4&" +
           placeHash(controllerInstance(controller)) + "&0&0";
}

std::string usbDeviceInstance(const HostInventory& inventory, const UsbDeviceEntry& device)
{
    const std::string ids = "USB\\VID_" + hex4(device.descriptor.idVendor) + "&PID_" + hex4(device.descriptor.idProduct);
    if (usableUsbSerial(device))
        return ids + "\\" + *device.serial;
    // Without a usable serial the first number grows with depth: a device on a root hub (one port)
    // gets "5", one behind one hub "6", then the parent's hash and the port.
    return ids + "\\" + std::to_string(5 + device.ports.size() - 1) + "&" +
           placeHash(parentInstance(inventory, device)) + "&0&" + std::to_string(windowsPort(inventory, device));
}

std::string rootHubName(const UsbControllerEntry& controller)
{
    return interfacePath(rootHubInstance(controller), interfaceclass::kUsbHub).substr(4);
}

std::string hubName(const HostInventory& inventory, const UsbDeviceEntry& hub)
{
    return interfacePath(usbDeviceInstance(inventory, hub), interfaceclass::kUsbHub).substr(4);
}

int windowsPort(const HostInventory& inventory, const UsbDeviceEntry& device)
{
    // Directly on a root hub the inventory maps the port; below a hub it is the last number of the
    // port path, and 0 with no path.
    if (device.ports.size() == 1)
        return inventory.windowsRootPort(device);
    return device.ports.empty() ? 0 : device.ports.back();
}

std::string diskInstance(const HostInventory& inventory, const DiskEntry& disk)
{
    const char* kind = disk.cdrom ? "CdRom" : "Disk";
    const int lun = lunOf(disk);
    if (disk.onUsb()) {
        const UsbDeviceEntry& usb = inventory.usbDevices[static_cast<size_t>(disk.usbDevice)];
        bool uas = false;
        for (const std::string& driver : usb.interfaceDrivers)
            uas = uas || driver == "uas";
        // Under UAS the id builds on the USB device's own id and the LUN is six digits (1 gives
        // "000001"); the bulk-only form below uses the serial or a hash, and a plain LUN.
        if (uas)
            return "SCSI\\" + std::string(kind) + "&Ven_" + instanceIdText(disk.vendor) + "&Prod_" +
                   instanceIdText(disk.model) + "\\7&" + placeHash("uas " + usbDeviceInstance(inventory, usb)) +
                   "&0&" + lun6(lun);
        std::string serialPart = usableUsbSerial(usb)
                                     ? *usb.serial
                                     : "7&" + placeHash(usbDeviceInstance(inventory, usb)) + "&0";
        return "USBSTOR\\" + std::string(kind) + "&Ven_" + instanceIdText(disk.vendor) + "&Prod_" +
               instanceIdText(disk.model) + "&Rev_" + instanceIdText(disk.revision) + "\\" + serialPart + "&" +
               std::to_string(lun);
    }
    // Off USB, an nvme* disk shows the vendor "NVMe", its model is cut to 16 characters, and the
    // made-up part hashes the block folder.
    std::string vendor = disk.name.rfind("nvme", 0) == 0 ? "NVMe" : disk.vendor;
    return "SCSI\\" + std::string(kind) + "&Ven_" + instanceIdText(vendor) + "&Prod_" +
           instanceIdText(disk.model.substr(0, 16)) + "\\4&" + placeHash(disk.sysPath) + "&0&" + lun6(lun);
}

}  // namespace krv::host
