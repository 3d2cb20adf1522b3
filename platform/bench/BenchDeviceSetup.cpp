/*
 * Lays out the host's device tree for the bench from the device views and the USB topology, and
 * opens device interfaces by path as storage handles. devices() rebuilds the tree with TreeBuilder
 * only when the views differ from the ones it was last built from, and keeps the result under
 * treeMutex_. TreeBuilder goes depth first from a root node through a PCI root complex to each
 * host controller and its hubs, port by port. After the controllers it adds the SATA controller
 * with the system disk, then each connected PCIe function with its units. openInterface tries the
 * device remembered in foundOn_ for the path, then scans every view, and last falls back to the
 * interfaces in the tree that carry no storage.
 */
#include "platform/bench/BenchDeviceSetup.h"

#include <strings.h>

#include <functional>

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"
#include "platform/LastError.h"
#include "platform/NoDevices.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchNames.h"
#include "platform/bench/BenchStorageQueries.h"

namespace krv::bench {

namespace {

// Only trailing spaces go, so padding inside the joined text stays: "ACME    " + " " + "X  "
// becomes "ACME     X".
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// An open interface: the storage queries answer for disks and CD-ROMs while
// the device is the appearance it was opened on.
class InterfaceHandle : public StorageHandle {
public:
    // The device number and generation are fixed at open. Each query fetches a fresh view and
    // passes the generation along, so the storage queries can tell this appearance from a later
    // one of the same device.
    InterfaceHandle(std::shared_ptr<BenchDevices> devices, int device, uint64_t generation, int kind)
        : devices_(std::move(devices)), device_(device), generation_(generation), kind_(kind)
    {
    }
    bool deviceNumber(StorageDeviceNumber& number) override
    {
        // Hub and host-controller interfaces answer every storage query with an invalid-function
        // error.
        if (kind_ == kOther)
            return notStorage();
        // The flag makes the query answer for the CD-ROM unit rather than the disk of the same
        // device.
        return storageNumberOf(devices_->view(device_), generation_, kind_ == kCdRom, number);
    }
    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) override
    {
        if (kind_ == kOther)
            return notStorage();
        return storageDescriptorOf(devices_->view(device_), generation_, kind_ == kCdRom, descriptor);
    }

    // openOnDevice picks one of these from the interface class. The hub fallback in openInterface
    // always uses kOther.
    static constexpr int kDisk = 0, kCdRom = 1, kOther = 2;

private:
    // Sets the last error and returns false, which is how every failing query here reports.
    static bool notStorage()
    {
        setLastError(winerr::kInvalidFunction);
        return false;
    }
    std::shared_ptr<BenchDevices> devices_;
    int device_;
    uint64_t generation_;
    int kind_;
};

// Nodes pile up in the order they are added, parents before children. pdo numbers the physical
// device object names from 1 for each build.
struct TreeBuilder {
    const Topology& topology;
    std::vector<DeviceView> views;
    std::vector<DeviceNode> nodes;
    int pdo = 1;

    // Each added node takes the next pdo number. A USB node gets "\Device\USBPDO-<n>" and any
    // other node "\Device\0000<n>", so the PCI root complex, added first, becomes "\Device\00001".
    // The returned reference is only good until the next push_back.
    DeviceNode& add(DeviceNode n)
    {
        n.physicalDeviceObjectName = "\\Device\\" + std::string(n.enumeratorName == "USB" ? "USBPDO-" : "0000") +
                                     std::to_string(pdo++);
        nodes.push_back(std::move(n));
        return nodes.back();
    }

    // Linear search over the views. It gives nullptr when no view has that device number.
    const DeviceView* viewOf(int device) const
    {
        for (const auto& v : views)
            if (v.device == device)
                return &v;
        return nullptr;
    }

    // Adds a disk node and, when the view has a CD-ROM number, a CD-ROM node under the same
    // parent. The friendly-name suffix depends on the link: " SCSI Disk Device" for UAS over USB,
    // " USB Device" for other USB, and nothing for SATA or PCIe. Only SATA disks get removal
    // policy 1; all others get 3.
    void storageUnits(const DeviceView& v, const std::string& parent)
    {
        DeviceNode disk = deviceNode(diskInstance(topology, v), parent, setupclass::kDiskDrive, "DiskDrive");
        disk.driverKey = diskDriverKey(v.device);
        disk.description = "Disk drive";
        const bool uas = v.attachment == Attachment::Usb && v.storageDriver == StorageDriver::Uas;
        disk.friendlyName = trimmed(v.inquiry.vendor + " " + v.inquiry.product) +
                            (uas ? " SCSI Disk Device" : v.attachment == Attachment::Usb ? " USB Device" : "");
        disk.service = "disk";
        disk.manufacturer = "(Standard disk drives)";
        disk.removalPolicy = v.attachment == Attachment::Sata ? 1 : 3;
        // The hardware ID is the instance ID cut at its last backslash: "A\B\C" gives "A\B". With
        // no backslash, rfind gives npos and the whole ID is kept.
        std::string ids = disk.instanceId.substr(0, disk.instanceId.rfind('\\'));
        disk.hardwareIds = {ids, "GenDisk"};
        addInterface(disk, interfaceclass::kDisk);
        add(std::move(disk));
        if (v.cdrom >= 0) {
            DeviceNode cd = deviceNode(cdromInstance(topology, v), parent, setupclass::kCdRom, "CDROM");
            cd.driverKey = cdromDriverKey(v.device);
            cd.description = "CD-ROM Drive";
            cd.friendlyName = trimmed(v.inquiry.vendor + " " + v.inquiry.product) + " USB Device";
            cd.service = "cdrom";
            cd.hardwareIds = {cd.instanceId.substr(0, cd.instanceId.rfind('\\')), "GenCdRom"};
            cd.removalPolicy = 3;
            addInterface(cd, interfaceclass::kCdRom);
            add(std::move(cd));
        }
    }

    // Hardware IDs are built from the vendor, product and revision in the device descriptor. The
    // compatible IDs differ between UAS and bulk-only storage only in the protocol code. The
    // address is the last port number on the device's path.
    void usbDevice(const DeviceView& v, const UsbLocation& at, const std::string& parent)
    {
        DeviceNode n = deviceNode(usbDeviceInstance(topology, v), parent, setupclass::kUsb, "USB");
        const UsbDeviceDescriptor& d = v.usb.descriptor;
        std::string ids = "USB\\VID_" + hex4(d.idVendor) + "&PID_" + hex4(d.idProduct);
        n.hardwareIds = {ids + "&REV_" + hex4(d.bcdDevice), ids};
        const bool uas = v.storageDriver == StorageDriver::Uas;
        n.compatibleIds = {uas ? "USB\\Class_08&SubClass_06&Prot_62" : "USB\\Class_08&SubClass_06&Prot_50",
                           "USB\\Class_08&SubClass_06", "USB\\Class_08"};
        n.driverKey = usbDeviceDriverKey(v.device);
        n.description = uas ? "USB Attached SCSI (UAS) Mass Storage Device" : "USB Mass Storage Device";
        n.manufacturer = "Compatible USB storage device";
        n.service = uas ? "UASPStor" : "USBSTOR";
        n.locationInformation = locationInformation(topology, at);
        n.address = static_cast<uint32_t>(at.path.back());
        n.removalPolicy = 3;
        addInterface(n, interfaceclass::kUsbDevice);
        // The ID is copied before the move, since n is moved from afterwards and its children need
        // it as their parent.
        std::string id = n.instanceId;
        add(std::move(n));
        // Storage units show only when the view lists them; a Silent storage unit leaves the USB
        // device node childless.
        if (v.unitsListed)
            storageUnits(v, id);
    }

    // What the hub driver makes of a device whose descriptor it could not read.
    void failedDevice(const DeviceView& v, const UsbLocation& at, const std::string& parent)
    {
        // The node has no service, compatible IDs or interfaces, so openInterface can never open
        // anything on it.
        DeviceNode n = deviceNode(failedDeviceInstance(topology, v.device), parent, setupclass::kUsb, "USB");
        n.driverKey = usbDeviceDriverKey(v.device);
        n.description = "Unknown USB Device (Device Descriptor Request Failed)";
        n.hardwareIds = {"USB\\DEVICE_DESCRIPTOR_FAILURE"};
        n.locationInformation = locationInformation(topology, at);
        n.address = static_cast<uint32_t>(at.path.back());
        add(std::move(n));
    }

    // Recursive: each port's location is the hub's path plus the port number, counted from 1. A
    // child hub is expanded before the later ports of its parent. The root hub has an empty path
    // and so gets no location information or address.
    void hub(int index, const std::string& parent)
    {
        const TopologyHub& h = topology.hubs[static_cast<size_t>(index)];
        bool root = h.location.path.empty();
        DeviceNode n = deviceNode(hubInstance(topology, index), parent, setupclass::kUsb, "USB");
        n.driverKey = hubDriverKey(topology, index);
        n.description = root ? "USB Root Hub (USB 3.0)" : "Generic SuperSpeed USB Hub";
        n.hardwareIds = root ? std::vector<std::string>{"USB\\ROOT_HUB30&VIDBE0C&PID0131&REV0001", "USB\\ROOT_HUB30"}
                             : std::vector<std::string>{"USB\\VID_3A5F&PID_0626&REV_9223", "USB\\VID_3A5F&PID_0626"};
        n.compatibleIds = {"USB\\Class_09&SubClass_00&Prot_03", "USB\\Class_09"};
        n.service = "USBHUB3";
        n.manufacturer = "(Generic USB Hub)";
        if (!root) {
            n.locationInformation = locationInformation(topology, h.location);
            n.address = static_cast<uint32_t>(h.location.path.back());
        }
        addInterface(n, interfaceclass::kUsbHub);
        std::string id = n.instanceId;
        add(std::move(n));
        for (int port = 1; port <= h.ports; ++port) {
            UsbLocation at = h.location;
            at.path.push_back(port);
            if (int child = topology.hubIndex(at); child >= 0) {
                hub(child, id);
                continue;
            }
            // portAt gives 0 for a port with no bench device. The plain USB disk is found through
            // usbDiskAt instead.
            int device = topology.portAt(at);
            if (!device && topology.usbDiskAt(at))
                device = kUsbDisk;
            const DeviceView* v = device ? viewOf(device) : nullptr;
            // A connected USB device gets its full node. A plugged one whose port failed
            // enumeration gets the failure node. Any other port status, or a device that is not
            // plugged, adds nothing.
            if (v && v->connected && v->attachment == Attachment::Usb)
                usbDevice(*v, at, id);
            else if (v && v->plugged && v->usbStatus == UsbPortStatus::FailedEnumeration)
                failedDevice(*v, at, id);
        }
    }

    // The root node is pushed directly rather than through add, so it takes no PDO number.
    void build()
    {
        nodes.push_back(rootDeviceNode());
        DeviceNode pci = deviceNode("ACPI\\PNP0A08\\0", nodes.front().instanceId, setupclass::kSystem, "System");
        pci.description = "PCI Express Root Complex";
        pci.service = "pci";
        add(std::move(pci));
        std::string pciId = "ACPI\\PNP0A08\\0";
        for (int c = 0; c < topology.controllers; ++c) {
            DeviceNode hc = deviceNode(hostControllerInstance(c), pciId, setupclass::kUsb, "USB");
            hc.driverKey = driverKey(setupclass::kUsb, c);
            hc.description = "USB xHCI Compliant Host Controller";
            hc.hardwareIds = {"PCI\\VEN_BE0C&DEV_0131&SUBSYS_00000000&REV_01", "PCI\\VEN_BE0C&DEV_0131"};
            hc.compatibleIds = {"PCI\\CC_0C0330", "PCI\\CC_0C03"};
            hc.service = "USBXHCI";
            hc.manufacturer = "Generic USB xHCI Host Controller";
            addInterface(hc, interfaceclass::kUsbHostController);
            std::string id = hc.instanceId;
            add(std::move(hc));
            // hubIndex's result is used as an index without a check, so each controller's root
            // location must name a hub in the topology.
            hub(topology.hubIndex(UsbLocation{c, {}}), id);
        }
        DeviceNode sata = deviceNode(
            "PCI\\VEN_BE0C&DEV_0106&SUBSYS_00000000&REV_01\\3&" + std::string("1a2b3c4d") + "&0&B8", pciId,
            setupclass::kScsiAdapter, "SCSIAdapter");
        sata.description = "Standard SATA AHCI Controller";
        sata.service = "storahci";
        std::string sataId = sata.instanceId;
        add(std::move(sata));
        // The system disk goes under the SATA controller only when the views include it.
        if (const DeviceView* system = viewOf(kSystemDisk))
            storageUnits(*system, sataId);
        // One NVMe controller node is added per connected PCIe view, in listing order, and each
        // holds its own storage units.
        for (const DeviceView& v : views) {
            if (v.attachment != Attachment::Pcie || !v.connected)
                continue;
            DeviceNode f = deviceNode(pcieFunctionInstance(v), pciId, setupclass::kScsiAdapter, "SCSIAdapter");
            f.description = "Standard NVM Express Controller";
            f.service = "stornvme";
            f.hardwareIds = {f.instanceId.substr(0, f.instanceId.rfind('\\'))};
            f.compatibleIds = {"PCI\\CC_010802", "PCI\\CC_0108"};
            f.removalPolicy = 3;
            std::string id = f.instanceId;
            add(std::move(f));
            storageUnits(v, id);
        }
    }
};

}  // namespace

BenchDeviceSetup::BenchDeviceSetup(std::shared_ptr<BenchDevices> devices, Topology topology)
    : devices_(std::move(devices)), topology_(std::move(topology))
{
}

// Returns a copy of the cached tree. The views are fetched before treeMutex_ is taken, so the
// device list's own lock is never requested while this one is held.
std::vector<DeviceNode> BenchDeviceSetup::devices()
{
    std::vector<DeviceView> views = devices_->views();
    std::lock_guard<std::mutex> guard(treeMutex_);
    // Views always include the system disk, so an empty cache means no tree has been built yet.
    if (views != treeViews_ || treeViews_.empty()) {
        TreeBuilder builder{topology_, views, {}, 1};
        builder.build();
        tree_ = std::move(builder.nodes);
        treeViews_ = std::move(views);
    }
    return tree_;
}

// A handle opens only on a connected device that lists the path among its interfaces, compared
// with sameDeviceName. The interface class decides what the handle answers for.
std::unique_ptr<StorageHandle> BenchDeviceSetup::openOnDevice(const DeviceView& v, const std::string& devicePath)
{
    if (!v.connected)
        return nullptr;
    for (const DeviceInterface& i : interfacesOf(topology_, v))
        if (sameDeviceName(i.devicePath, devicePath)) {
            int kind = i.interfaceClass == interfaceclass::kDisk    ? InterfaceHandle::kDisk
                     : i.interfaceClass == interfaceclass::kCdRom ? InterfaceHandle::kCdRom
                                                                  : InterfaceHandle::kOther;
            return std::make_unique<InterfaceHandle>(devices_, v.device, v.generation, kind);
        }
    return nullptr;
}

std::unique_ptr<StorageHandle> BenchDeviceSetup::openInterface(const std::string& devicePath)
{
    // 0 stands for no remembered device for this path.
    int known = 0;
    {
        std::lock_guard<std::mutex> guard(foundMutex_);
        if (auto it = foundOn_.find(devicePath); it != foundOn_.end())
            known = it->second;
    }
    // The remembered device is tried first. If it has gone or no longer offers the path, the full
    // scan below finds the device and records it again.
    if (known != 0)
        if (std::optional<DeviceView> v = devices_->view(known))
            if (auto handle = openOnDevice(*v, devicePath))
                return handle;
    // The first device in the listing that offers the path.
    for (const DeviceView& v : devices_->views())
        if (auto handle = openOnDevice(v, devicePath)) {
            // foundMutex_ is taken only for the write, not while the views are being listed.
            std::lock_guard<std::mutex> guard(foundMutex_);
            foundOn_[devicePath] = v.device;
            return handle;
        }
    // Hubs and host controllers open too; they are no storage.
    for (const DeviceNode& n : devices())
        for (const DeviceInterface& i : n.interfaces)
            if (sameDeviceName(i.devicePath, devicePath))
                return std::make_unique<InterfaceHandle>(devices_, -1, 0, InterfaceHandle::kOther);
    // No device and no tree interface offers the path.
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

}  // namespace krv::bench
