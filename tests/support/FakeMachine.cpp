/*
 * Builds a Linux-shaped sys, dev and proc tree inside a temporary folder, so host-backend tests
 * can read it as if it were the real machine. file, binary and link are the write primitives, and
 * each one creates missing parent folders. The device builders write attribute files under
 * sys/devices and register relative links in sys/bus/usb/devices, sys/block, sys/class/block and
 * sys/dev/block. Later builders find earlier devices only by resolving those links, so a parent
 * (root hub, hub, disk) must be built before its children. mount and swap keep the whole text of
 * mountinfo and swaps in members and rewrite the file on each call.
 */
#include "tests/support/FakeMachine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/UsbTree.h"

namespace fs = std::filesystem;

namespace krv::test {

namespace {

// Gives lowercase hex, zero-padded to width: hex(0x1b36, 4) gives "1b36" and hex(0x0c0330, 6)
// gives "0c0330"; wider values are not cut.
std::string hex(unsigned value, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", width, value);
    return text;
}

// These are the bytes of the binary descriptors file: the serialized device descriptor followed by
// a fixed nine-byte block. String indices 1 and 2 are always set; index 3 is set only when serial
// is true, and is 0 otherwise.
std::vector<uint8_t> descriptors(uint8_t deviceClass, uint16_t vendor, uint16_t product, uint16_t bcdDevice,
                                 uint16_t bcdUsb, bool serial)
{
    UsbDeviceDescriptor d;
    d.bcdUSB = bcdUsb;
    d.bDeviceClass = deviceClass;
    // With the bcdUSB values the callers pass, 0x300 and 0x320 get 9, and 0x200 and 0x210 get 64.
    d.bMaxPacketSize0 = bcdUsb >= 0x300 ? 9 : 64;
    d.idVendor = vendor;
    d.idProduct = product;
    d.bcdDevice = bcdDevice;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = serial ? 3 : 0;
    d.bNumConfigurations = 1;
    auto bytes = d.bytes();
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    std::vector<uint8_t> config = {9, 2, 32, 0, 1, 1, 0, 0xC0, 0};
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

}  // namespace

FakeMachine::FakeMachine()
{
    // These are made up front, so a scan of an empty machine finds the folders present but empty
    // rather than missing.
    for (const char* folder : {"sys/block", "sys/class/block", "sys/dev/block", "sys/bus/usb/devices", "dev", "proc/self",
                               "run", "sys/devices/virtual/block", "sys/bus/usb/drivers/hub",
                               "sys/bus/usb/drivers/usb-storage", "sys/bus/usb/drivers/uas"})
        fs::create_directories(path(folder));
    // mountinfo starts empty and swaps holds only the header line, until mount or swap append to
    // them.
    file("proc/self/mountinfo", "");
    file("proc/swaps", swaps_);
}

void FakeMachine::file(const std::string& relative, const std::string& text)
{
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << text;
}

void FakeMachine::binary(const std::string& relative, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void FakeMachine::link(const std::string& relative, const std::string& target)
{
    fs::path at(path(relative));
    fs::create_directories(at.parent_path());
    // create_symlink fails when the entry already exists, so the old entry is removed first; this
    // lets a test re-point a link.
    fs::remove(at);
    // The target is stored relative to the link's folder, so a link from sys/block/sdb to
    // sys/devices/x becomes "../devices/x" and resolves inside the temporary root.
    fs::create_symlink(fs::relative(path(target), at.parent_path()), at);
}

void FakeMachine::remove(const std::string& relative) { fs::remove_all(path(relative)); }

std::string FakeMachine::pciFunction(const std::string& address, uint16_t vendor, uint16_t device, uint32_t classCode)
{
    std::string folder = "sys/devices/pci0000:00/" + address;
    file(folder + "/vendor", "0x" + hex(vendor, 4) + "\n");
    file(folder + "/device", "0x" + hex(device, 4) + "\n");
    file(folder + "/subsystem_vendor", "0x1af4\n");
    file(folder + "/subsystem_device", "0x1100\n");
    file(folder + "/revision", "0x01\n");
    file(folder + "/class", "0x" + hex(classCode, 6) + "\n");
    link("sys/bus/pci/devices/" + address, folder);
    return folder;
}

std::string FakeMachine::usbFolder(const std::string& name) const
{
    std::error_code ec;
    fs::path resolved = fs::canonical(path("sys/bus/usb/devices/" + name), ec);
    // Returns empty when the link under sys/bus/usb/devices is missing or dangling. Otherwise it
    // returns the resolved folder relative to the root, e.g.
    // "sys/devices/pci0000:00/<address>/usb2".
    return ec ? std::string() : fs::relative(resolved, dir_.path()).string();
}

std::string FakeMachine::rootHub(const std::string& address, int bus, const std::string& speed, int ports)
{
    std::string name = "usb" + std::to_string(bus);
    std::string folder = "sys/devices/pci0000:00/" + address + "/" + name;
    // Any speed but "480" counts as SuperSpeed here, which picks product 3 and bcdUSB 0x300
    // instead of 2 and 0x200.
    const bool super = speed != "480";
    file(folder + "/busnum", std::to_string(bus) + "\n");
    file(folder + "/devnum", "1\n");
    file(folder + "/speed", speed + "\n");
    file(folder + "/maxchild", std::to_string(ports) + "\n");
    file(folder + "/bConfigurationValue", "1\n");
    file(folder + "/bmAttributes", "e0\n");
    file(folder + "/product", super ? "xHCI Host Controller\n" : "xHCI Host Controller\n");
    binary(folder + "/descriptors", descriptors(9, 0x1d6b, super ? 3 : 2, 0x0606, super ? 0x300 : 0x200, true));
    // This is the hub's own interface, e.g. "2-0:1.0" for bus 2, bound to the hub driver through
    // its driver link.
    std::string iface = folder + "/" + std::to_string(bus) + "-0:1.0";
    fs::create_directories(path(iface + "/ep_81"));
    link(iface + "/driver", "sys/bus/usb/drivers/hub");
    link("sys/bus/usb/devices/" + name, folder);
    return folder;
}

std::string FakeMachine::usbDevice(const std::string& parent, int port, const FakeUsb& usb)
{
    // Names follow the kernel's USB port path: parent "usb2" with port 1 gives "2-1", and parent
    // "2-1" with port 3 gives "2-1.3".
    std::string name = parent.rfind("usb", 0) == 0 ? parent.substr(3) + "-" + std::to_string(port)
                                                   : parent + "." + std::to_string(port);
    // The parent must already be registered under sys/bus/usb/devices, so that its folder resolves
    // and the child nests inside it.
    std::string folder = usbFolder(parent) + "/" + name;
    // The bus is the text before the first '-', so "2-1.3" gives "2".
    const std::string bus = name.substr(0, name.find('-'));
    const bool hub = usb.hubPorts > 0;
    // Only "480", "12" and "1.5" count as below SuperSpeed, which picks bcdUSB 0x210 instead of
    // 0x320.
    const bool super = usb.speed != "480" && usb.speed != "12" && usb.speed != "1.5";
    file(folder + "/busnum", bus + "\n");
    // Device numbers count up from 2 across the whole machine, because root hubs always hold 1.
    file(folder + "/devnum", std::to_string(nextDevnum_++) + "\n");
    file(folder + "/speed", usb.speed + "\n");
    file(folder + "/maxchild", std::to_string(usb.hubPorts) + "\n");
    file(folder + "/bConfigurationValue", "1\n");
    file(folder + "/bmAttributes", hub ? "e0\n" : "80\n");
    file(folder + "/idVendor", hex(usb.vendor, 4) + "\n");
    file(folder + "/idProduct", hex(usb.product, 4) + "\n");
    file(folder + "/manufacturer", "KRV\n");
    file(folder + "/product", hub ? "USB Hub\n" : "Bridge\n");
    if (!usb.serial.empty())
        file(folder + "/serial", usb.serial + "\n");
    // A hub gets device class 9 and any other device gets 0. The serial string index is set only
    // when a serial is given, matching whether the serial file exists.
    binary(folder + "/descriptors", descriptors(hub ? 9 : 0, usb.vendor, usb.product, usb.bcdDevice,
                                                super ? 0x320 : 0x210, !usb.serial.empty()));
    // A hub gets only the endpoint folder ep_81; any other device also gets ep_02.
    std::string iface = folder + "/" + name + ":1.0";
    fs::create_directories(path(iface + "/ep_81"));
    if (!hub)
        fs::create_directories(path(iface + "/ep_02"));
    link(iface + "/driver", "sys/bus/usb/drivers/" + (hub ? std::string("hub") : usb.driver));
    link("sys/bus/usb/devices/" + name, folder);
    // The interface is registered beside the device, e.g. "2-1:1.0", so both names resolve.
    link("sys/bus/usb/devices/" + name + ":1.0", iface);
    return name;
}

// Registers a block device by name and by "major:minor", and leaves an empty regular file in dev
// as its node. Callers add the sys/block link themselves, and partitions get none.
void FakeMachine::blockLinks(const std::string& folder, const std::string& name, unsigned major, unsigned minor)
{
    file(folder + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    file(folder + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" +
                                 name + "\n");
    link("sys/class/block/" + name, folder);
    link("sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), folder);
    file("dev/" + name, "");
}

std::string FakeMachine::usbDisk(const std::string& usb, const FakeDisk& disk, int scsiHost)
{
    const std::string h = std::to_string(scsiHost);
    // For usb "2-1" and scsiHost 0, this is "<usb folder>/2-1:1.0/host0/target0:0:0/0:0:0:0".
    std::string lun = usbFolder(usb) + "/" + usb + ":1.0/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
    // Vendor is space-padded to 8 characters and model to 16, so "KRV" gains five spaces. Longer
    // strings are kept whole with no padding.
    file(lun + "/vendor", disk.vendor + std::string(8 - std::min<size_t>(8, disk.vendor.size()), ' ') + "\n");
    file(lun + "/model", disk.model + std::string(16 - std::min<size_t>(16, disk.model.size()), ' ') + "\n");
    file(lun + "/rev", disk.revision + "\n");
    file(lun + "/type", std::to_string(disk.scsiType) + "\n");
    // The data is 36 bytes with the peripheral type in byte 0. A nonzero chip adds two bytes, low
    // byte first, so 0x8574 gives 0x74 then 0x85.
    std::vector<uint8_t> inquiry(disk.chip ? 38 : 36, 0);
    inquiry[0] = static_cast<uint8_t>(disk.scsiType);
    if (disk.chip) {
        inquiry[36] = static_cast<uint8_t>(disk.chip);
        inquiry[37] = static_cast<uint8_t>(disk.chip >> 8);
    }
    binary(lun + "/inquiry", inquiry);
    // The sg folder, its dev node, the class link and the device link back to the LUN are made
    // only when sg is named.
    if (!disk.sg.empty()) {
        fs::create_directories(path(lun + "/scsi_generic/" + disk.sg));
        file("dev/" + disk.sg, "");
        link("sys/class/scsi_generic/" + disk.sg, lun + "/scsi_generic/" + disk.sg);
        link(lun + "/scsi_generic/" + disk.sg + "/device", lun);
    }
    std::string folder = lun + "/block/" + disk.name;
    file(folder + "/diskseq", std::to_string(disk.diskseq) + "\n");
    file(folder + "/size", std::to_string(disk.sectors) + "\n");
    file(folder + "/removable", disk.removable ? "1\n" : "0\n");
    file(folder + "/queue/logical_block_size", "512\n");
    link(folder + "/device", lun);
    link("sys/block/" + disk.name, folder);
    blockLinks(folder, disk.name, disk.major, disk.minor);
    return folder;
}

std::string FakeMachine::pciDisk(const std::string& function, const FakeDisk& disk)
{
    // function is relative to sys, so the disk folder sits directly inside the function's folder,
    // with no SCSI layer, sg node or INQUIRY file, and is never removable.
    std::string device = "sys/" + function;
    file(device + "/model", disk.model + "\n");
    file(device + "/firmware_rev", disk.revision + "\n");
    if (!disk.serial.empty())
        file(device + "/serial", disk.serial + "\n");
    std::string folder = device + "/" + disk.name;
    file(folder + "/diskseq", std::to_string(disk.diskseq) + "\n");
    file(folder + "/size", std::to_string(disk.sectors) + "\n");
    file(folder + "/removable", "0\n");
    link(folder + "/device", device);
    link("sys/block/" + disk.name, folder);
    blockLinks(folder, disk.name, disk.major, disk.minor);
    return folder;
}

std::string FakeMachine::blockFolder(const std::string& name) const
{
    std::error_code ec;
    fs::path resolved = fs::canonical(path("sys/class/block/" + name), ec);
    return ec ? std::string() : fs::relative(resolved, dir_.path()).string();
}

void FakeMachine::partition(const FakeDisk& disk, int number, unsigned minor, uint64_t start, uint64_t sectors)
{
    // A "p" separates the number when the disk name ends in a digit: "sdb" with 1 gives "sdb1",
    // and "nvme0n1" with 1 gives "nvme0n1p1".
    std::string name = disk.name + (std::isdigit(static_cast<unsigned char>(disk.name.back())) ? "p" : "") +
                       std::to_string(number);
    // The disk must already resolve through sys/class/block. The partition nests inside the disk's
    // folder and takes the disk's major with its own minor.
    std::string folder = blockFolder(disk.name) + "/" + name;
    file(folder + "/partition", std::to_string(number) + "\n");
    file(folder + "/start", std::to_string(start) + "\n");
    file(folder + "/size", std::to_string(sectors) + "\n");
    blockLinks(folder, name, disk.major, minor);
}

std::string FakeMachine::virtualBlock(const std::string& name, unsigned major, unsigned minor,
                                      const std::vector<std::string>& slaves, const std::string& backingFile)
{
    std::string folder = "sys/devices/virtual/block/" + name;
    fs::create_directories(path(folder + "/slaves"));
    // Each slave must already resolve through sys/class/block, and its link points at the slave's
    // folder.
    for (const std::string& slave : slaves)
        link(folder + "/slaves/" + slave, blockFolder(slave));
    if (!backingFile.empty())
        file(folder + "/loop/backing_file", backingFile + "\n");
    file(folder + "/size", "2048\n");
    link("sys/block/" + name, folder);
    blockLinks(folder, name, major, minor);
    return folder;
}

unsigned long FakeMachine::mount(unsigned major, unsigned minor, const std::string& point, const std::string& source,
                                 const std::string& type)
{
    const unsigned long id = static_cast<unsigned long>(nextMount_);
    // Each call appends one line. For example, major 8, minor 17, "/mnt" and "/dev/sdb1" give "20
    // 1 8:17 / /mnt rw,relatime shared:1 - ext4 /dev/sdb1 rw". Mount IDs start at 20 and rise by
    // one, and the parent ID is always 1.
    mountinfo_ += std::to_string(nextMount_) + " 1 " + std::to_string(major) + ":" + std::to_string(minor) + " / " +
                  point + " rw,relatime shared:1 - " + type + " " + source + " rw\n";
    ++nextMount_;
    file("proc/self/mountinfo", mountinfo_);
    return id;
}

void FakeMachine::swap(const std::string& swapFile, const std::string& type)
{
    // Entries are tab-separated beneath the header kept in swaps_. Size, used and priority are the
    // same for every entry, and the whole file is rewritten each time.
    swaps_ += swapFile + "\t\t\t\t" + type + "\t1048572\t\t0\t\t-2\n";
    file("proc/swaps", swaps_);
}

}  // namespace krv::test
