/*
 * Builds a snapshot from sysfs of the host's USB devices, USB controllers and disks. read walks
 * the USB tree first, because readDisks links each disk to a USB device by its index in
 * usbDevices. readUsbTree groups root hubs by the PCI function above them into controllers,
 * numbers each controller's ports in one range, and gives every device the controller of its bus.
 * The lookups search the vectors linearly. Indices held in entries (usbDevice, controller,
 * rootHubs) point into this same snapshot's vectors.
 */
#include "platform/host/HostInventory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/host/HostSystemDisks.h"
#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

uint32_t hexOf(const std::string& path, uint32_t fallback = 0)
{
    // Reads the value as base 16; a missing or unparsable file gives the fallback, which is zero
    // by default.
    return static_cast<uint32_t>(sysfs::readNumber(path, 16).value_or(fallback));
}

// "2-1.3" -> {1, 3}; "usb2" -> {}; none for an interface ("2-1:1.0") or anything else.
std::optional<std::vector<int>> portsOf(const std::string& name)
{
    if (name.rfind("usb", 0) == 0)
        return std::vector<int>{};
    auto dash = name.find('-');
    // A colon marks an interface folder, and a name with no dash is neither a device nor a root
    // hub.
    if (dash == std::string::npos || name.find(':') != std::string::npos)
        return std::nullopt;
    std::vector<int> ports;
    // The bus before the dash is dropped and each dot-separated part must be all digits: "2-1.3"
    // gives {1, 3}, and "2-1..3" is rejected.
    size_t at = dash + 1;
    while (at < name.size()) {
        size_t end = name.find('.', at);
        std::string part = name.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        ports.push_back(std::atoi(part.c_str()));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // "2-" yields no ports and is rejected, so an empty list stays reserved for "usbN" root hubs.
    if (ports.empty())
        return std::nullopt;
    return ports;
}

std::optional<UsbDeviceEntry> readUsbDevice(const std::string& name, const std::string& folder)
{
    std::optional<std::vector<int>> ports = portsOf(name);
    if (!ports)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = sysfs::readBinary(folder + "/descriptors");
    std::optional<long long> busnum = sysfs::readNumber(folder + "/busnum");
    std::optional<long long> devnum = sysfs::readNumber(folder + "/devnum");
    // A device half gone (or not set up yet) is left out of this snapshot.
    if (!bytes || bytes->size() < 18 || !busnum || !devnum)
        return std::nullopt;
    UsbDeviceEntry d;
    d.name = name;
    d.sysPath = folder;
    d.busnum = static_cast<int>(*busnum);
    d.devnum = static_cast<int>(*devnum);
    d.ports = std::move(*ports);
    d.descriptors = std::move(*bytes);
    // fromBytes reads from the start of the descriptors, which the check above guarantees holds at
    // least the 18 bytes of a device descriptor.
    d.descriptor = UsbDeviceDescriptor::fromBytes(d.descriptors.data());
    // The speed is read as Mbps text such as "480" or "5000"; a missing file gives 0.
    d.speedMbps = std::atof(sysfs::read(folder + "/speed").value_or("0").c_str());
    d.manufacturer = sysfs::read(folder + "/manufacturer");
    d.product = sysfs::read(folder + "/product");
    d.serial = sysfs::read(folder + "/serial");
    d.maxchild = static_cast<int>(sysfs::readNumber(folder + "/maxchild").value_or(0));
    d.configurationValue = static_cast<uint8_t>(sysfs::readNumber(folder + "/bConfigurationValue").value_or(0));
    d.configurationAttributes = static_cast<uint8_t>(hexOf(folder + "/bmAttributes"));
    // Interfaces of the active configuration: "<name>:<configuration>.<interface>".
    const std::string prefix = (d.isRootHub() ? std::to_string(d.busnum) + "-0" : name) + ":" +
                               std::to_string(d.configurationValue) + ".";
    for (const std::string& entry : sysfs::list(folder)) {
        if (entry.rfind(prefix, 0) != 0)
            continue;
        const std::string iface = folder + "/" + entry;
        // Endpoint folders are counted except ep_00, the default control endpoint.
        for (const std::string& ep : sysfs::list(iface))
            if (ep.rfind("ep_", 0) == 0 && ep != "ep_00")
                ++d.openPipes;
        if (std::optional<std::string> driver = sysfs::linkName(iface + "/driver"))
            d.interfaceDrivers.push_back(*driver);
    }
    return d;
}

void readUsbTree(const HostRoots& roots, HostInventory& inv)
{
    const std::string bus = roots.sys + "/bus/usb/devices";
    for (const std::string& name : sysfs::list(bus)) {
        // Entries are resolved to real device folders, so sysPath can later be compared with a
        // disk's ancestor folders and its parent is the controller's folder.
        std::optional<std::string> folder = sysfs::resolve(bus + "/" + name);
        if (!folder)
            continue;
        if (std::optional<UsbDeviceEntry> d = readUsbDevice(name, *folder))
            inv.usbDevices.push_back(std::move(*d));
    }
    // Controllers: the PCI function each root hub hangs under.
    std::map<std::string, UsbControllerEntry> byAddress;
    for (size_t i = 0; i < inv.usbDevices.size(); ++i) {
        const UsbDeviceEntry& d = inv.usbDevices[i];
        if (!d.isRootHub())
            continue;
        // A root hub whose parent folder lacks PCI class and vendor files joins no controller.
        std::optional<PciFunction> pci = readPciFunction(sysfs::parentOf(d.sysPath));
        if (!pci)
            continue;
        // Root hubs under the same PCI address share one entry; the map also puts the controllers
        // in address order.
        UsbControllerEntry& c = byAddress[pci->address];
        c.pci = *pci;
        c.rootHubs.push_back(static_cast<int>(i));
    }
    for (auto& [address, c] : byAddress) {
        // Slower hubs go first, and hubs of equal speed keep their listing order.
        std::stable_sort(c.rootHubs.begin(), c.rootHubs.end(), [&](int a, int b) {
            return inv.usbDevices[static_cast<size_t>(a)].speedMbps < inv.usbDevices[static_cast<size_t>(b)].speedMbps;
        });
        for (int hub : c.rootHubs) {
            // Each hub's ports follow those of the hubs before it. A 480 Mbps hub with 4 ports and
            // a 5000 Mbps hub with 4 ports get offsets 0 and 4, and portCount becomes 8.
            c.portOffset.push_back(c.portCount);
            c.portCount += inv.usbDevices[static_cast<size_t>(hub)].maxchild;
            c.superSpeed = c.superSpeed || inv.usbDevices[static_cast<size_t>(hub)].speedMbps >= 5000;
        }
        inv.controllers.push_back(std::move(c));
    }
    // Each device belongs to the controller of its bus's root hub.
    std::map<int, int> controllerOfBus;
    for (size_t c = 0; c < inv.controllers.size(); ++c)
        for (int hub : inv.controllers[c].rootHubs)
            controllerOfBus[inv.usbDevices[static_cast<size_t>(hub)].busnum] = static_cast<int>(c);
    for (UsbDeviceEntry& d : inv.usbDevices)
        if (auto it = controllerOfBus.find(d.busnum); it != controllerOfBus.end())
            d.controller = it->second;
}

std::vector<PartitionEntry> readPartitions(const HostRoots& roots, const std::string& folder, const std::string& disk)
{
    std::vector<PartitionEntry> parts;
    for (const std::string& entry : sysfs::list(folder)) {
        const std::string p = folder + "/" + entry;
        // A partition is a child folder whose name starts with the disk's name and which holds a
        // "partition" file.
        if (entry.rfind(disk, 0) != 0 || !sysfs::exists(p + "/partition"))
            continue;
        PartitionEntry part;
        part.name = entry;
        part.devNode = roots.dev + "/" + entry;
        part.number = static_cast<int>(sysfs::readNumber(p + "/partition").value_or(0));
        std::sscanf(sysfs::read(p + "/dev").value_or("").c_str(), "%u:%u", &part.major, &part.minor);
        part.startSector = static_cast<uint64_t>(sysfs::readNumber(p + "/start").value_or(0));
        part.sectors = static_cast<uint64_t>(sysfs::readNumber(p + "/size").value_or(0));
        parts.push_back(std::move(part));
    }
    // The partitions are sorted by number, so the order sysfs lists them in does not matter.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return parts;
}

// The node name udev and devtmpfs use ("DEVNAME=" of the uevent).
std::string devName(const std::string& folder, const std::string& fallback)
{
    std::string uevent = sysfs::read(folder + "/uevent").value_or("");
    auto at = uevent.find("DEVNAME=");
    if (at == std::string::npos)
        return fallback;
    auto end = uevent.find('\n', at);
    // The 8 skips "DEVNAME="; "DEVNAME=sda\n" gives "sda". Without the key, the block folder's
    // name is used.
    return uevent.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

void readDisks(const HostRoots& roots, HostInventory& inv)
{
    // The system devices are found once per snapshot and matched to disks by name.
    SystemDevices system = findSystemDevices(roots);
    inv.untracedSystemMounts = system.untraced;
    const std::string blocks = roots.sys + "/block";
    for (const std::string& name : sysfs::list(blocks)) {
        std::optional<std::string> folder = sysfs::resolve(blocks + "/" + name);
        if (!folder)
            continue;
        DiskEntry d;
        d.name = name;
        d.sysPath = *folder;
        // A disk whose dev file cannot be parsed has gone and is skipped.
        if (std::sscanf(sysfs::read(*folder + "/dev").value_or("").c_str(), "%u:%u", &d.major, &d.minor) != 2)
            continue;  // gone while we looked
        d.devNode = roots.dev + "/" + devName(*folder, name);
        if (std::optional<long long> seq = sysfs::readNumber(*folder + "/diskseq"))
            d.diskseq = static_cast<uint64_t>(*seq);
        d.isVirtual = folder->find("/devices/virtual/") != std::string::npos;
        d.system = system.names.count(name) > 0;
        const std::string device = *folder + "/device";
        if (std::optional<long long> type = sysfs::readNumber(device + "/type"))
            d.scsiType = static_cast<int>(*type);
        // SCSI peripheral type 5 marks an optical drive, and an "sr" name counts as one even
        // without a type file.
        d.cdrom = d.scsiType == 5 || name.rfind("sr", 0) == 0;
        d.vendor = sysfs::read(device + "/vendor").value_or("");
        d.model = sysfs::read(device + "/model").value_or("");
        // When rev is missing, firmware_rev is used, and then empty.
        d.revision = sysfs::read(device + "/rev").value_or(sysfs::read(device + "/firmware_rev").value_or(""));
        d.serial = sysfs::read(device + "/serial").value_or("");
        if (std::vector<std::string> sg = sysfs::list(device + "/scsi_generic"); !sg.empty())
            d.sgNode = roots.dev + "/" + sg.front();
        d.removable = sysfs::readNumber(*folder + "/removable").value_or(0) != 0;
        d.sectors = static_cast<uint64_t>(sysfs::readNumber(*folder + "/size").value_or(0));
        // When the queue file is missing, the logical block size defaults to 512.
        d.logicalBlockSize = static_cast<uint32_t>(sysfs::readNumber(*folder + "/queue/logical_block_size").value_or(512));
        d.partitions = readPartitions(roots, *folder, name);
        // The USB device it sits behind: the nearest ancestor folder named
        // like one, and only when that device is in this snapshot (never a
        // hub further up when the device itself is half gone).
        for (std::string up = sysfs::parentOf(*folder); up.size() > 1; up = sysfs::parentOf(up)) {
            std::optional<std::vector<int>> ports = portsOf(sysfs::baseName(up));
            // Interface folders and root hubs fail this test. The walk stops at the first real
            // device folder whether or not that device is in the snapshot, so it never climbs to a
            // hub higher up.
            if (!ports || ports->empty())
                continue;
            for (size_t i = 0; i < inv.usbDevices.size(); ++i)
                if (inv.usbDevices[i].sysPath == up)
                    d.usbDevice = static_cast<int>(i);
            break;
        }
        // A disk that is neither on USB nor virtual takes the nearest ancestor folder that reads
        // as a PCI function, searching no higher than the sysfs devices folder.
        if (!d.onUsb() && !d.isVirtual) {
            const std::string top = roots.sys + "/devices";
            for (std::string up = sysfs::parentOf(*folder); up.size() > top.size() && !d.pciFunction;
                 up = sysfs::parentOf(up))
                d.pciFunction = readPciFunction(up);
        }
        inv.disks.push_back(std::move(d));
    }
}

}  // namespace

std::optional<PciFunction> readPciFunction(const std::string& folder)
{
    // Without class and vendor files the folder is not taken as a PCI function.
    std::optional<long long> classCode = sysfs::readNumber(folder + "/class", 16);
    std::optional<long long> vendor = sysfs::readNumber(folder + "/vendor", 16);
    if (!classCode || !vendor)
        return std::nullopt;
    PciFunction f;
    f.address = sysfs::baseName(folder);
    f.sysPath = folder;
    f.classCode = static_cast<uint32_t>(*classCode);
    f.vendor = static_cast<uint16_t>(*vendor);
    f.device = static_cast<uint16_t>(hexOf(folder + "/device"));
    f.subsystemVendor = static_cast<uint16_t>(hexOf(folder + "/subsystem_vendor"));
    f.subsystemDevice = static_cast<uint16_t>(hexOf(folder + "/subsystem_device"));
    f.revision = static_cast<uint8_t>(hexOf(folder + "/revision"));
    return f;
}

HostInventory HostInventory::read(const HostRoots& roots)
{
    HostInventory inv;
    // This order is required: readDisks looks up usbDevices by sysPath and stores indices into it.
    readUsbTree(roots, inv);
    readDisks(roots, inv);
    return inv;
}

const DiskEntry* HostInventory::physicalDrive(int number) const
{
    for (const DiskEntry& d : disks)
        if (number >= 0 && d.physicalDrive == number)
            return &d;
    return nullptr;
}

const DiskEntry* HostInventory::cdrom(int number) const
{
    for (const DiskEntry& d : disks)
        if (number >= 0 && d.cdromNumber == number)
            return &d;
    return nullptr;
}

const DiskEntry* HostInventory::disk(const std::string& name) const
{
    for (const DiskEntry& d : disks)
        if (d.name == name)
            return &d;
    return nullptr;
}

int HostInventory::usbIndex(const std::string& name) const
{
    for (size_t i = 0; i < usbDevices.size(); ++i)
        if (usbDevices[i].name == name)
            return static_cast<int>(i);
    return -1;
}

const UsbDeviceEntry* HostInventory::usbDevice(const std::string& name) const
{
    int i = usbIndex(name);
    return i < 0 ? nullptr : &usbDevices[static_cast<size_t>(i)];
}

int HostInventory::usbChild(int hub, int port) const
{
    if (hub < 0 || static_cast<size_t>(hub) >= usbDevices.size())
        return -1;
    const UsbDeviceEntry& h = usbDevices[static_cast<size_t>(hub)];
    // The child is the device on the hub's bus whose port path is the hub's path plus `port`: hub
    // {1} and port 3 look for {1, 3}, and a root hub with port 2 looks for {2}.
    std::vector<int> want = h.ports;
    want.push_back(port);
    for (size_t i = 0; i < usbDevices.size(); ++i)
        if (usbDevices[i].busnum == h.busnum && usbDevices[i].ports == want)
            return static_cast<int>(i);
    return -1;
}

int HostInventory::windowsRootPort(const UsbDeviceEntry& device) const
{
    // A root hub has no port of its own and gives 0.
    if (device.ports.empty())
        return 0;
    if (device.controller < 0)
        return device.ports.front();
    const UsbControllerEntry& c = controllers[static_cast<size_t>(device.controller)];
    for (size_t k = 0; k < c.rootHubs.size(); ++k)
        if (usbDevices[static_cast<size_t>(c.rootHubs[k])].busnum == device.busnum)
            return c.portOffset[k] + device.ports.front();
    // When no root hub of the controller is on the device's bus, the bare first port is used.
    return device.ports.front();
}

}  // namespace krv::host
