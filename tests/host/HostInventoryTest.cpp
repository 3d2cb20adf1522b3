// The host backend's snapshot of the machine, read from a fake sysfs tree:
// controllers and their two buses, hub chains, disks behind USB devices,
// what the machine runs from, and the numbers the drives get.
#include <gtest/gtest.h>

#include <functional>

#include "platform/host/HostMachine.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/Sysfs.h"
#include "tests/support/FakeMachine.h"

namespace krv::test {
namespace {

using host::DiskEntry;
using host::HostInventory;
using host::HostMachine;

// One xHCI (USB 2 bus 1 with 4 ports, USB 3 bus 2 with 2 ports), a hub on
// USB 2 port 1 with a bridge on its port 3, a bridge on USB 3 port 2.
struct TwoBusMachine {
    // sdb is the bridge on the USB 3 bus at 2-2, with major 8, minor 16, disk sequence 7 and the
    // generic node sg1; the disk checks below read these same values back.
    FakeMachine m;
    FakeDisk bridgeDisk = fakeDisk("sdb", 8, 16, 7, "sg1");
    // sda sits behind the hub: its USB device 1-1.3 is port 3 of hub 1-1, and the hub is on USB 2
    // port 1.
    FakeDisk hubDisk = fakeDisk("sda", 8, 0, 6, "sg0");

    TwoBusMachine()
    {
        m.pciFunction("0000:00:02.0");
        // Both root hubs hang off the same PCI function, so the inventory must join bus 1 (480
        // Mbit/s, 4 ports) and bus 2 (5000 Mbit/s, 2 ports) into one controller rather than two.
        m.rootHub("0000:00:02.0", 1, "480", 4);
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        // The empty serial leaves the hub 1-1 with no serial at all, not an empty one, as the hub
        // check expects.
        m.usbDevice("usb1", 1, fakeUsb("", "480", "hub", 4));
        // A device is named after its parent and its port, so port 3 of 1-1 becomes 1-1.3.
        m.usbDevice("1-1", 3, fakeUsb("HUBBED01", "480"));
        m.usbDevice("usb2", 2, fakeUsb("SUPER002", "5000", "uas"));
        m.usbDisk("2-2", bridgeDisk, 0);
        m.usbDisk("1-1.3", hubDisk, 1);
        // Two partitions on sdb, with minors 17 and 18, starting at sectors 2048 and 4096.
        m.partition(bridgeDisk, 1, 17, 2048, 1000);
        m.partition(bridgeDisk, 2, 18, 4096, 500);
    }
};

TEST(HostInventory, ReadsOneControllerWithBothBusesAsOneRootHub)
{
    TwoBusMachine t;
    // read takes one snapshot straight from the fake roots; no HostMachine is involved here.
    HostInventory inv = HostInventory::read(t.m.roots());
    ASSERT_EQ(inv.controllers.size(), 1u);
    const auto& c = inv.controllers[0];
    EXPECT_EQ(c.pci.address, "0000:00:02.0");
    EXPECT_EQ(c.pci.classCode, 0x0c0330u);
    ASSERT_EQ(c.rootHubs.size(), 2u);
    // rootHubs holds indexes into usbDevices, ordered with the USB 2 bus first.
    EXPECT_EQ(inv.usbDevices[static_cast<size_t>(c.rootHubs[0])].name, "usb1");  // the USB 2 bus first
    // portOffset counts the ports that come before each root hub: 0 before the 4 USB 2 ports, then
    // 4 before the 2 USB 3 ports, 6 in all.
    EXPECT_EQ(c.portOffset, (std::vector<int>{0, 4}));
    EXPECT_EQ(c.portCount, 6);

    const auto* superDevice = inv.usbDevice("2-2");
    ASSERT_NE(superDevice, nullptr);
    // The root port adds the bus's offset to its own port number: 4 + 2 = 6.
    EXPECT_EQ(inv.windowsRootPort(*superDevice), 6);  // USB 3 port 2 after the 4 USB 2 ports
    EXPECT_EQ(superDevice->interfaceDrivers, (std::vector<std::string>{"uas"}));
    EXPECT_EQ(superDevice->openPipes, 2u);
    EXPECT_EQ(superDevice->descriptor.idVendor, 0x2c4b);
    EXPECT_EQ(superDevice->serial, "SUPER002");
    EXPECT_EQ(superDevice->controller, 0);

    const auto* hub = inv.usbDevice("1-1");
    ASSERT_NE(hub, nullptr);
    EXPECT_TRUE(hub->isHub());
    EXPECT_FALSE(hub->serial.has_value());
    // The hub is on USB 2 port 1, so its root port is offset 0 + 1 = 1.
    EXPECT_EQ(inv.windowsRootPort(*hub), 1);
    int hubIndex = inv.usbIndex("1-1");
    // usbChild finds a hub's child by port number and gives -1 for an empty port, such as port 2
    // here.
    EXPECT_EQ(inv.usbChild(hubIndex, 3), inv.usbIndex("1-1.3"));
    EXPECT_EQ(inv.usbChild(hubIndex, 2), -1);
    // ports is the path down from the root hub: root port 1, then hub port 3.
    EXPECT_EQ(inv.usbDevice("1-1.3")->ports, (std::vector<int>{1, 3}));
}

TEST(HostInventory, DisksKnowTheirUsbDeviceSgNodeAndPartitions)
{
    TwoBusMachine t;
    HostInventory inv = HostInventory::read(t.m.roots());
    const DiskEntry* sdb = inv.disk("sdb");
    ASSERT_NE(sdb, nullptr);
    EXPECT_EQ(inv.usbDevices[static_cast<size_t>(sdb->usbDevice)].name, "2-2");
    // Both nodes resolve under the fake machine's dev folder, not the real /dev.
    EXPECT_EQ(sdb->sgNode, t.m.path("dev/sg1"));
    EXPECT_EQ(sdb->devNode, t.m.path("dev/sdb"));
    EXPECT_EQ(sdb->diskseq, 7u);
    EXPECT_EQ(sdb->vendor, "KRV");            // the sysfs padding is not part of the text
    EXPECT_EQ(sdb->model, "Bridge Drive");
    ASSERT_EQ(sdb->partitions.size(), 2u);
    EXPECT_EQ(sdb->partitions[1].name, "sdb2");
    EXPECT_EQ(sdb->partitions[1].startSector, 4096u);
    EXPECT_EQ(sdb->partitions[1].minor, 18u);
    EXPECT_EQ(inv.usbDevices[static_cast<size_t>(inv.disk("sda")->usbDevice)].name, "1-1.3");
}

TEST(HostInventory, ADiskWithoutUsbAncestorIsNeverOnUsb)
{
    FakeMachine m;
    m.pciFunction("0000:00:02.0");
    m.rootHub("0000:00:02.0", 1, "480", 2);
    // A SAS disk on a PCI adapter that shares nothing with the USB tree.
    m.pciDisk("devices/pci0000:00/0000:00:05.0/host2/target2:0:0/2:0:0:0",
              fakeDisk("sdc", 8, 32, 3));
    HostInventory inv = HostInventory::read(m.roots());
    ASSERT_NE(inv.disk("sdc"), nullptr);
    // sdc's folder lies under a PCI function that holds no USB device, so no USB device is found
    // above it and onUsb is false.
    EXPECT_FALSE(inv.disk("sdc")->onUsb());
}

TEST(HostInventory, DevicesHalfGoneAreLeftOutNotMisread)
{
    TwoBusMachine t;
    // The bridge leaves between the listing and the reads: its descriptors
    // and the disk's device numbers are gone first.
    t.m.remove(t.m.blockFolder("sdb") + "/dev");
    t.m.remove("sys/devices/pci0000:00/0000:00:02.0/usb1/1-1/1-1.3/descriptors");
    HostInventory inv = HostInventory::read(t.m.roots());
    // A disk whose device numbers cannot be read is dropped, and so is a USB device whose
    // descriptors are gone; neither is kept with missing values.
    EXPECT_EQ(inv.disk("sdb"), nullptr);
    // Reading on after these failures still yields the rest of the machine, so one device leaving
    // midway does not spoil the whole snapshot.
    EXPECT_EQ(inv.usbDevice("1-1.3"), nullptr);
    // Its disk then sits behind no known USB device and is no bridge.
    ASSERT_NE(inv.disk("sda"), nullptr);
    EXPECT_FALSE(inv.disk("sda")->onUsb());
}

TEST(HostSystemDisks, MountInfoParsing)
{
    // The number of optional tags before the lone dash varies (one on the first line, two on the
    // second), so the source must be taken from after the dash; the line without this shape is
    // skipped, which leaves 3 of the 4 lines.
    auto mounts = host::parseMountInfo(
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "23 22 8:3 / /mnt/with\\040space rw shared:2 master:1 - vfat /dev/sda3 rw\n"
        "garbage line\n"
        "24 22 0:5 / /proc rw - proc proc rw\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].major, 259u);
    EXPECT_EQ(mounts[0].minor, 2u);
    EXPECT_EQ(mounts[0].source, "/dev/nvme0n1p2");
    // The kernel writes a space as \040 in this field, and the parser decodes it.
    EXPECT_EQ(mounts[1].mountPoint, "/mnt/with space");
    EXPECT_EQ(mounts[1].source, "/dev/sda3");
    EXPECT_EQ(mounts[2].mountPoint, "/proc");
}

// The machine's own disks, however they are stacked, are system disks and
// come first in the numbering; a bridge behind USB never is.
TEST(HostSystemDisks, TracedThroughPartitionsStacksLoopsAndSwap)
{
    // system lists the expected system disks in the order of their drive numbers.
    struct Case {
        const char* what;
        void (*build)(FakeMachine&);
        std::vector<std::string> system;
    };
    // vda (254:0) and vdb (254:16) are the machine's disks; their partitions vda2 (254:2) and vdb1
    // (254:17) carry the device numbers the mounts below use.
    const FakeDisk vda = fakeDisk("vda", 254, 0, 1);
    const FakeDisk vdb = fakeDisk("vdb", 254, 16, 2);
    const Case cases[] = {
        {"root on a partition",
         [](FakeMachine& m) { m.mount(254, 2, "/", "/dev/vda2"); }, {"vda"}},
        {"root on device-mapper over a partition",
         [](FakeMachine& m) {
             // dm-0 names vda2 as the device beneath it, and the trace follows it down to the
             // whole disk vda.
             m.virtualBlock("dm-0", 253, 0, {"vda2"});
             m.mount(253, 0, "/", "/dev/mapper/root");
         },
         {"vda"}},
        {"LVM over md over two disks, /home only",
         [](FakeMachine& m) {
             // md0 spans partitions of both disks, so a single /home mount through LVM makes both
             // of them system disks.
             m.virtualBlock("md0", 9, 0, {"vda2", "vdb1"});
             m.virtualBlock("dm-1", 253, 1, {"md0"});
             m.mount(253, 1, "/home", "/dev/mapper/vg-home");
         },
         {"vda", "vdb"}},
        {"root on a loop device whose file is on /var",
         [](FakeMachine& m) {
             // The loop device's backing file is on /var, so the disk that holds /var counts, and
             // vda does not.
             m.virtualBlock("loop0", 7, 0, {}, "/var/images/root.img");
             m.mount(7, 0, "/", "/dev/loop0");
             m.mount(254, 17, "/var", "/dev/vdb1");
         },
         {"vdb"}},
        {"a file system without device numbers (btrfs), found by its source",
         [](FakeMachine& m) {
             // btrfs reports device 0:35, which matches no block device, so the disk is found
             // through the devices links under sys/fs/btrfs instead.
             m.link("sys/fs/btrfs/5e1f/devices/vdb1", m.blockFolder("vdb1"));
             m.mount(0, 35, "/", "/dev/vdb1", "btrfs");
         },
         {"vdb"}},
        {"btrfs over two disks, the source naming one",
         [](FakeMachine& m) {
             // Both members are linked, so both disks count even though the mount's source names
             // only vdb1.
             m.link("sys/fs/btrfs/5e1f/devices/vdb1", m.blockFolder("vdb1"));
             m.link("sys/fs/btrfs/5e1f/devices/vda2", m.blockFolder("vda2"));
             m.mount(0, 35, "/", "/dev/vdb1", "btrfs");
         },
         {"vda", "vdb"}},
        {"swap partition and swap file",
         [](FakeMachine& m) {
             m.mount(254, 2, "/srv", "/dev/vda2");
             m.mount(254, 17, "/", "/dev/vdb1");
             // vda counts through both /srv and the swap partition; the swap file adds no disk to
             // the list.
             m.swap("/dev/vda2");
             m.swap("/swapfile", "file");
         },
         {"vda", "vdb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 1, "480", 2);
        m.usbDevice("usb1", 1);
        // sda is the USB disk present in every case; it must never be marked system.
        m.usbDisk("1-1", fakeDisk("sda", 8, 0, 9));
        m.partition(fakeDisk("sda", 8, 0, 0), 1, 1, 2048, 100);
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 2, 2, 2048, 100);
        m.pciDisk("devices/pci0000:00/0000:00:06.0/virtio2", vdb);
        m.partition(vdb, 1, 17, 2048, 100);
        c.build(m);

        // HostMachine::inventory is the path checked here, because it fills in the drive numbers
        // that are compared below.
        HostMachine machine(m.roots());
        HostInventory inv = machine.inventory();
        std::vector<std::string> system;
        for (const DiskEntry& d : inv.disks)
            if (d.system && !d.isVirtual)
                system.push_back(d.name);
        EXPECT_EQ(system, c.system);
        EXPECT_FALSE(inv.disk("sda")->system);
        // Every case traces fully, so nothing is left over to report.
        EXPECT_TRUE(inv.untracedSystemMounts.empty());
        // The machine's disks take the first numbers.
        for (size_t i = 0; i < c.system.size(); ++i) {
            EXPECT_EQ(inv.disk(c.system[i])->physicalDrive, static_cast<int>(i)) << c.system[i];
        }
        // For example, with the root on vda2, vda gets 0 and sda gets 1.
        EXPECT_EQ(inv.disk("sda")->physicalDrive, static_cast<int>(c.system.size()));  // before the other virtio disk
        for (const DiskEntry& d : inv.disks)
            EXPECT_TRUE(!d.isVirtual || d.physicalDrive == -1) << d.name;
    }
}

// A root whose disks cannot be named is reported (and then no disk is
// changed: HostDiskUse); a root that lies on no disk of the machine hides
// none and is not.
TEST(HostSystemDisks, AnUntraceableRootIsReportedOneOnNoLocalDiskIsNot)
{
    struct Case {
        const char* what;
        std::function<void(FakeMachine&)> build;
        std::vector<std::string> untraced;
    };
    // Each untraced entry reads as the mount point followed by the source in brackets.
    const std::vector<Case> cases = {
        {"overlay (a live system)", [](FakeMachine& m) { m.mount(0, 40, "/", "overlay", "overlay"); },
         {"/ (overlay)"}},
        {"ZFS", [](FakeMachine& m) { m.mount(0, 41, "/", "rpool/ROOT/debian", "zfs"); }, {"/ (rpool/ROOT/debian)"}},
        {"btrfs whose devices sysfs does not list",
         [](FakeMachine& m) { m.mount(0, 35, "/", "/dev/vdb1", "btrfs"); }, {"/ (/dev/vdb1)"}},
        {"btrfs with a device that has gone from sysfs",
         [](FakeMachine& m) {
             m.link("sys/fs/btrfs/5e1f/devices/vdb1", m.blockFolder("vdb1"));
             // One member's link points to a folder that does not exist, so the disk set is
             // incomplete and the whole root is reported.
             m.link("sys/fs/btrfs/5e1f/devices/vdc1", "sys/devices/gone/vdc1");
             m.mount(0, 35, "/", "/dev/vdb1", "btrfs");
         },
         {"/ (/dev/vdb1)"}},
        {"an overlay mounted over a traced root",
         [](FakeMachine& m) {
             m.mount(254, 17, "/", "/dev/vdb1");
             // The later mount on / covers the traced one, so the overlay is what gets reported.
             m.mount(0, 40, "/", "overlay", "overlay");
         },
         {"/ (overlay)"}},
        {"NFS", [](FakeMachine& m) { m.mount(0, 42, "/", "server:/export/root", "nfs4"); }, {}},
        {"a virtual machine's share", [](FakeMachine& m) { m.mount(0, 43, "/", "hostroot", "9p"); }, {}},
        {"memory", [](FakeMachine& m) { m.mount(0, 44, "/", "tmpfs", "tmpfs"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        const FakeDisk vdb = fakeDisk("vdb", 254, 16, 2);
        m.pciDisk("devices/pci0000:00/0000:00:06.0/virtio2", vdb);
        m.partition(vdb, 1, 17, 2048, 100);
        c.build(m);
        HostInventory inv = HostInventory::read(m.roots());
        EXPECT_EQ(inv.untracedSystemMounts, c.untraced);
    }
}

TEST(HostNumbering, StableForTheProcessLowestFreeOnArrivalNewSequenceIsNewDisk)
{
    FakeMachine m;
    m.pciFunction("0000:00:02.0");
    m.rootHub("0000:00:02.0", 1, "5000", 4);
    const FakeDisk vda = fakeDisk("vda", 254, 0, 1);
    m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
    m.partition(vda, 1, 1, 2048, 100);
    m.mount(254, 1, "/", "/dev/vda1");
    FakeDisk b = fakeDisk("sdb", 8, 16, 5, "sg1");
    FakeDisk c = fakeDisk("sdc", 8, 32, 6, "sg2");
    // sr0, with major 11, is an optical drive: it gets a CD-ROM number and no PhysicalDrive
    // number.
    FakeDisk cd = fakeDisk("sr0", 11, 0, 8, "sg3", 5);
    m.usbDevice("usb1", 1, fakeUsb("A1"));
    m.usbDisk("1-1", b, 0);
    m.usbDevice("usb1", 2, fakeUsb("A2"));
    m.usbDisk("1-2", c, 1);
    m.usbDevice("usb1", 3, fakeUsb("A3"));
    m.usbDisk("1-3", cd, 2);

    HostMachine machine(m.roots());
    HostInventory inv = machine.inventory();
    EXPECT_EQ(inv.disk("vda")->physicalDrive, 0);
    EXPECT_EQ(inv.disk("sdb")->physicalDrive, 1);
    EXPECT_EQ(inv.disk("sdc")->physicalDrive, 2);
    EXPECT_EQ(inv.disk("sr0")->physicalDrive, -1);
    EXPECT_EQ(inv.disk("sr0")->cdromNumber, 0);
    // physicalDrive(n) and cdrom(n) look a disk up by its number.
    EXPECT_EQ(inv.physicalDrive(2)->name, "sdc");
    EXPECT_EQ(inv.cdrom(0)->name, "sr0");

    // sdb leaves; a new disk arrives and takes the free number 1; sdb comes
    // back under its old name with a new sequence number: a new disk, number 3.
    m.remove("sys/devices/pci0000:00/0000:00:02.0/usb1/1-1");
    m.remove("sys/block/sdb");
    m.remove("sys/bus/usb/devices/1-1");
    // Each inventory() call reads the machine anew, while HostMachine keeps the numbers between
    // calls, so number 1 is now free.
    EXPECT_EQ(machine.inventory().physicalDrive(1), nullptr);
    FakeDisk d = fakeDisk("sdd", 8, 48, 9, "sg4");
    m.usbDevice("usb1", 4, fakeUsb("A4"));
    m.usbDisk("1-4", d, 4);
    inv = machine.inventory();
    // sdd takes the lowest free number, 1, and sdc keeps its 2.
    EXPECT_EQ(inv.disk("sdd")->physicalDrive, 1);
    EXPECT_EQ(inv.disk("sdc")->physicalDrive, 2);
    // The same name with a new disk sequence counts as a different disk, so sdb does not get its
    // old number back; it takes the next free one, 3.
    b.diskseq = 10;
    m.usbDevice("usb1", 1, fakeUsb("A1"));
    m.usbDisk("1-1", b, 5);
    inv = machine.inventory();
    EXPECT_EQ(inv.disk("sdb")->physicalDrive, 3);
    EXPECT_EQ(inv.disk("vda")->physicalDrive, 0);
}

// PhysicalDrive 0 and every number a disk the machine runs from has had
// stay reserved while the program runs, and a claimed number stays with
// its claim: a bridge back from its reset never takes them, however free.
TEST(HostNumbering, SystemAndClaimedNumbersAreNeverGivenToAnotherDisk)
{
    FakeMachine m;
    m.pciFunction("0000:00:02.0");
    m.rootHub("0000:00:02.0", 1, "5000", 4);
    m.mount(0, 40, "/", "overlay", "overlay");   // a root traced to no disk
    const FakeDisk b = fakeDisk("sdb", 8, 16, 5, "sg1");
    m.usbDevice("usb1", 1, fakeUsb("A1"));
    m.usbDisk("1-1", b, 0);
    m.partition(b, 1, 17, 2048, 100);
    m.swap("/dev/sdb1");                          // the machine swaps to it
    m.usbDevice("usb1", 2, fakeUsb("A2"));
    m.usbDisk("1-2", fakeDisk("sdc", 8, 32, 6, "sg2"), 1);

    HostMachine machine(m.roots());
    HostInventory inv = machine.inventory();
    // The swap on sdb1 makes the USB disk sdb a system disk, so it takes 0.
    EXPECT_TRUE(inv.disk("sdb")->system);
    EXPECT_EQ(inv.disk("sdb")->physicalDrive, 0);
    EXPECT_EQ(inv.disk("sdc")->physicalDrive, 1);

    // The port's claim on sdc; then both drives reset and come back as new disks.
    const host::DiskDevice claimed{8, 32, 6};
    ASSERT_TRUE(host::HostOwnHolds::process().addClaim(1, claimed, [] { return true; }));
    for (const char* usb : {"1-1", "1-2"}) {
        m.remove(std::string("sys/devices/pci0000:00/0000:00:02.0/usb1/") + usb);
        m.remove(std::string("sys/bus/usb/devices/") + usb);
    }
    m.remove("sys/block/sdb");
    m.remove("sys/block/sdc");
    m.remove("sys/class/block/sdb1");
    m.remove("dev/sdb1");
    // With both disks gone, no disk holds 0.
    EXPECT_EQ(machine.inventory().physicalDrive(0), nullptr);
    m.usbDevice("usb1", 3, fakeUsb("A1"));
    m.usbDisk("1-3", fakeDisk("sdd", 8, 48, 9, "sg3"), 2);
    m.usbDevice("usb1", 4, fakeUsb("A2"));
    m.usbDisk("1-4", fakeDisk("sde", 8, 64, 10, "sg4"), 3);
    inv = machine.inventory();
    // The claim is reached through a static call rather than through this machine, so it is
    // dropped right after the read that needed it.
    host::HostOwnHolds::process().removeClaim(claimed);
    EXPECT_FALSE(inv.disk("sdd")->system);
    // 0 stays reserved for the system disk that has gone and 1 for the claim, so the new disks get
    // 2 and 3.
    EXPECT_EQ(inv.disk("sdd")->physicalDrive, 2);
    EXPECT_EQ(inv.disk("sde")->physicalDrive, 3);

    // A machine whose root leads to no disk: its first USB disk is no PhysicalDrive 0.
    FakeMachine plain;
    plain.pciFunction("0000:00:02.0");
    plain.rootHub("0000:00:02.0", 1, "5000", 4);
    plain.mount(0, 40, "/", "overlay", "overlay");
    plain.usbDevice("usb1", 1, fakeUsb("A1"));
    plain.usbDisk("1-1", b, 0);
    // Even with no system disk found, 0 stays unused, and the first USB disk takes 1.
    EXPECT_EQ(HostMachine(plain.roots()).inventory().disk("sdb")->physicalDrive, 1);
}

TEST(HostMachine, IdentityBreaksWhenTheDiskOrItsUsbDeviceChanges)
{
    struct Case {
        const char* what;
        void (*change)(FakeMachine&, const std::string& folder);
        bool same;
    };
    const Case cases[] = {
        {"nothing changed", [](FakeMachine&, const std::string&) {}, true},
        {"disk gone", [](FakeMachine& m, const std::string&) { m.remove("sys/class/block/sdb"); }, false},
        {"new disk sequence under the same name",
         [](FakeMachine& m, const std::string& f) { m.file(f + "/diskseq", "12\n"); }, false},
        {"USB device re-enumerated",
         [](FakeMachine& m, const std::string&) {
             m.file("sys/devices/pci0000:00/0000:00:02.0/usb2/2-2/devnum", "40\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoBusMachine t;
        HostMachine machine(t.m.roots());
        HostInventory inv = machine.inventory();
        // identityOf records the disk together with its USB device; busnum 2 is the USB 3 bus that
        // sdb is on.
        host::DiskIdentity id = HostMachine::identityOf(inv, *inv.disk("sdb"));
        EXPECT_EQ(id.busnum, 2);
        c.change(t.m, t.m.blockFolder("sdb"));
        // stillSame rereads the machine and compares it with the record: a missing disk, a new
        // diskseq or a new devnum each break the identity.
        EXPECT_EQ(machine.stillSame(id), c.same);
    }
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

TEST(Sysfs, AttributesThatAreNotThereOrNotTextAreNone)
{
    FakeMachine m;
    m.file("sys/a/number", "42\n");
    m.file("sys/a/hex", "0x0c0330\n");
    m.file("sys/a/words", "not a number\n");
    // The trailing spaces stand for the padding that sysfs puts on vendor names.
    m.file("sys/a/padded", "KRV     \n");
    struct Case {
        const char* path;
        std::optional<std::string> text;
    };
    for (const Case& c : {Case{"sys/a/number", "42"}, Case{"sys/a/padded", "KRV"}, Case{"sys/a", std::nullopt},
                          Case{"sys/a/missing", std::nullopt}})
        EXPECT_EQ(host::sysfs::read(m.path(c.path)), c.text) << c.path;
    // With false, the trailing spaces are kept, but the newline is still dropped.
    EXPECT_EQ(host::sysfs::read(m.path("sys/a/padded"), false), "KRV     ");
    EXPECT_EQ(host::sysfs::readNumber(m.path("sys/a/number")), 42);
    // With base 16, the 0x prefix is accepted.
    EXPECT_EQ(host::sysfs::readNumber(m.path("sys/a/hex"), 16), 0x0c0330);
    // Text that is not a number gives nullopt, not 0.
    EXPECT_EQ(host::sysfs::readNumber(m.path("sys/a/words")), std::nullopt);
    // readBinary refuses a folder as well.
    EXPECT_EQ(host::sysfs::readBinary(m.path("sys/a")), std::nullopt);
}

}  // namespace
}  // namespace krv::test
