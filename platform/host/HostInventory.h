#pragma once
// One snapshot of what the machine shows in sysfs: the USB host controllers
// (PCI functions) with their root hubs, every USB device and hub, and every
// block disk and CD-ROM with its node, its sg node, its partitions, the USB
// device it sits behind and whether the machine runs from it. Reading it
// costs a few hundred small file reads; nothing in it is opened for writing.
//
// The numbers the window system would give (PhysicalDriveN, CdRomN) are
// not part of a snapshot's reading: HostMachine fills them from its
// process-long numbering (physicalDrive, cdromNumber below).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UsbTree.h"
#include "platform/host/HostRoots.h"

namespace krv::host {

struct PciFunction {
    std::string address;   // "0000:00:14.0"
    std::string sysPath;   // resolved /sys/devices/... folder
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint16_t subsystemVendor = 0;
    uint16_t subsystemDevice = 0;
    uint8_t revision = 0;
    uint32_t classCode = 0;  // 0x0c0330 for xHCI
};

struct UsbDeviceEntry {
    std::string name;      // "usb2" for a root hub, "2-1.3" for a device
    std::string sysPath;
    int busnum = 0;
    int devnum = 0;
    std::vector<int> ports;  // the kernel's port numbers from the root hub; empty for a root hub
    int controller = -1;     // index in HostInventory::controllers; -1 not under a PCI controller
    double speedMbps = 0;    // 1.5, 12, 480, 5000, 10000, 20000
    UsbDeviceDescriptor descriptor;
    std::vector<uint8_t> descriptors;  // device descriptor, then the active configuration's
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    int maxchild = 0;        // ports of a hub
    uint8_t configurationValue = 0;
    uint8_t configurationAttributes = 0;  // bmAttributes of the active configuration
    uint32_t openPipes = 0;               // endpoints of the active interfaces, endpoint 0 not counted
    std::vector<std::string> interfaceDrivers;  // "usb-storage", "uas", "hub" ...
    // Another device on the bus held its VID, PID and serial when it
    // arrived: the window system names it by its place (HostSerialNames).
    bool serialTaken = false;

    bool isRootHub() const { return ports.empty(); }
    bool isHub() const { return descriptor.bDeviceClass == 9 || maxchild > 0; }
};

struct UsbControllerEntry {
    PciFunction pci;
    // Its root hubs (indexes in usbDevices), the slower bus first: one for
    // a USB 2 controller, two (USB 2, USB 3 bus) for an xHCI.
    std::vector<int> rootHubs;
    // The window system shows one root hub per controller whose ports are
    // the USB 2 bus's ports 1..n2 followed by the USB 3 bus's n2+1..n2+n3:
    // portOffset[k] is what root hub k's port numbers are shifted by.
    std::vector<int> portOffset;
    int portCount = 0;  // all root-hub ports together
    bool superSpeed = false;  // has a USB 3 bus
};

struct PartitionEntry {
    std::string name;      // "sdb1"
    std::string devNode;   // "<dev>/sdb1"
    int number = 0;
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t startSector = 0;  // 512-byte units
    uint64_t sectors = 0;
};

struct DiskEntry {
    std::string name;      // "sdb", "sr0", "nvme0n1"
    std::string sysPath;   // resolved block folder
    std::string devNode;   // "<dev>/sdb"
    std::string sgNode;    // "<dev>/sg1"; empty when the sg driver has none
    unsigned major = 0;
    unsigned minor = 0;
    std::optional<uint64_t> diskseq;
    bool cdrom = false;
    bool isVirtual = false;   // loop, dm, md, zram ...: never numbered
    bool system = false;      // holds /, /boot, /usr, /var, /home or a swap
    int usbDevice = -1;       // index in usbDevices of the device it sits behind
    int scsiType = -1;        // peripheral type: 0 disk, 5 CD-ROM; -1 not SCSI
    std::string vendor;       // INQUIRY texts, trailing blanks trimmed
    std::string model;
    std::string revision;
    std::string serial;       // the disk's own serial where the kernel shows one (NVMe, ATA)
    bool removable = false;
    uint64_t sectors = 0;     // 512-byte units
    uint32_t logicalBlockSize = 512;
    std::vector<PartitionEntry> partitions;
    // The PCI function a disk off USB hangs under (its storage controller).
    std::optional<PciFunction> pciFunction;

    int physicalDrive = -1;   // PhysicalDriveN; -1 none
    int cdromNumber = -1;     // CdRomN; -1 none

    bool onUsb() const { return usbDevice >= 0; }
};

struct HostInventory {
    std::vector<UsbControllerEntry> controllers;   // in PCI address order
    std::vector<UsbDeviceEntry> usbDevices;        // sorted by name
    std::vector<DiskEntry> disks;                  // sorted by name
    // What could not be traced to a block device among what the machine
    // runs from (for the log: such a mount protects nothing).
    std::vector<std::string> untracedSystemMounts;

    static HostInventory read(const HostRoots& roots);

    const DiskEntry* physicalDrive(int number) const;
    const DiskEntry* cdrom(int number) const;
    const DiskEntry* disk(const std::string& name) const;
    const UsbDeviceEntry* usbDevice(const std::string& name) const;
    int usbIndex(const std::string& name) const;
    // The USB device on `port` (kernel numbering) of hub `hub`; -1 none.
    int usbChild(int hub, int port) const;
    // The window system's port number of a device on a root hub (its
    // kernel port shifted by the controller's offset for its bus).
    int windowsRootPort(const UsbDeviceEntry& device) const;
};

// A PCI function's folder read (none when it is no PCI function or is gone).
std::optional<PciFunction> readPciFunction(const std::string& folder);

}  // namespace krv::host
