/*
 * Builds a Windows-style device tree from the host machine's inventory and opens the interfaces it
 * names. TreeBuilder lays the tree out in a fixed order: the root node, the PCI root complex, then
 * each USB controller with its root hub and the USB devices below it in port order, then disks not
 * on USB under the PCI functions they hang from. Storage units follow their USB device. While
 * adding nodes it also maps every interface path, lower-cased, to the disk name that path opens.
 * openInterface rebuilds the tree to look a path up and returns a handle that answers storage
 * queries for a disk or CD-ROM, or fails them for anything else.
 */
#include "platform/host/HostDeviceSetup.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"
#include "platform/LastError.h"
#include "platform/NoDevices.h"
#include "platform/host/HostNames.h"
#include "platform/host/HostStorageQueries.h"
#include "platform/host/HostUsbTree.h"

namespace krv::host {

namespace {

const char* const kPciRoot = "ACPI\\PNP0A08\\0";

std::string trimmed(std::string text)
{
    // Only trailing spaces are removed: vendor "SanDisk" with an empty model gives "SanDisk " and
    // becomes "SanDisk".
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool usesDriver(const UsbDeviceEntry& d, const char* driver)
{
    return std::find(d.interfaceDrivers.begin(), d.interfaceDrivers.end(), driver) != d.interfaceDrivers.end();
}

// An interface that opens: a disk or CD-ROM (by name), or anything else.
struct Opened {
    // The disk's name for a disk or CD-ROM; empty for any other interface.
    std::string disk;
};

struct TreeBuilder {
    // `pdo` numbers physical device object names across the whole build; `hubs` numbers hubs in
    // the order they are added.
    HostMachine& machine;
    const HostInventory& inv;
    std::vector<DeviceNode> nodes;
    std::map<std::string, Opened> interfaces;   // lower-case path -> what it opens
    int pdo = 1;
    int hubs = 0;

    void add(DeviceNode n, const std::string& disk = {})
    {
        // Counting starts at 1 with the PCI root complex, because the root node is pushed directly
        // and never passes through here. A USB-enumerated node gets "\Device\USBPDO-1"; any other
        // node gets "\Device\0000" followed by the count, such as "\Device\00003".
        n.physicalDeviceObjectName =
            "\\Device\\" + std::string(n.enumeratorName == "USB" ? "USBPDO-" : "0000") + std::to_string(pdo++);
        for (const DeviceInterface& i : n.interfaces) {
            std::string key = i.devicePath;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            // Keys are lower-cased so lookups ignore case; a path seen twice maps to the later
            // node.
            interfaces[key] = Opened{disk};
        }
        nodes.push_back(std::move(n));
    }

    void storageUnits(const DiskEntry& disk, const std::string& parent)
    {
        const bool usb = disk.onUsb();
        // The && keeps a disk that is not on USB from indexing `usbDevices` with its `usbDevice`
        // value.
        const bool uas = usb && usesDriver(inv.usbDevices[static_cast<size_t>(disk.usbDevice)], "uas");
        DeviceNode n = disk.cdrom ? deviceNode(diskInstance(inv, disk), parent, setupclass::kCdRom, "CDROM")
                                  : deviceNode(diskInstance(inv, disk), parent, setupclass::kDiskDrive, "DiskDrive");
        n.driverKey = machine.driverKey(n.classGuid, n.instanceId);
        n.description = disk.cdrom ? "CD-ROM Drive" : "Disk drive";
        n.friendlyName = trimmed(disk.vendor + " " + disk.model) +
                         (uas ? " SCSI Disk Device" : usb ? " USB Device" : "");
        n.service = disk.cdrom ? "cdrom" : "disk";
        if (!disk.cdrom)
            n.manufacturer = "(Standard disk drives)";
        // Every USB disk gets policy 3, and so does any removable disk; a fixed disk off USB gets
        // 1.
        n.removalPolicy = usb || disk.removable ? 3 : 1;
        // The first hardware id drops the last backslash-separated part of the instance id:
        // "A\B\C" gives "A\B".
        n.hardwareIds = {n.instanceId.substr(0, n.instanceId.rfind('\\')), disk.cdrom ? "GenCdRom" : "GenDisk"};
        addInterface(n, disk.cdrom ? interfaceclass::kCdRom : interfaceclass::kDisk);
        add(std::move(n), disk.name);
    }

    std::string locationInformation(int port, int hubNumber)
    {
        char text[40];
        // Port 2 on hub 1 gives "Port_#0002.Hub_#0001"; both numbers are zero-padded to four
        // digits.
        std::snprintf(text, sizeof text, "Port_#%04d.Hub_#%04d", port, hubNumber);
        return text;
    }

    void usbDevice(int index, const std::string& parent, int hubNumber)
    {
        const UsbDeviceEntry& d = inv.usbDevices[static_cast<size_t>(index)];
        const bool hub = d.isHub();
        const bool uas = usesDriver(d, "uas");
        const bool storage = uas || usesDriver(d, "usb-storage");
        const Guid setupClass = usbSetupClass(d);
        DeviceNode n = deviceNode(usbDeviceInstance(inv, d), parent, setupClass,
                            setupClass == setupclass::kHid ? "HIDClass" : "USB");
        const std::string ids = "USB\\VID_" + hex4(d.descriptor.idVendor) + "&PID_" + hex4(d.descriptor.idProduct);
        n.hardwareIds = {ids + "&REV_" + hex4(d.descriptor.bcdDevice), ids};
        n.driverKey = machine.driverKey(n.classGuid, n.instanceId);
        if (hub) {
            // A hub reporting at least 5000 Mbps is described as SuperSpeed.
            n.description = d.speedMbps >= 5000 ? "Generic SuperSpeed USB Hub" : "Generic USB Hub";
            n.compatibleIds = {"USB\\Class_09&SubClass_00", "USB\\Class_09"};
            n.service = "USBHUB3";
            n.manufacturer = "(Generic USB Hub)";
            addInterface(n, interfaceclass::kUsbHub);
        } else if (storage) {
            n.compatibleIds = {uas ? "USB\\Class_08&SubClass_06&Prot_62" : "USB\\Class_08&SubClass_06&Prot_50",
                               "USB\\Class_08&SubClass_06", "USB\\Class_08"};
            n.description = uas ? "USB Attached SCSI (UAS) Mass Storage Device" : "USB Mass Storage Device";
            n.manufacturer = "Compatible USB storage device";
            n.service = uas ? "UASPStor" : "USBSTOR";
            addInterface(n, interfaceclass::kUsbDevice);
        } else {
            n.description = d.product.value_or("USB Device");
            addInterface(n, interfaceclass::kUsbDevice);
        }
        const int port = windowsPort(inv, d);
        n.locationInformation = locationInformation(port, hubNumber);
        n.address = static_cast<uint32_t>(port);
        n.removalPolicy = 3;
        const std::string id = n.instanceId;
        add(std::move(n));
        if (hub) {
            // The hub takes its number only after its own node is added, in pre-order. It passes
            // that number to its children's location text, while it shows its parent hub's number
            // itself.
            const int number = ++hubs;
            for (int p = 1; p <= d.maxchild; ++p)
                if (int child = inv.usbChild(index, p); child >= 0)
                    usbDevice(child, id, number);
            // Disks are never attached under a hub.
            return;
        }
        std::vector<const DiskEntry*> units;
        // Each inventory disk naming this device becomes its child, in inventory order.
        for (const DiskEntry& disk : inv.disks)
            if (disk.usbDevice == index)
                units.push_back(&disk);
        for (const DiskEntry* disk : units)
            storageUnits(*disk, id);
    }

    void controller(const UsbControllerEntry& c)
    {
        DeviceNode hc = deviceNode(controllerInstance(c), kPciRoot, setupclass::kUsb, "USB");
        hc.driverKey = machine.driverKey(setupclass::kUsb, hc.instanceId);
        // Class code 0x0c0330 gets the xHCI description and the USBXHCI service; any other class
        // code gets the EHCI ones.
        hc.description = c.pci.classCode == 0x0c0330 ? "USB xHCI Compliant Host Controller"
                                                     : "Standard Enhanced PCI to USB Host Controller";
        const std::string ids = "PCI\\VEN_" + hex4(c.pci.vendor) + "&DEV_" + hex4(c.pci.device);
        hc.hardwareIds = {hc.instanceId.substr(0, hc.instanceId.rfind('\\')), ids};
        char cc[16];
        std::snprintf(cc, sizeof cc, "%06X", c.pci.classCode);
        // The class code is printed as six hex digits, so 0x0c0320 gives "PCI\CC_0C0320" and the
        // four-digit "PCI\CC_0C03".
        hc.compatibleIds = {"PCI\\CC_" + std::string(cc), "PCI\\CC_" + std::string(cc).substr(0, 4)};
        hc.service = c.pci.classCode == 0x0c0330 ? "USBXHCI" : "usbehci";
        addInterface(hc, interfaceclass::kUsbHostController);
        const std::string hcId = hc.instanceId;
        add(std::move(hc));

        DeviceNode root = deviceNode(rootHubInstance(c), hcId, setupclass::kUsb, "USB");
        root.driverKey = machine.driverKey(setupclass::kUsb, root.instanceId);
        root.description = c.superSpeed ? "USB Root Hub (USB 3.0)" : "USB Root Hub";
        root.hardwareIds = {root.instanceId.substr(0, root.instanceId.rfind('\\'))};
        root.service = c.superSpeed ? "USBHUB3" : "usbhub";
        root.manufacturer = "(Standard USB Host Controller)";
        addInterface(root, interfaceclass::kUsbHub);
        const std::string rootId = root.instanceId;
        add(std::move(root));
        // One number serves the controller's single root hub node, and every entry of `rootHubs`
        // attaches its children under that node.
        const int number = ++hubs;
        for (size_t k = 0; k < c.rootHubs.size(); ++k) {
            const int hub = c.rootHubs[k];
            for (int p = 1; p <= inv.usbDevices[static_cast<size_t>(hub)].maxchild; ++p)
                if (int child = inv.usbChild(hub, p); child >= 0)
                    usbDevice(child, rootId, number);
        }
    }

    // Disks off USB, under the PCI function they hang from.
    void otherDisks()
    {
        std::map<std::string, std::string> functions;   // PCI folder -> node id
        for (const DiskEntry& disk : inv.disks) {
            // USB disks are placed under their USB devices and virtual disks appear nowhere in the
            // tree.
            if (disk.onUsb() || disk.isVirtual)
                continue;
            const std::optional<PciFunction>& pci = disk.pciFunction;
            std::string parent = kPciRoot;
            if (pci) {
                auto it = functions.find(pci->sysPath);
                // One adapter node is made per PCI folder, at its first disk, and later disks on
                // the same function reuse it. A disk with no PCI function hangs straight from the
                // PCI root.
                if (it == functions.end()) {
                    DeviceNode f = deviceNode(pciInstance(*pci), kPciRoot, setupclass::kScsiAdapter, "SCSIAdapter");
                    f.driverKey = machine.driverKey(setupclass::kScsiAdapter, f.instanceId);
                    // The adapter's description follows the first disk met on it: a name starting
                    // with "nvme" marks it as an NVMe controller.
                    f.description = disk.name.rfind("nvme", 0) == 0 ? "Standard NVM Express Controller"
                                                                     : "Storage controller";
                    f.hardwareIds = {f.instanceId.substr(0, f.instanceId.rfind('\\'))};
                    it = functions.emplace(pci->sysPath, f.instanceId).first;
                    add(std::move(f));
                }
                parent = it->second;
            }
            storageUnits(disk, parent);
        }
    }

    void build()
    {
        // The root comes first so the PCI root complex can name it as its parent; the root's
        // interfaces are not indexed.
        nodes.push_back(rootDeviceNode());
        DeviceNode pci = deviceNode(kPciRoot, nodes.front().instanceId, setupclass::kSystem, "System");
        pci.description = "PCI Express Root Complex";
        pci.service = "pci";
        add(std::move(pci));
        for (const UsbControllerEntry& c : inv.controllers)
            controller(c);
        otherDisks();
    }
};

class InterfaceHandle : public StorageHandle {
public:
    explicit InterfaceHandle(std::optional<HostStorageQueries> queries) : queries_(std::move(queries)) {}
    bool deviceNumber(StorageDeviceNumber& number) override
    {
        // A handle for an interface that is not a disk or CD-ROM fails every query with "invalid
        // function".
        return queries_ ? queries_->deviceNumber(number) : notStorage();
    }
    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) override
    {
        return queries_ ? queries_->deviceDescriptor(descriptor) : notStorage();
    }

private:
    static bool notStorage()
    {
        setLastError(winerr::kInvalidFunction);
        return false;
    }
    std::optional<HostStorageQueries> queries_;
};

}  // namespace

HostDeviceSetup::HostDeviceSetup(std::shared_ptr<HostMachine> machine) : machine_(std::move(machine)) {}

std::vector<DeviceNode> HostDeviceSetup::devices()
{
    HostInventory inv = machine_->inventory();
    // The tree is rebuilt from a fresh inventory on each call, so PDO and hub numbers start again
    // at 1 each time.
    TreeBuilder builder{*machine_, inv, {}, {}};
    builder.build();
    return std::move(builder.nodes);
}

std::unique_ptr<StorageHandle> HostDeviceSetup::openInterface(const std::string& devicePath)
{
    std::string key = devicePath;
    // Lower-casing matches the keys stored by `add`.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    // A path the snapshot does not know is looked for once more in the
    // machine as it is now: the device may have come since.
    HostInventory inv;
    std::optional<Opened> opened;
    auto find = [&](const HostInventory& now) {
        TreeBuilder builder{*machine_, now, {}, {}};
        builder.build();
        if (auto it = builder.interfaces.find(key); it != builder.interfaces.end())
            opened = it->second;
        // `opened` keeps the last match found; the return value tells `lookUp` whether this
        // inventory knew the path.
        return opened.has_value();
    };
    if (machine_->lookUp(inv, find)) {
        if (opened->disk.empty())
            return std::make_unique<InterfaceHandle>(std::nullopt);
        // The disk's queries are built from `inv` as `lookUp` left it, with the disk named by the
        // matching interface.
        return std::make_unique<InterfaceHandle>(HostStorageQueries(machine_, inv, *inv.disk(opened->disk)));
    }
    // A path that neither inventory knows sets "file not found" and returns no handle.
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

}  // namespace krv::host
