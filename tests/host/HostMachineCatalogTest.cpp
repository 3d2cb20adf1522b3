// The host backend's disk services on a fake machine read by the host
// inventory: the system disk is drive 0 and its "/" partition is C, a
// bridge's volume gets D, and the handles describe the disk they opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/LastError.h"
#include "platform/host/HostMachineCatalog.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

TEST(HostMachineCatalogTest, SystemDiskIsCAndABridgeVolumeIsD)
{
    FakeMachine m;
    FakeDisk system = fakeDisk("vda", 254, 0, 1);
    m.pciDisk("devices/pci0000:00/0000:00:03.0/virtio1", system);
    m.partition(system, 1, 1, 2048, 4096);
    m.mount(254, 1, "/", "/dev/vda1");
    m.pciFunction("0000:00:02.0");
    m.rootHub("0000:00:02.0", 2, "5000", 2);
    m.usbDevice("usb2", 1, fakeUsb("BRIDGE0001", "5000", "uas"));
    FakeDisk bridge = fakeDisk("sdb", 8, 16, 2, "sg1");
    m.usbDisk("2-1", bridge, 0);
    for (const char* name : {"vda", "sdb"}) {
        std::filesystem::resize_file(m.path(std::string("dev/") + name), 8 << 20);
        runTool("printf 'label: dos\\nstart=2048, size=4096, type=7\\n' | sfdisk --no-reread --no-tell-kernel " +
                m.path(std::string("dev/") + name));
    }

    HostDiskServices services = makeHostDiskServices(std::make_shared<host::HostMachine>(m.roots(), hostBridgeChips()));
    EXPECT_EQ(services.volumes->letters(), (std::vector<char>{'C', 'D'}));
    EXPECT_EQ(services.volumes->lettersOfDisk(0), std::vector<char>{'C'});
    EXPECT_EQ(services.volumes->lettersOfDisk(1), std::vector<char>{'D'});

    auto volume = services.blockDevices->open("\\\\.\\D:", BlockAccess::Read, BlockShare::ReadWrite);
    ASSERT_TRUE(volume) << lastError();
    StorageDeviceDescriptor d;
    ASSERT_TRUE(volume->deviceDescriptor(d)) << lastError();
    EXPECT_EQ(d.busType, bustype::kUsb);
    EXPECT_EQ(d.serialNumber, "BRIDGE0001");
    EXPECT_EQ(d.vendorId, bridge.vendor + std::string(8 - bridge.vendor.size(), ' '));
    EXPECT_EQ(d.productId->size(), 16u);

    // The bridge unplugged: its handle is refused, its letter goes.
    m.remove("sys/block/sdb");
    m.remove("sys/class/block/sdb");
    m.remove("dev/sdb");
    DiskGeometry g;
    EXPECT_FALSE(volume->geometry(g));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_EQ(services.volumes->letters(), std::vector<char>{'C'});
}

}  // namespace
}  // namespace krv::test
