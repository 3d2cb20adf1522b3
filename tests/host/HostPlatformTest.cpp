// The host backend as the programs get it: the rights it needs before it
// starts, and its services reaching the fake machine's drives.
#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/host/HostPlatform.h"
#include "platform/linux/LinuxDebugOutput.h"
#include "tests/support/FakeMachine.h"

namespace krv::test {
namespace {

using host::HostInventory;
using host::HostMachine;

struct BridgeMachine {
    FakeMachine m;
    BridgeMachine()
    {
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 1, "480", 2);
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        FakeDisk vda = fakeDisk("vda", 254, 0, 1);
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 1, 1, 2048, 100);
        m.mount(254, 1, "/", "/dev/vda1");
        m.usbDevice("usb2", 1, fakeUsb("KRV01"));
        m.usbDisk("2-1", fakeDisk("sdb", 8, 16, 5, "sg1"), 0);
        m.usbDevice("usb1", 2, fakeUsb("KRV02", "480"));
        m.usbDisk("1-2", fakeDisk("sdc", 8, 32, 6), 1);  // no sg driver: its block node
    }
};

TEST(HostPlatform, RightsNeededAreReadWriteOnEachBridgesNodeOnly)
{
    BridgeMachine t;
    HostMachine machine(t.m.roots());
    HostInventory inv = machine.inventory();
    std::vector<std::string> asked;
    auto none = host::nodesWithoutAccess(inv, [&](const std::string& node) {
        asked.push_back(node);
        return true;
    });
    EXPECT_TRUE(none.empty());
    // The system disk is never asked about; a bridge without sg node by its block node.
    EXPECT_EQ(asked, (std::vector<std::string>{t.m.path("dev/sg1"), t.m.path("dev/sdc")}));
    auto missing = host::nodesWithoutAccess(inv, [&](const std::string& node) { return node != t.m.path("dev/sg1"); });
    EXPECT_EQ(missing, (std::vector<std::string>{t.m.path("dev/sg1")}));
}

TEST(HostPlatform, ServicesShareOneMachine)
{
    BridgeMachine t;
    auto machine = std::make_shared<HostMachine>(t.m.roots());
    Platform platform("host", host::hostServices(machine, std::make_unique<LinuxDebugOutput>()));
    EXPECT_EQ(platform.usbTree().hostControllerPaths().size(), 1u);
    // A drive number the device setup's disk reports opens the same drive.
    for (const DeviceNode& n : platform.deviceSetup().devices()) {
        if (n.className != "DiskDrive" || n.enumeratorName != "USBSTOR")
            continue;
        auto handle = platform.deviceSetup().openInterface(n.interfaces.at(0).devicePath);
        ASSERT_NE(handle, nullptr);
        StorageDeviceNumber number;
        ASSERT_TRUE(handle->deviceNumber(number));
        auto drive = platform.scsi().open(DriveKind::PhysicalDrive, static_cast<int>(number.deviceNumber));
        ASSERT_NE(drive, nullptr) << lastError();
        StorageDeviceDescriptor a, b;
        ASSERT_TRUE(handle->deviceDescriptor(a));
        ASSERT_TRUE(drive->deviceDescriptor(b));
        EXPECT_EQ(a.serialNumber, b.serialNumber);
        EXPECT_NE(number.deviceNumber, 0u);  // never the system disk
    }
    EXPECT_TRUE(platform.volumes().driveLetterInUse('C'));
}

}  // namespace
}  // namespace krv::test
