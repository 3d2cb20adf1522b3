// The USB tree and the device-node tree of the host, walked the way the
// system walks them, on a fake sysfs tree.
#include <gtest/gtest.h>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDeviceSetup.h"
#include "platform/host/HostUsbTree.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

using host::HostMachine;

// One xHCI: USB 2 bus 1 (4 ports) with a hub on port 1 and a bulk-only
// bridge on the hub's port 3; USB 3 bus 2 (2 ports) with a UAS bridge on
// port 2. The system disk on virtio.
struct Walkable {
    FakeMachine m;
    std::shared_ptr<HostMachine> machine;
    Walkable()
    {
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 1, "480", 4);
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        m.usbDevice("usb1", 1, fakeUsb("", "480", "hub", 4));
        m.usbDevice("1-1", 3, fakeUsb("hubbed01", "480"));
        m.usbDevice("usb2", 2, fakeUsb("SUPER002", "10000", "uas"));
        m.usbDisk("1-1.3", fakeDisk("sda", 8, 0, 6, "sg0"), 1);
        m.usbDisk("2-2", fakeDisk("sdb", 8, 16, 7, "sg1"), 0);
        FakeDisk vda = fakeDisk("vda", 254, 0, 1);
        m.pciFunction("0000:00:05.0", 0x1af4, 0x1001, 0x010000);
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 1, 1, 2048, 100);
        m.mount(254, 1, "/", "/dev/vda1");
        machine = std::make_shared<HostMachine>(m.roots(), hostBridgeChips());
    }
};

std::string hubNameOfRoot(host::HostUsbTree& tree)
{
    auto paths = tree.hostControllerPaths();
    EXPECT_EQ(paths.size(), 1u);
    auto hc = tree.openHostController(paths.at(0));
    EXPECT_NE(hc, nullptr);
    std::string name;
    EXPECT_TRUE(hc->rootHubName(name));
    return name;
}

TEST(HostUsbTree, WalkSeesBothBusesBehindOneRootHubAndTheHubChain)
{
    Walkable t;
    host::HostUsbTree tree(t.machine);
    auto paths = tree.hostControllerPaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].rfind("\\\\?\\pci#ven_1b36&dev_000d&subsys_11001af4&rev_01#3&", 0), 0u) << paths[0];
    EXPECT_NE(paths[0].find("&0&10#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}"), std::string::npos) << paths[0];
    auto hc = tree.openHostController(paths[0]);
    ASSERT_NE(hc, nullptr);
    std::string key;
    ASSERT_TRUE(hc->driverKeyName(key));
    EXPECT_EQ(key.rfind("{36fc9e60-c465-11cf-8056-444553540000}\\", 0), 0u);
    std::string rootName = hubNameOfRoot(tree);
    EXPECT_EQ(rootName.rfind("usb#root_hub30#4&", 0), 0u) << rootName;

    auto root = tree.openHub("\\\\.\\" + rootName);
    ASSERT_NE(root, nullptr);
    UsbNodeInformation node;
    ASSERT_TRUE(root->nodeInformation(node));
    EXPECT_EQ(node.numberOfPorts, 6);

    UsbConnectionInfo info;
    ASSERT_TRUE(root->connectionInformation(1, info));
    EXPECT_EQ(info.status, UsbConnectionStatus::DeviceConnected);
    EXPECT_TRUE(info.deviceIsHub);
    EXPECT_EQ(info.speed, UsbDeviceSpeed::High);
    for (uint32_t empty : {2u, 4u, 5u}) {
        ASSERT_TRUE(root->connectionInformation(empty, info));
        EXPECT_EQ(info.status, UsbConnectionStatus::NoDeviceConnected) << empty;
    }
    ASSERT_TRUE(root->connectionInformation(6, info));  // USB 3 port 2
    EXPECT_EQ(info.status, UsbConnectionStatus::DeviceConnected);
    EXPECT_EQ(info.deviceDescriptor.idVendor, 0x2c4b);
    EXPECT_EQ(info.speed, UsbDeviceSpeed::Super);
    EXPECT_TRUE(info.superSpeedPlus);
    EXPECT_FALSE(info.deviceIsHub);
    EXPECT_GT(info.bytesReturned(), 35u);

    for (uint32_t bad : {0u, 7u}) {
        setLastError(0);
        EXPECT_FALSE(root->connectionInformation(bad, info));
        EXPECT_EQ(lastError(), winerr::kInvalidParameter);
    }
    std::string name;
    setLastError(0);
    EXPECT_FALSE(root->connectionName(2, name));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    ASSERT_TRUE(root->connectionName(6, name));
    EXPECT_EQ(name, "");

    ASSERT_TRUE(root->connectionName(1, name));
    auto hub = tree.openHub("\\\\?\\" + name);
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(hub->nodeInformation(node));
    EXPECT_EQ(node.numberOfPorts, 4);
    ASSERT_TRUE(hub->connectionInformation(3, info));
    EXPECT_EQ(info.status, UsbConnectionStatus::DeviceConnected);
    EXPECT_EQ(info.speed, UsbDeviceSpeed::High);

    EXPECT_EQ(tree.openHub("USB#ROOT_HUB30#nothing"), nullptr);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
}

TEST(HostUsbTree, PortsAsTheKernelNamesThem)
{
    // The one root hub's ports are both buses' ports one after another; in
    // words for people each is its own bus's root hub's port, and a port of
    // an external hub is that hub's, all by their sysfs names.
    Walkable t;
    host::HostUsbTree tree(t.machine);
    auto root = tree.openHub(hubNameOfRoot(tree));
    ASSERT_NE(root, nullptr);
    std::string hubOnPort1;
    ASSERT_TRUE(root->connectionName(1, hubOnPort1));
    auto hub = tree.openHub(hubOnPort1);
    ASSERT_NE(hub, nullptr);
    const struct {
        UsbHub* hub;
        uint32_t port;
        const char* name;
        uint32_t namedPort;
    } cases[] = {
        {root.get(), 1, "usb1", 1}, {root.get(), 4, "usb1", 4}, {root.get(), 5, "usb2", 1},
        {root.get(), 6, "usb2", 2}, {hub.get(), 3, "1-1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.port));
        UsbPortName name;
        ASSERT_TRUE(c.hub->systemName(c.port, name));
        EXPECT_EQ(name.hub, c.name);
        EXPECT_EQ(name.port, c.namedPort);
    }
    UsbPortName name;
    for (uint32_t bad : {0u, 7u}) {
        setLastError(0);
        EXPECT_FALSE(root->systemName(bad, name)) << bad;
        EXPECT_EQ(lastError(), winerr::kInvalidParameter);
    }
}

TEST(HostUsbTree, DescriptorsAndStringsFromWhatTheKernelRead)
{
    Walkable t;
    host::HostUsbTree tree(t.machine);
    auto root = tree.openHub(hubNameOfRoot(tree));
    ASSERT_NE(root, nullptr);
    std::vector<uint8_t> data;
    ASSERT_TRUE(root->descriptor(6, usbdesc::value(usbdesc::kDevice, 0), 0, 18, data));
    ASSERT_EQ(data.size(), 18u);
    UsbDeviceDescriptor d = UsbDeviceDescriptor::fromBytes(data.data());
    EXPECT_EQ(d.idProduct, 0x8574);
    ASSERT_TRUE(root->descriptor(6, usbdesc::value(usbdesc::kConfiguration, 0), 0, 255, data));
    EXPECT_EQ(data.at(1), usbdesc::kConfiguration);
    ASSERT_TRUE(root->descriptor(6, usbdesc::value(usbdesc::kString, 0), 0, 255, data));
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    ASSERT_TRUE(root->descriptor(6, usbdesc::value(usbdesc::kString, d.iSerialNumber), 0x0409, 255, data));
    std::vector<uint8_t> want = {18, 3};
    for (char c : std::string("SUPER002"))
        want.insert(want.end(), {static_cast<uint8_t>(c), 0});
    EXPECT_EQ(data, want);
    ASSERT_TRUE(root->descriptor(6, usbdesc::value(usbdesc::kString, d.iSerialNumber), 0x0409, 6, data));
    EXPECT_EQ(data.size(), 6u);  // cut at the length asked

    struct Stall {
        uint16_t value;
        uint16_t language;
    };
    for (Stall s : {Stall{usbdesc::value(usbdesc::kString, 9), 0x0409}, Stall{usbdesc::value(usbdesc::kString, 1), 0x0407},
                    Stall{usbdesc::value(7, 0), 0}}) {
        setLastError(0);
        EXPECT_FALSE(root->descriptor(6, s.value, s.language, 255, data));
        EXPECT_EQ(lastError(), winerr::kGenFailure);
    }
    setLastError(0);
    EXPECT_FALSE(root->descriptor(3, usbdesc::value(usbdesc::kDevice, 0), 0, 18, data));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
}

TEST(HostUsbTree, AHubOrDeviceThatLeavesIsGoneNeverAnother)
{
    Walkable t;
    host::HostUsbTree tree(t.machine);
    auto root = tree.openHub(hubNameOfRoot(tree));
    std::string name;
    ASSERT_TRUE(root->connectionName(1, name));
    auto hub = tree.openHub(name);
    ASSERT_NE(hub, nullptr);

    // The bridge on the USB 3 port leaves between two requests.
    t.m.remove("sys/devices/pci0000:00/0000:00:02.0/usb2/2-2");
    t.m.remove("sys/bus/usb/devices/2-2");
    UsbConnectionInfo info;
    ASSERT_TRUE(root->connectionInformation(6, info));
    EXPECT_EQ(info.status, UsbConnectionStatus::NoDeviceConnected);
    std::vector<uint8_t> data;
    EXPECT_FALSE(root->descriptor(6, usbdesc::value(usbdesc::kDevice, 0), 0, 18, data));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);

    // The hub is unplugged and another one enumerates in its place: the old
    // handle fails instead of answering for the new hub.
    t.m.file("sys/devices/pci0000:00/0000:00:02.0/usb1/1-1/devnum", "50\n");
    UsbNodeInformation node;
    setLastError(0);
    EXPECT_FALSE(hub->nodeInformation(node));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_FALSE(hub->connectionInformation(3, info));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
}

TEST(HostDeviceSetup, NodesNamedAsTheMassStorageStackNamesThemAndMatchTheHubRequests)
{
    Walkable t;
    host::HostDeviceSetup setup(t.machine);
    host::HostUsbTree tree(t.machine);
    std::vector<DeviceNode> nodes = setup.devices();
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front().instanceId, "HTREE\\ROOT\\0");
    auto find = [&](const std::string& prefix) -> const DeviceNode* {
        for (const DeviceNode& n : nodes)
            if (n.instanceId.rfind(prefix, 0) == 0)
                return &n;
        return nullptr;
    };
    const DeviceNode* superUsb = find("USB\\VID_2C4B&PID_8574\\SUPER002");
    ASSERT_NE(superUsb, nullptr);
    EXPECT_EQ(superUsb->service, "UASPStor");
    EXPECT_EQ(superUsb->locationInformation, "Port_#0006.Hub_#0001");
    EXPECT_EQ(superUsb->address, 6u);
    // A serial with lower-case letters is taken as it is.
    const DeviceNode* bot = find("USB\\VID_2C4B&PID_8574\\hubbed01");
    ASSERT_NE(bot, nullptr);
    const DeviceNode* botDisk = find("USBSTOR\\Disk&Ven_KRV&Prod_Bridge_Drive&Rev_2306\\hubbed01&0");
    ASSERT_NE(botDisk, nullptr);
    EXPECT_EQ(botDisk->parentInstanceId, bot->instanceId);
    EXPECT_EQ(botDisk->classGuid, setupclass::kDiskDrive);
    EXPECT_EQ(botDisk->friendlyName, "KRV Bridge Drive USB Device");
    const DeviceNode* uasDisk = find("SCSI\\Disk&Ven_KRV&Prod_Bridge_Drive\\7&");
    ASSERT_NE(uasDisk, nullptr);
    EXPECT_EQ(uasDisk->parentInstanceId, superUsb->instanceId);
    // Children come right after their parent.
    for (size_t i = 1; i < nodes.size(); ++i) {
        bool parentBefore = false;
        for (size_t j = 0; j < i; ++j)
            parentBefore = parentBefore || nodes[j].instanceId == nodes[i].parentInstanceId;
        EXPECT_TRUE(parentBefore) << nodes[i].instanceId;
    }

    // The driver key the hub request gives finds the same node.
    auto root = tree.openHub(hubNameOfRoot(tree));
    std::string key;
    ASSERT_TRUE(root->driverKeyName(6, key));
    EXPECT_EQ(key, superUsb->driverKey);

    // Interfaces open; a disk's answers for its drive, others' are no storage.
    ASSERT_EQ(uasDisk->interfaces.size(), 1u);
    std::string path = uasDisk->interfaces[0].devicePath;
    for (auto& c : path)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto handle = setup.openInterface(path);
    ASSERT_NE(handle, nullptr);
    StorageDeviceNumber number;
    ASSERT_TRUE(handle->deviceNumber(number));
    EXPECT_EQ(number.deviceNumber, static_cast<uint32_t>(t.machine->inventory().disk("sdb")->physicalDrive));
    StorageDeviceDescriptor descriptor;
    ASSERT_TRUE(handle->deviceDescriptor(descriptor));
    EXPECT_EQ(descriptor.serialNumber, "SUPER002");

    auto usbHandle = setup.openInterface(superUsb->interfaces.at(0).devicePath);
    ASSERT_NE(usbHandle, nullptr);
    setLastError(0);
    EXPECT_FALSE(usbHandle->deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kInvalidFunction);
    EXPECT_EQ(setup.openInterface("\\\\?\\usbstor#nothing"), nullptr);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);

    // The system disk sits under its PCI function, off USB.
    const DeviceNode* system = find("SCSI\\Disk&Ven_&Prod_");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->parentInstanceId.rfind("PCI\\VEN_", 0), 0u);
}

// Factory-fresh bridges share one serial, whether they are one chip or two
// (other product IDs). The first device seen with it is named by it and the
// other by its place; each disk path leads to its own drive and each hub
// port's driver key to its own device. A name stays with its device while it
// is there: the holder leaving changes no other name, and a device arriving
// while another holds the serial is named by its place.
TEST(HostDeviceSetup, BridgesSharingASerialEachKeepANameOfTheirOwn)
{
    const struct {
        const char* name;
        uint16_t products[2];
    } cases[] = {
        {"one chip", {0x8574, 0x8574}},
        {"two chips", {0x8571, 0x8572}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 2, "5000", 4);
        auto plugIn = [&](int port, const char* disk, unsigned minor, uint64_t diskseq) {
            FakeUsb usb = fakeUsb("FRESH0001", "5000");
            usb.product = c.products[port - 1];
            const std::string folder = m.usbDevice("usb2", port, usb);
            m.usbDisk(folder, fakeDisk(disk, 8, minor, diskseq, std::string("sg") + disk[2]), port);
        };
        auto unplug = [&](int port) {
            m.remove("sys/devices/pci0000:00/0000:00:02.0/usb2/2-" + std::to_string(port));
            m.remove("sys/bus/usb/devices/2-" + std::to_string(port));
        };
        plugIn(1, "sda", 0, 6);
        plugIn(2, "sdb", 16, 7);
        auto machine = std::make_shared<HostMachine>(m.roots(), hostBridgeChips());
        host::HostDeviceSetup setup(machine);
        host::HostUsbTree tree(machine);
        auto bySerial = [](const std::string& instance) {
            return instance.size() > 10 && instance.substr(instance.size() - 10) == "\\FRESH0001";
        };
        // The USB device node on root port `port` (by the hub's driver key)
        // and the drive its disk's path opens to.
        auto onPort = [&](int port) {
            std::pair<std::string, int> seen{"", -1};
            std::string key;
            if (!tree.openHub(hubNameOfRoot(tree))->driverKeyName(static_cast<uint32_t>(port), key) || key.empty())
                return seen;
            const std::vector<DeviceNode> nodes = setup.devices();
            for (const DeviceNode& n : nodes)
                if (n.driverKey == key)
                    seen.first = n.instanceId;
            for (const DeviceNode& n : nodes)
                if (n.parentInstanceId == seen.first && !seen.first.empty())
                    for (const auto& i : n.interfaces) {
                        StorageDeviceNumber number;
                        auto h = setup.openInterface(i.devicePath);
                        if (i.interfaceClass == interfaceclass::kDisk && h && h->deviceNumber(number))
                            seen.second = static_cast<int>(number.deviceNumber);
                    }
            return seen;
        };
        auto driveOf = [&](const char* disk) { return machine->inventory().disk(disk)->physicalDrive; };

        auto one = onPort(1), two = onPort(2);
        EXPECT_TRUE(bySerial(one.first)) << one.first;
        EXPECT_FALSE(bySerial(two.first)) << two.first;
        EXPECT_EQ(two.first.substr(two.first.size() - 2), "&2") << two.first;
        EXPECT_EQ(one.second, driveOf("sda"));
        EXPECT_EQ(two.second, driveOf("sdb"));

        unplug(1);
        EXPECT_EQ(onPort(2), two) << "the holder left: the other keeps its name and drive";
        unplug(2);
        plugIn(2, "sdc", 32, 8);
        EXPECT_TRUE(bySerial(onPort(2).first)) << "back while nobody held it";
        plugIn(1, "sdd", 48, 9);
        one = onPort(1);
        EXPECT_FALSE(bySerial(one.first)) << "arrived while the other held it";
        EXPECT_EQ(one.second, driveOf("sdd"));
        EXPECT_EQ(onPort(2).second, driveOf("sdc"));
    }
}

}  // namespace
}  // namespace krv::test
