// The bench's disks as the device-setup service and the storage queries show
// them: which node a disk hangs from, its bus, its texts and number, the
// serial inside its names; the system disk and a USB disk without a bridge
// beside the bridges' drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/bench/BenchLayout.h"
#include "tests/platform/BenchBridgeSupport.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/SharedSerialChips.h"

namespace krv::test {
namespace {

// Three bridge ports plus a USB disk with no bridge. Together with the system disk these are the
// five disks the first test expects.
bench::BenchSettings mixed()
{
    bench::BenchSettings s;
    s.ports.resize(3);
    s.ports[1].link = "USB4";  // the NVMe drive on a PCIe tunnel
    s.ports[2].cdrom = true;
    s.usbDisk = bench::UsbDiskSettings{};
    return s;
}

// Returns null when no node has the id. The pointer points into nodes and stays valid only while
// that vector lives unchanged.
const DeviceNode* byInstance(const std::vector<DeviceNode>& nodes, const std::string& id)
{
    for (const auto& n : nodes)
        if (n.instanceId == id)
            return &n;
    return nullptr;
}

// One disk interface as enumeration and its opened handle report it. node points into the caller's
// node list, which must outlive it.
struct Disk {
    const DeviceNode* node = nullptr;
    std::string path;
    StorageDeviceNumber number;
    StorageDeviceDescriptor descriptor;
};

// Every disk interface, opened and asked as the disk matching does.
std::vector<Disk> disks(const std::vector<DeviceNode>& nodes)
{
    std::vector<Disk> list;
    for (const auto& n : nodes)
        for (const auto& i : n.interfaces)
            if (i.interfaceClass == interfaceclass::kDisk) {
                Disk d;
                d.node = &n;
                d.path = i.devicePath;
                auto h = Platform::current().deviceSetup().openInterface(i.devicePath);
                // A failed open or query records a test failure but still adds the disk, with its
                // number and descriptor left at their defaults.
                EXPECT_TRUE(h && h->deviceNumber(d.number) && h->deviceDescriptor(d.descriptor)) << i.devicePath;
                list.push_back(d);
            }
    // Sorting by device number means that, when numbers run 0, 1, 2 … without gaps, a disk's index
    // is its number. The tests index the list by physicalDrive on that basis.
    std::sort(list.begin(), list.end(), [](const Disk& a, const Disk& b) {
        return a.number.deviceNumber < b.number.deviceNumber;
    });
    return list;
}

// The serial the system finds in a disk interface's path: between the second
// and the last '#', without its last two characters, upper case.
std::string pathSerial(const std::string& path)
{
    size_t first = path.find('#'), second = path.find('#', first + 1), last = path.rfind('#');
    std::string text = path.substr(second + 1, last - second - 1);
    text = text.substr(0, text.size() - 2);
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(BenchDiskSetup, EveryDiskWithItsBusParentAndTexts)
{
    BenchFixture bench(mixed());
    std::vector<DeviceNode> nodes = Platform::current().deviceSetup().devices();
    ASSERT_FALSE(nodes.empty());
    // The device tree is listed from its root node down.
    EXPECT_EQ(nodes.front().instanceId, "HTREE\\ROOT\\0");
    std::vector<Disk> list = disks(nodes);
    ASSERT_EQ(list.size(), 5u) << "system disk, three bridges, the USB disk";

    // Disk 0 is the system disk: SATA, with an ATA vendor field padded to eight characters, under
    // an AHCI controller node.
    const Disk& system = list[0];
    EXPECT_EQ(system.number.deviceNumber, 0u);
    EXPECT_EQ(system.descriptor.busType, bustype::kSata);
    EXPECT_EQ(system.descriptor.vendorId, "ATA     ");
    EXPECT_EQ(byInstance(nodes, system.node->parentInstanceId)->description, "Standard SATA AHCI Controller");

    for (int port : {1, 3}) {
        const Disk& d = list[static_cast<size_t>(bench.physicalDrive(port))];
        SCOPED_TRACE("port " + std::to_string(port));
        // "KRVBENCH" padded with zeros to 20 characters, ending in the port digit; for example,
        // port 3 gives KRVBENCH000000000003.
        std::string serial = "KRVBENCH00000000000" + std::to_string(port);
        EXPECT_EQ(d.descriptor.busType, bustype::kUsb);
        EXPECT_EQ(d.descriptor.serialNumber, serial);
        EXPECT_EQ(d.descriptor.vendorId, "KRV     ");
        EXPECT_EQ(d.descriptor.productId, "Bench Drive     ");
        EXPECT_EQ(d.number.deviceType, devicetype::kDisk);
        EXPECT_EQ(d.node->classGuid, setupclass::kDiskDrive);
        // Only the first 38 characters are checked: a braced class GUID string.
        EXPECT_EQ(d.node->driverKey.substr(0, 38), "{4d36e967-e325-11ce-bfc1-08002be10318}");
        // The disk node's instance id ends in the serial plus "&0", the same suffix pathSerial
        // cuts from the interface path.
        EXPECT_EQ(d.node->instanceId.substr(d.node->instanceId.rfind('\\') + 1), serial + "&0");
        EXPECT_EQ(pathSerial(d.path), serial);
        const DeviceNode* usb = byInstance(nodes, d.node->parentInstanceId);
        ASSERT_TRUE(usb);
        // The parent is the bridge's USB device, named by its vendor and product IDs and the same
        // serial, and served by USBSTOR.
        EXPECT_EQ(usb->instanceId, "USB\\VID_2C4B&PID_8574\\" + serial);
        EXPECT_EQ(usb->classGuid, setupclass::kUsb);
        EXPECT_EQ(usb->service, "USBSTOR");
    }

    // Port 2's USB4 link puts its drive on NVMe, with its own serial and a PCI parent instead of a
    // USB one.
    const Disk& nvme = list[static_cast<size_t>(bench.physicalDrive(2))];
    EXPECT_EQ(nvme.descriptor.busType, bustype::kNvme);
    EXPECT_EQ(nvme.descriptor.serialNumber, "KRVNVME0000000000002");
    EXPECT_NE(byInstance(nodes, nvme.node->parentInstanceId)->instanceId.find("PCI\\VEN_2C4B&DEV_8574"), std::string::npos);

    // The bridgeless USB disk has the highest number, so it sorts last.
    const Disk& flash = list.back();
    EXPECT_EQ(flash.descriptor.busType, bustype::kUsb);
    EXPECT_TRUE(flash.descriptor.removableMedia);
    EXPECT_EQ(flash.descriptor.serialNumber, "BM20240601A0C3F9");
    // Its drive number opens it for raw commands the same way a bridge's drive opens.
    auto d = openDrive(static_cast<int>(flash.number.deviceNumber));
    ASSERT_TRUE(d);
    Answer a = inquiry(*d);
    ASSERT_TRUE(a.good());
    EXPECT_EQ(chipText(a), "0000") << "no bridge behind it";

    // The CD-ROM unit of port 3 beside its disk, under the same USB device.
    bool cdrom = false;
    for (const auto& n : nodes)
        for (const auto& i : n.interfaces)
            if (i.interfaceClass == interfaceclass::kCdRom) {
                auto h = Platform::current().deviceSetup().openInterface(i.devicePath);
                StorageDeviceNumber number;
                ASSERT_TRUE(h && h->deviceNumber(number));
                EXPECT_EQ(number.deviceType, devicetype::kCdRom);
                EXPECT_EQ(static_cast<int>(number.deviceNumber), bench.cdrom(3));
                // list[3] is port 3's disk in this layout, since the system disk is 0 and ports 1
                // to 3 follow. The CD-ROM unit shares that disk's USB parent.
                EXPECT_EQ(n.parentInstanceId, list[3].node->parentInstanceId);
                cdrom = true;
            }
    EXPECT_TRUE(cdrom);
}

TEST(BenchDiskSetup, HandlesAnswerForTheDeviceTheyOpenedOnly)
{
    bench::BenchSettings s;
    s.ports.resize(1);
    BenchFixture bench(s);
    std::vector<DeviceNode> nodes = Platform::current().deviceSetup().devices();
    std::string usbPath, diskPath;
    for (const auto& n : nodes)
        for (const auto& i : n.interfaces) {
            // The last USB device interface and the last USBSTOR disk interface seen are kept;
            // with one port, each belongs to that port.
            if (i.interfaceClass == interfaceclass::kUsbDevice)
                usbPath = i.devicePath;
            if (i.interfaceClass == interfaceclass::kDisk && n.enumeratorName == "USBSTOR")
                diskPath = i.devicePath;
        }
    auto usb = Platform::current().deviceSetup().openInterface(usbPath);
    ASSERT_TRUE(usb) << "a USB device interface opens";
    StorageDeviceNumber number;
    setLastError(0);
    // lastError is cleared first, so the invalid-function code can only come from this query.
    EXPECT_FALSE(usb->deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kInvalidFunction) << "but it is no storage";
    std::string upper = diskPath;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto disk = Platform::current().deviceSetup().openInterface(upper);
    ASSERT_TRUE(disk) << "paths are compared ignoring case";
    // Opening by drive number is a second route to the same disk, checked against its number.
    auto drive = openDrive(1);
    ASSERT_TRUE(drive && drive->deviceNumber(number));
    EXPECT_EQ(number.deviceNumber, 1u);

    ASSERT_TRUE(bench.unplug(1));
    // After the unplug, handles of both kinds fail with device-not-connected, and the path itself
    // no longer opens.
    EXPECT_FALSE(disk->deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_FALSE(drive->deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_FALSE(Platform::current().deviceSetup().openInterface(diskPath));
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
    ASSERT_TRUE(bench.plug(1));
    EXPECT_FALSE(disk->deviceNumber(number)) << "the old handle does not follow the device back";
}

TEST(BenchDiskSetup, TheHostsDriverAndTheBridgeShapeTheSerialsOfADisk)
{
    // Each byte becomes two upper-case hex digits; for example, a byte 0x4B becomes "4B".
    auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", c);
            out += two;
        }
        return out;
    };
    struct Case {
        const char* what;
        void (*set)(bench::PortSettings&);
        // set adjusts port i + 1 away from the defaults. A nullopt storageSerial means the
        // descriptor carries no serial at all. bus is compared raw with the descriptor's bus type.
        std::string instanceSerial;   // after the last backslash; empty: named by its place
        std::optional<std::string> storageSerial;
        uint32_t bus;
    } cases[] = {
        {"as it comes", [](bench::PortSettings&) {}, "KRVBENCH000000000001&0", "KRVBENCH000000000001", 7},
        {"lower-case USB serial", [](bench::PortSettings& p) { p.usbSerial = bench::UsbSerialForm::Lower; },
         "krvbench000000000002&0", "krvbench000000000002", 7},
        {"USB serial in hex", [](bench::PortSettings& p) { p.usbSerial = bench::UsbSerialForm::Hex; },
         hex("KRVBENCH000000000003") + "&0", hex("KRVBENCH000000000003"), 7},
        {"storage serial reported in hex",
         [](bench::PortSettings& p) { p.storageSerial = bench::StorageSerialForm::Hex; }, "KRVBENCH000000000004&0",
         hex("KRVBENCH000000000004"), 7},
        {"UAS: the unit serial", [](bench::PortSettings& p) { p.storageDriver = bench::StorageDriver::Uas; }, "",
         "KRVBENCH000000000005", 7},
        {"UAS without a unit serial",
         [](bench::PortSettings& p) {
             p.storageDriver = bench::StorageDriver::Uas;
             p.unitSerial = bench::UnitSerial::None;
         },
         "", std::nullopt, 7},
        {"UAS with the drive's serial, in hex",
         [](bench::PortSettings& p) {
             p.storageDriver = bench::StorageDriver::Uas;
             p.unitSerial = bench::UnitSerial::Disk;
             p.storageSerial = bench::StorageSerialForm::Hex;
         },
         "", hex("KRVNVME0000000000007"), 7},
        {"Storage Spaces bus", [](bench::PortSettings& p) { p.busType = bench::StorageBus::Spaces; },
         "KRVBENCH000000000008&0", "KRVBENCH000000000008", 16},
    };
    bench::BenchSettings s;
    s.ports.resize(std::size(cases));
    // Case i configures port i + 1, and the expected serials end in that port's digit.
    for (size_t i = 0; i < std::size(cases); ++i)
        cases[i].set(s.ports[i]);
    BenchFixture bench(s);
    const std::vector<DeviceNode> nodes = Platform::current().deviceSetup().devices();
    const std::vector<Disk> list = disks(nodes);
    ASSERT_EQ(list.size(), std::size(cases) + 1);  // and the system disk
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Disk& d = list[i + 1];
        // Disk numbers follow port order, so list[i + 1] is case i's disk.
        ASSERT_EQ(d.number.deviceNumber, i + 1);
        const std::string& id = d.node->instanceId;
        // An empty instanceSerial marks the UAS cases. Their disk node sits under a SCSI instance
        // id that is checked only by its prefix.
        const bool uas = c.instanceSerial.empty();
        EXPECT_EQ(id.rfind(uas ? "SCSI\\Disk&Ven_KRV&Prod_Bench_Drive\\7&" : "USBSTOR\\Disk&", 0), 0u) << id;
        if (!uas) {
            EXPECT_EQ(id.substr(id.rfind('\\') + 1), c.instanceSerial);
        }
        // The parent's service shows which host storage driver took the device: UASPStor for UAS,
        // USBSTOR otherwise.
        EXPECT_EQ(byInstance(nodes, d.node->parentInstanceId)->service, uas ? "UASPStor" : "USBSTOR");
        // Compared as an optional, so a serial present where none is expected fails, and so does
        // the reverse.
        EXPECT_EQ(d.descriptor.serialNumber, c.storageSerial);
        EXPECT_EQ(d.descriptor.busType, c.bus);
    }
}

TEST(BenchDiskSetup, ASerialLessDeviceIsNamedByWhereItSits)
{
    bench::BenchSettings s;
    s.ports.resize(2);
    // Only port 2 reports no USB serial string.
    s.ports[1].usbStrings = bench::UsbStrings::NoSerial;
    BenchFixture bench(s);
    std::vector<std::string> usb, where;
    for (const auto& n : Platform::current().deviceSetup().devices())
        if (n.service == "USBSTOR") {
            usb.push_back(n.instanceId);
            where.push_back(n.locationInformation);
        }
    // Each USBSTOR node's location names its port and hub, and the nodes come in port order.
    EXPECT_EQ(where, (std::vector<std::string>{"Port_#0001.Hub_#0001", "Port_#0002.Hub_#0001"}));
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0], "USB\\VID_2C4B&PID_8574\\KRVBENCH000000000001");
    // Without a serial, port 2's instance id holds no bench serial.
    EXPECT_EQ(usb[1].find("KRVBENCH"), std::string::npos) << usb[1];
    EXPECT_EQ(usb[1].substr(usb[1].size() - 2), "&2") << "ends in its port";
}

// Factory-fresh bridges share one serial, whether they are one chip or two
// (other product IDs). The host names a device by that serial only when no
// other device on the bus holds it as it arrives, and a name stays with its
// device while it is on the bus, whoever leaves or comes meanwhile: each disk
// path leads to its own port's drive at every step.
TEST(BenchDiskSetup, ASharedSerialStaysWithTheDeviceThatHoldsIt)
{
    // Each entry gives the chips of the two ports, which share one serial.
    for (const SharedSerialChips& c : kSharedSerialChips) {
        SCOPED_TRACE(c.name);
        bench::BenchSettings s;
        s.ports.resize(2);
        for (size_t i = 0; i < s.ports.size(); ++i) {
            s.ports[i].renumber = true;
            s.ports[i].chip = c.chips[i];
        }
        // Both ports start with the same serial, FRESH0001.
        bench::PortStart fresh;
        fresh.serial = "FRESH0001";
        BenchFixture bench(s, {fresh, fresh});
        // True when the USB instance id ends in "\FRESH0001", which is 10 characters, meaning the
        // host named the device by the serial and not by its place.
        auto bySerial = [](const std::string& instance) {
            return instance.size() > 10 && instance.substr(instance.size() - 10) == "\\FRESH0001";
        };
        // The USB device on `port` (by its location), its disk's path and
        // the drive number that path opens to.
        struct Seen {
            std::string usb;
            int drive = -1;
        };
        // drive stays -1 when no USBSTOR node sits at the port, or when its disk interface does
        // not open or answer a number.
        auto seen = [](int port) {
            Seen out;
            const std::vector<DeviceNode> nodes = Platform::current().deviceSetup().devices();
            for (const auto& n : nodes)
                if (n.service == "USBSTOR" &&
                    n.locationInformation == "Port_#000" + std::to_string(port) + ".Hub_#0001")
                    out.usb = n.instanceId;
            for (const auto& n : nodes)
                if (!out.usb.empty() && n.parentInstanceId == out.usb)
                    for (const auto& i : n.interfaces)
                        if (i.interfaceClass == interfaceclass::kDisk) {
                            StorageDeviceNumber number;
                            auto h = Platform::current().deviceSetup().openInterface(i.devicePath);
                            if (h && h->deviceNumber(number))
                                out.drive = static_cast<int>(number.deviceNumber);
                        }
            return out;
        };
        // Checks that exactly one port holds the serial, that the two names differ, and that each
        // port's disk path opens its own port's drive. It returns port 2's USB name so later steps
        // can compare it.
        auto expect = [&](const char* step, bool firstHoldsSerial) {
            SCOPED_TRACE(step);
            const Seen one = seen(1), two = seen(2);
            EXPECT_EQ(bySerial(one.usb), firstHoldsSerial) << one.usb;
            EXPECT_EQ(bySerial(two.usb), !firstHoldsSerial) << two.usb;
            EXPECT_NE(one.usb, two.usb);
            EXPECT_EQ(one.drive, bench.physicalDrive(1));
            EXPECT_EQ(two.drive, bench.physicalDrive(2));
            return two.usb;
        };
        const std::string placeOfTwo = expect("both there from the start: the first port holds it", true);
        std::string outcome;
        ASSERT_TRUE(bench.devices().powerCycle(1, outcome)) << outcome;
        // 100 ms is short of the relink time, so port 1's drive is still away.
        bench.clock().advanceMs(100);
        ASSERT_LT(bench.physicalDrive(1), 0);
        EXPECT_EQ(seen(2).usb, placeOfTwo) << "the other device keeps its name while the holder is away";
        EXPECT_EQ(seen(2).drive, bench.physicalDrive(2));
        // Past kDefaultRelinkMs port 1 returns. Nobody took the serial meanwhile, so port 1 holds
        // it again.
        bench.clock().advanceMs(bench::kDefaultRelinkMs + 1000);
        expect("the holder back: nobody held it meanwhile", true);

        ASSERT_TRUE(bench.unplug(1));
        // With port 1 unplugged, port 2 relinks and finds the serial held by no one.
        ASSERT_TRUE(bench.devices().powerCycle(2, outcome)) << outcome;
        bench.clock().advanceMs(bench::kDefaultRelinkMs + 1000);
        ASSERT_GE(bench.physicalDrive(2), 0);
        EXPECT_TRUE(bySerial(seen(2).usb)) << "back while nobody held it: it takes the serial";
        ASSERT_TRUE(bench.plug(1));
        // Port 1 arrives while port 2 holds the serial, so port 1 is named by its place.
        expect("the first port plugged in again while the second holds it", false);
    }
}

}  // namespace
}  // namespace krv::test
