#pragma once
// A fake machine for the host backend's tests: a folder holding sys/, dev/,
// proc/ and run/ shaped like the real ones (device folders under
// sys/devices, the relative links of sys/bus/usb/devices, sys/block,
// sys/class/block and sys/dev/block, binary "descriptors" files, a
// mountinfo), with regular files where the device nodes would be.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/HostRoots.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {

struct FakeUsb {
    uint16_t vendor = 0x2c4b;
    uint16_t product = 0x8574;
    std::string serial = "KRV000000000001";  // empty: no serial string
    std::string speed = "5000";
    std::string driver = "usb-storage";      // the interface's driver
    int hubPorts = 0;                        // a hub when not 0
    uint16_t bcdDevice = 0x2306;
};

struct FakeDisk {
    std::string name = "sdb";
    unsigned major = 8;
    unsigned minor = 16;
    uint64_t diskseq = 1;
    std::string vendor = "KRV";
    std::string model = "Bridge Drive";
    std::string revision = "2306";
    std::string sg = "sg1";          // empty: no sg node
    int scsiType = 0;
    uint64_t sectors = 2048;
    bool removable = false;
    std::string serial;               // the disk's own (non-USB disks)
    uint16_t chip = 0x8574;           // in INQUIRY bytes 37, 36; 0: 36 bytes of INQUIRY data, no chip
};

inline FakeDisk fakeDisk(std::string name, unsigned major, unsigned minor, uint64_t diskseq, std::string sg = {},
                         int scsiType = 0)
{
    FakeDisk d;
    d.name = std::move(name);
    d.major = major;
    d.minor = minor;
    d.diskseq = diskseq;
    d.sg = std::move(sg);
    d.scsiType = scsiType;
    return d;
}

inline FakeUsb fakeUsb(std::string serial, std::string speed = "5000", std::string driver = "usb-storage",
                       int hubPorts = 0)
{
    FakeUsb u;
    u.serial = std::move(serial);
    u.speed = std::move(speed);
    u.driver = std::move(driver);
    u.hubPorts = hubPorts;
    return u;
}

class FakeMachine {
public:
    FakeMachine();
    host::HostRoots roots() const { return host::HostRoots::under(dir_.path()); }
    std::string path(const std::string& relative) const { return dir_.path() + "/" + relative; }

    void file(const std::string& relative, const std::string& text);
    void binary(const std::string& relative, const std::vector<uint8_t>& bytes);
    // A relative symbolic link at `relative` to `target` (both under the root).
    void link(const std::string& relative, const std::string& target);
    void remove(const std::string& relative);

    // A PCI function (by default a USB host controller) at "0000:00:<slot>.0"; returns its folder.
    std::string pciFunction(const std::string& address, uint16_t vendor = 0x1b36, uint16_t device = 0x000d,
                           uint32_t classCode = 0x0c0330);
    // Root hub "usb<bus>" of the controller; speed "480" or "5000".
    std::string rootHub(const std::string& address, int bus, const std::string& speed, int ports);
    // A device on `port` of the hub or device named `parent` ("usb2", "2-1");
    // returns its name ("2-1", "2-1.3").
    std::string usbDevice(const std::string& parent, int port, const FakeUsb& usb = {});
    // A SCSI disk (or CD-ROM) behind the USB device `usb`; returns its block folder.
    std::string usbDisk(const std::string& usb, const FakeDisk& disk, int scsiHost = 0);
    // A disk under a PCI function (an NVMe or virtio disk): `function` is a
    // folder like "devices/pci0000:00/0000:00:03.0/nvme/nvme0".
    std::string pciDisk(const std::string& function, const FakeDisk& disk);
    void partition(const FakeDisk& disk, int number, unsigned minor, uint64_t start, uint64_t sectors);
    // A virtual block device (dm-0, md0, loop0) built on `slaves` (block names).
    std::string virtualBlock(const std::string& name, unsigned major, unsigned minor,
                             const std::vector<std::string>& slaves = {}, const std::string& backingFile = {});
    // A mount in this process's table; its mount ID.
    unsigned long mount(unsigned major, unsigned minor, const std::string& point, const std::string& source,
                        const std::string& type = "ext4");
    void swap(const std::string& file, const std::string& type = "partition");

    // Where a block device's folder is (relative), by name.
    std::string blockFolder(const std::string& name) const;

private:
    std::string usbFolder(const std::string& name) const;
    void blockLinks(const std::string& folder, const std::string& name, unsigned major, unsigned minor);

    TempDir dir_;
    std::string mountinfo_;
    std::string swaps_ = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    int nextMount_ = 20;
    int nextDevnum_ = 2;
};

}  // namespace krv::test
