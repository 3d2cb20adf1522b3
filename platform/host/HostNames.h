#pragma once
// The window-system names of what the host inventory holds: instance ids
// of host controllers, root hubs, hubs, USB devices and their disk and
// CD-ROM units, and the hub names the hub requests give. The parts a real
// machine takes from the device (ids, serial, INQUIRY texts) come from
// sysfs; the parts the bus drivers make up (the "3&1a2b3c4d&0&A0" of a
// device without serial) are a hash of where the device sits, so the same
// place gives the same name for the life of the machine.
#include <string>

#include "platform/host/HostInventory.h"

namespace krv::host {

// "PCI\VEN_1B36&DEV_000D&SUBSYS_11001AF4&REV_01\3&2f3e4d5c&0&10"
std::string pciInstance(const PciFunction& function);
std::string controllerInstance(const UsbControllerEntry& controller);
std::string rootHubInstance(const UsbControllerEntry& controller);
// A USB device's or external hub's instance id.
std::string usbDeviceInstance(const HostInventory& inventory, const UsbDeviceEntry& device);
// A hub's name as the hub requests give it: its hub interface path without "\\?\".
std::string rootHubName(const UsbControllerEntry& controller);
std::string hubName(const HostInventory& inventory, const UsbDeviceEntry& hub);
// A disk's or CD-ROM's instance id: under the bulk-only driver named by the
// USB serial, under UAS by its USB device, off USB by where it sits.
std::string diskInstance(const HostInventory& inventory, const DiskEntry& disk);
// The port number the window system shows for a device on its hub.
int windowsPort(const HostInventory& inventory, const UsbDeviceEntry& device);
// A serial string the hub driver takes into an instance id: also none when
// another device held it as this one arrived.
bool usableUsbSerial(const UsbDeviceEntry& device);

}  // namespace krv::host
