// The host backend as the programs get it: the rights it needs before it
// starts, and its services reaching the fake machine's drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/LastError.h"
#include "platform/host/HostPlatform.h"
#include "platform/linux/LinuxDebugOutput.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HostBridgeChips.h"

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
    auto chipOf = [&](const host::DiskEntry& d) { return machine.chipOf(inv, d); };
    std::vector<std::string> asked;
    auto none = host::nodesWithoutAccess(
        inv,
        [&](const std::string& node) {
            asked.push_back(node);
            return true;
        },
        chipOf, hostBridgeChips());
    EXPECT_TRUE(none.empty());
    // The system disk is never asked about; a bridge without sg node by its block node.
    EXPECT_EQ(asked, (std::vector<std::string>{t.m.path("dev/sg1"), t.m.path("dev/sdc")}));
    auto missing = host::nodesWithoutAccess(
        inv, [&](const std::string& node) { return node != t.m.path("dev/sg1"); }, chipOf, hostBridgeChips());
    EXPECT_EQ(missing, (std::vector<std::string>{t.m.path("dev/sg1")}));
}

// A USB disk beside the bridges that is no bridge (its INQUIRY names another
// chip, or none) needs no rights: a stick does not stop a run. A node this
// process cannot read hides its chip; it counts when its USB device has the
// chip maker's vendor ID.
TEST(HostPlatform, AUsbDiskThatIsNoBridgeNeedsNoRights)
{
    struct Case {
        const char* what;
        uint16_t vendor;
        std::string chip;   // as read; empty: could not be read
        bool needed;
    };
    const Case cases[] = {
        {"a bridge", 0x2C4B, "8574", true},
        {"a bridge under the settings' vendor ID", 0x3E9A, "8576", true},
        {"a stick", 0x3A5F, "", false},
        {"another maker's enclosure, readable", 0x3A5F, "0578", false},
        {"the chip maker's device with another chip", 0x2C4B, "0578", false},
        {"the chip maker's device, not readable", 0x2C4B, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        FakeUsb usb = fakeUsb("DEV01");
        usb.vendor = c.vendor;
        m.usbDevice("usb2", 1, usb);
        m.usbDisk("2-1", fakeDisk("sdb", 8, 16, 5, "sg1"), 0);
        HostMachine machine(m.roots());
        HostInventory inv = machine.inventory();
        auto missing = host::nodesWithoutAccess(
            inv, [](const std::string&) { return false; }, [&](const host::DiskEntry&) { return c.chip; },
            hostBridgeChips());
        EXPECT_EQ(missing, c.needed ? std::vector<std::string>{m.path("dev/sg1")} : std::vector<std::string>{});
    }
}

TEST(HostPlatform, ServicesShareOneMachine)
{
    BridgeMachine t;
    auto machine = std::make_shared<HostMachine>(t.m.roots(), hostBridgeChips());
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

// The kernel I/O is the host's own, named by the backend, and reads the
// machine the backend was given: its firmware tables are this fake
// machine's one table, not those of the machine the test runs on.
TEST(HostPlatform, KernelIoReadsTheGivenMachine)
{
    BridgeMachine t;
    const std::string tables = t.m.path("sys/firmware/acpi/tables");
    std::filesystem::create_directories(tables);
    std::ofstream(tables + "/MCFG", std::ios::binary) << std::string(60, 'M');
    auto machine = std::make_shared<HostMachine>(t.m.roots(), hostBridgeChips());
    Platform platform("host", host::hostServices(machine, std::make_unique<LinuxDebugOutput>()));
    KernelIo& io = platform.kernelIo();
    uint32_t ids[8] = {};
    ASSERT_EQ(io.enumFirmwareTables(firmwareProvider("ACPI"), ids, sizeof ids), sizeof(uint32_t));
    EXPECT_EQ(ids[0], firmwareTableId("MCFG"));
    EXPECT_EQ(io.getFirmwareTable(firmwareProvider("ACPI"), firmwareTableId("MCFG"), nullptr, 0), 60u);
}

}  // namespace
}  // namespace krv::test
