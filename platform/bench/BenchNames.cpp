/*
 * Builds the instance ids, interface names, driver keys and location text for the bench's host
 * controller, hubs, USB devices, disks, CD-ROM units and PCIe functions. The varying part of an id
 * comes from hash applied to a descriptive text, such as a hub's location. A USB device whose
 * serial passes usableSerial is named by that serial; any other device is named by its parent
 * hub's path depth, a hash of that hub's location and its port number. Disk ids branch on
 * attachment, and UAS units are named after their USB device instance rather than a serial.
 */
#include "platform/bench/BenchNames.h"

#include <cctype>
#include <cstdio>

#include "platform/DeviceClasses.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/disk/PartitionTable.h"

namespace krv::bench {

namespace {

std::string hash(const std::string& text)
{
    char out[12];
    // Keeps the low 28 bits of Data1, at most seven hex digits, which fits out[12] with its
    // terminator.
    std::snprintf(out, sizeof out, "%x", guidFromText(text).Data1 & 0x0FFFFFFF);
    return out;
}

// A serial the USB hub driver takes into an instance id: printable, no
// comma, not empty.
bool usableSerial(const DeviceView& view)
{
    const UsbIdentity& usb = view.usb;
    // Rejected when the serial was already taken, when the descriptor has no serial index, when
    // the serial is empty, or when the strings are not Normal.
    if (view.serialTaken || usb.descriptor.iSerialNumber == 0 || usb.serial.empty() ||
        usb.strings != UsbStrings::Normal)
        return false;
    for (char c : usb.serial)
        if (c < 0x20 || c > 0x7E || c == ',')
            return false;
    return true;
}

std::string storageIds(const DeviceView& view, const char* kind)
{
    return std::string(kind) + "&Ven_" + instanceIdText(view.inquiry.vendor) + "&Prod_" +
           instanceIdText(view.inquiry.product) + "&Rev_" + instanceIdText(view.inquiry.revision);
}

std::string usbSerialPart(const Topology& topology, const DeviceView& view)
{
    if (usableSerial(view))
        return view.usb.serial;
    const UsbLocation* at = locationOf(topology, view.device);
    // The fallback hashes the device's location text, or its device name when it has no location.
    return "7&" + hash(at ? formatUsbLocation(*at) : deviceName(view.device)) + "&0";
}

// A unit the UAS driver enumerates: named by its USB device, not by a serial.
std::string uasUnit(const Topology& topology, const DeviceView& view, const char* kind, const char* lun)
{
    return "SCSI\\" + std::string(kind) + "&Ven_" + instanceIdText(view.inquiry.vendor) + "&Prod_" +
           instanceIdText(view.inquiry.product) + "\\7&" + hash("uas " + usbDeviceInstance(topology, view)) + "&0&" + lun;
}

bool underUas(const DeviceView& view)
{
    return view.attachment == Attachment::Usb && view.storageDriver == StorageDriver::Uas;
}

}  // namespace

std::string hostControllerInstance(int controller)
{
    // The last part is 0xA0 + 8 × controller in decimal: controller 0 gives "160", and controller
    // 1 gives "168".
    return "PCI\\VEN_BE0C&DEV_0131&SUBSYS_00000000&REV_01\\3&" + hash("controller") + "&0&" +
           std::to_string(0xA0 + controller * 8);
}

std::string hubInstance(const Topology& topology, int hub)
{
    const TopologyHub& h = topology.hubs[static_cast<size_t>(hub)];
    // An empty path marks a root hub.
    if (h.location.path.empty())
        return "USB\\ROOT_HUB30\\4&" + hash("root hub " + std::to_string(h.location.controller)) + "&0&0";
    UsbLocation parent = parentOf(h.location);
    // A hub whose path is {2, 3} has parent path {2}, which gives "6&", the hash of the parent's
    // location, and port "3" at the end.
    return "USB\\VID_3A5F&PID_0626\\" + std::to_string(5 + parent.path.size()) + "&" +
           hash("hub " + formatUsbLocation(parent)) + "&0&" + std::to_string(h.location.path.back());
}

std::string hubName(const Topology& topology, int hub)
{
    // The hub's interface path with its first four characters dropped.
    return interfacePath(hubInstance(topology, hub), interfaceclass::kUsbHub).substr(4);
}

std::string systemHubName(const UsbLocation& location)
{
    // Controller 0 with path {2, 3} gives "1-2.3"; an empty path gives "usb1".
    const std::string bus = std::to_string(location.controller + 1);
    if (location.path.empty())
        return "usb" + bus;
    std::string name = bus + "-";
    for (size_t i = 0; i < location.path.size(); ++i)
        name += (i ? "." : "") + std::to_string(location.path[i]);
    return name;
}

std::string hubDriverKey(const Topology& topology, int hub)
{
    (void)topology;
    // Hub index plus 10: hub 0 gives key number 10.
    return driverKey(setupclass::kUsb, 10 + hub);
}

const UsbLocation* locationOf(const Topology& topology, int device)
{
    // Devices 1 to ports.size() map to ports[device − 1], and kUsbDisk maps to usbDisk when it is
    // set; anything else gets nullptr.
    if (device >= 1 && device <= static_cast<int>(topology.ports.size()))
        return &topology.ports[static_cast<size_t>(device - 1)];
    if (device == kUsbDisk && topology.usbDisk)
        return &*topology.usbDisk;
    return nullptr;
}

std::string usbDeviceInstance(const Topology& topology, const DeviceView& view)
{
    std::string ids = "USB\\VID_" + hex4(view.usb.descriptor.idVendor) + "&PID_" + hex4(view.usb.descriptor.idProduct);
    if (usableSerial(view))
        return ids + "\\" + view.usb.serial;
    const UsbLocation* at = locationOf(topology, view.device);
    // Without a location, the parent path is empty and the port is 0, giving "5&…&0&0".
    UsbLocation parent = at ? parentOf(*at) : UsbLocation{};
    return ids + "\\" + std::to_string(5 + parent.path.size()) + "&" + hash("hub " + formatUsbLocation(parent)) +
           "&0&" + std::to_string(at && !at->path.empty() ? at->path.back() : 0);
}

std::string usbDeviceDriverKey(int device) { return driverKey(setupclass::kUsb, 100 + device); }

std::string failedDeviceInstance(const Topology& topology, int device)
{
    const UsbLocation* at = locationOf(topology, device);
    UsbLocation parent = at ? parentOf(*at) : UsbLocation{};
    return "USB\\VID_0000&PID_0002\\" + std::to_string(5 + parent.path.size()) + "&" +
           hash("hub " + formatUsbLocation(parent)) + "&0&" + std::to_string(at && !at->path.empty() ? at->path.back() : 0);
}

std::string diskInstance(const Topology& topology, const DeviceView& view)
{
    switch (view.attachment) {
    case Attachment::Usb:
        if (underUas(view))
            return uasUnit(topology, view, "Disk", "000000");
        return "USBSTOR\\" + storageIds(view, "Disk") + "\\" + usbSerialPart(topology, view) + "&0";
    case Attachment::Pcie:
        // The model is cut to 16 characters before it goes into the id.
        return "SCSI\\Disk&Ven_NVMe&Prod_" + instanceIdText(view.disk.model.substr(0, 16)) + "\\5&" +
               hash("nvme " + std::to_string(view.device)) + "&0&000000";
    case Attachment::Sata:
        return "SCSI\\Disk&Ven_&Prod_" + instanceIdText(view.disk.model.substr(0, 16)) + "\\4&" + hash("sata") + "&0&000000";
    }
    return {};
}

std::string diskDriverKey(int device) { return driverKey(setupclass::kDiskDrive, device); }

std::string cdromInstance(const Topology& topology, const DeviceView& view)
{
    if (underUas(view))
        return uasUnit(topology, view, "CdRom", "000001");
    return "USBSTOR\\" + storageIds(view, "CdRom") + "\\" + usbSerialPart(topology, view) + "&1";
}

std::string cdromDriverKey(int device) { return driverKey(setupclass::kCdRom, device); }

std::string pcieFunctionInstance(const DeviceView& view)
{
    char rev[4];
    // Two uppercase hex digits, so rev[4] has room for the terminator.
    std::snprintf(rev, sizeof rev, "%02X", view.revision);
    return "PCI\\VEN_2C4B&DEV_" + hex4(view.pcieDeviceId) + "&SUBSYS_00000000&REV_" + rev + "\\4&" +
           hash("pcie " + std::to_string(view.device)) + "&0&00E" + std::to_string(view.device % 10);
}

std::vector<DeviceInterface> interfacesOf(const Topology& topology, const DeviceView& view)
{
    std::vector<DeviceInterface> list;
    if (view.attachment == Attachment::Usb) {
        list.push_back({interfaceclass::kUsbDevice, interfacePath(usbDeviceInstance(topology, view), interfaceclass::kUsbDevice)});
        // Until the units are listed, a USB device shows only its USB device interface.
        if (!view.unitsListed)
            return list;
        list.push_back({interfaceclass::kDisk, interfacePath(diskInstance(topology, view), interfaceclass::kDisk)});
        // A negative cdrom value means the device has no CD-ROM unit.
        if (view.cdrom >= 0)
            list.push_back({interfaceclass::kCdRom, interfacePath(cdromInstance(topology, view), interfaceclass::kCdRom)});
    } else {
        list.push_back({interfaceclass::kDisk, interfacePath(diskInstance(topology, view), interfaceclass::kDisk)});
    }
    return list;
}

std::string locationInformation(const Topology& topology, const UsbLocation& location)
{
    char text[40];
    int hub = topology.hubIndex(parentOf(location));
    // A location whose path ends in 3, under the hub with index 1, gives "Port_#0003.Hub_#0002".
    std::snprintf(text, sizeof text, "Port_#%04d.Hub_#%04d", location.path.empty() ? 0 : location.path.back(),
                  hub + 1);
    return text;
}

}  // namespace krv::bench
