// The machine's snapshot: a scan's many questions are answered from one
// reading of sysfs; a kernel notice, a reset sent to a bridge or a look-up
// that misses reads it again; the checks before a change never use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDeviceEvents.h"
#include "platform/host/HostDeviceSetup.h"
#include "platform/host/HostMachineCatalog.h"
#include "platform/host/HostScsi.h"
#include "platform/host/HostUsbTree.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

using host::HostMachine;

// Counts the opens inotify sees in a few folders of the fixture: a folder
// opened for its listing counts under its own name, a file opened in it
// under "folder/file".
class OpenCounter {
public:
    explicit OpenCounter(const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const std::string& folder : folders)
            watches_[::inotify_add_watch(fd_, folder.c_str(), IN_OPEN)] = folder;
    }
    ~OpenCounter() { ::close(fd_); }

    std::map<std::string, int> take()
    {
        std::map<std::string, int> counts;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                ++counts[watches_[event->wd] + (event->len ? "/" + std::string(event->name) : "")];
                at += sizeof(inotify_event) + event->len;
            }
        return counts;
    }

private:
    int fd_;
    std::map<int, std::string> watches_;
};

// One xHCI: a USB 2 bus with a hub on port 1 and a Bulk-Only bridge behind
// it, a USB 3 bus with two UAS bridges; the system disk on virtio.
struct ScanMachine {
    FakeMachine m;
    std::shared_ptr<HostMachine> machine = std::make_shared<HostMachine>(m.roots(), hostBridgeChips());
    std::vector<uint8_t> sent;   // first CDB byte of each SG_IO
    host::SgIoCall sgIo = [this](int, sg_io_hdr_t& h) {
        sent.push_back(h.cmdp[0]);
        h.status = 0;
        h.resid = 0;
        return 0;
    };
    host::HostUsbTree tree{machine};
    host::HostDeviceSetup setup{machine};
    host::HostScsi scsi{machine, sgIo};

    ScanMachine()
    {
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 1, "480", 4);
        m.rootHub("0000:00:02.0", 2, "5000", 4);
        m.usbDevice("usb1", 1, fakeUsb("", "480", "hub", 4));
        m.usbDevice("1-1", 3, fakeUsb("HUBBED000001", "480"));
        m.usbDisk("1-1.3", fakeDisk("sda", 8, 0, 6, "sg0"), 1);
        m.usbDevice("usb2", 1, fakeUsb("SUPER0000001", "5000", "uas"));
        m.usbDisk("2-1", fakeDisk("sdb", 8, 16, 7, "sg1"), 2);
        m.usbDevice("usb2", 2, fakeUsb("SUPER0000002", "5000", "uas"));
        m.usbDisk("2-2", fakeDisk("sdc", 8, 32, 8, "sg2"), 3);
        FakeDisk vda = fakeDisk("vda", 254, 0, 1);
        m.pciFunction("0000:00:05.0", 0x1af4, 0x1001, 0x010000);
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 1, 1, 2048, 100);
        m.mount(254, 1, "/", "/dev/vda1");
    }

    // A third bridge arrives on the USB 3 bus's port 3 (the root hub's port 7).
    void plugThird()
    {
        m.usbDevice("usb2", 3, fakeUsb("SUPER0000003", "5000", "uas"));
        m.usbDisk("2-3", fakeDisk("sdd", 8, 48, 9, "sg3"), 4);
    }

    std::unique_ptr<UsbHub> rootHub()
    {
        auto controller = tree.openHostController(tree.hostControllerPaths().at(0));
        std::string name;
        EXPECT_TRUE(controller && controller->rootHubName(name));
        return tree.openHub(name);
    }

    // What a scan asks: every port of every hub (its connection, a device's
    // driver key and strings, a hub's name and the hub itself), then the
    // device nodes, each disk's interface and its drive through the
    // pass-through. Returns the serial strings seen on the ports.
    std::vector<std::string> scan()
    {
        std::vector<std::string> serials;
        std::function<void(UsbHub&)> walk = [&](UsbHub& hub) {
            UsbNodeInformation node;
            ASSERT_TRUE(hub.nodeInformation(node));
            for (uint32_t port = 1; port <= node.numberOfPorts; ++port) {
                UsbConnectionInfo info;
                ASSERT_TRUE(hub.connectionInformation(port, info));
                if (info.status != UsbConnectionStatus::DeviceConnected)
                    continue;
                std::string key, name;
                ASSERT_TRUE(hub.driverKeyName(port, key));
                ASSERT_TRUE(hub.connectionName(port, name));
                if (info.deviceIsHub) {
                    auto child = tree.openHub(name);
                    ASSERT_NE(child, nullptr);
                    walk(*child);
                    continue;
                }
                std::vector<uint8_t> text;
                std::string serial;
                for (uint8_t index : {info.deviceDescriptor.iManufacturer, info.deviceDescriptor.iProduct,
                                      info.deviceDescriptor.iSerialNumber})
                    if (index && hub.descriptor(port, usbdesc::value(usbdesc::kString, index), 0x0409, 255, text) &&
                        index == info.deviceDescriptor.iSerialNumber)
                        for (size_t i = 2; i + 1 < text.size(); i += 2)
                            serial.push_back(static_cast<char>(text[i]));
                serials.push_back(serial);
            }
        };
        auto root = rootHub();
        EXPECT_NE(root, nullptr);
        if (root)
            walk(*root);
        for (const DeviceNode& n : setup.devices())
            for (const DeviceInterface& i : n.interfaces) {
                if (i.interfaceClass != interfaceclass::kDisk)
                    continue;
                auto handle = setup.openInterface(i.devicePath);
                StorageDeviceNumber number;
                EXPECT_TRUE(handle && handle->deviceNumber(number)) << i.devicePath;
                if (!handle)
                    continue;
                auto drive = scsi.open(DriveKind::PhysicalDrive, static_cast<int>(number.deviceNumber));
                EXPECT_NE(drive, nullptr) << number.deviceNumber;
            }
        return serials;
    }

    bool connected(UsbHub& root, uint32_t port)
    {
        UsbConnectionInfo info;
        EXPECT_TRUE(root.connectionInformation(port, info));
        return info.status == UsbConnectionStatus::DeviceConnected;
    }
};

TEST(HostSnapshot, AScanReadsTheMachineOnce)
{
    ScanMachine t;
    t.machine->followChanges();
    const std::string bridge = t.m.path("sys/devices/pci0000:00/0000:00:02.0/usb2/2-1");
    OpenCounter opens({t.m.path("sys/bus/usb/devices"), t.m.path("sys/block"), bridge, t.m.path("proc/self")});
    const std::vector<std::string> first = t.scan();
    EXPECT_EQ(first, (std::vector<std::string>{"HUBBED000001", "SUPER0000001", "SUPER0000002"}));
    std::map<std::string, int> counts = opens.take();
    // One listing of the USB devices and of the disks, one reading of a
    // bridge's attributes and of the mount table, whatever the scan asked.
    EXPECT_EQ(counts[t.m.path("sys/bus/usb/devices")], 1);
    EXPECT_EQ(counts[t.m.path("sys/block")], 1);
    EXPECT_EQ(counts[bridge + "/descriptors"], 1);
    EXPECT_EQ(counts[bridge + "/serial"], 1);
    EXPECT_EQ(counts[t.m.path("proc/self/mountinfo")], 1);

    // Nothing changed: the next scan reads no listing again.
    EXPECT_EQ(t.scan(), first);
    counts = opens.take();
    EXPECT_EQ(counts[t.m.path("sys/bus/usb/devices")], 0);
    EXPECT_EQ(counts[t.m.path("sys/block")], 0);
}

TEST(HostSnapshot, WithoutTheKernelsNoticesEveryLookUpReadsTheMachine)
{
    ScanMachine t;   // changes not followed: a test tree, or no uevent socket
    auto root = t.rootHub();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(t.connected(*root, 7));
    t.plugThird();
    EXPECT_TRUE(t.connected(*root, 7));
}

// The snapshot is taken, the third bridge arrives, and then something
// tells (or does not tell) the machine: what its port reads afterwards.
TEST(HostSnapshot, ANoticeAResetOrAMissReadsTheMachineAgain)
{
    struct Case {
        const char* what;
        std::function<void(ScanMachine&)> tell;
        bool seen;
    };
    const std::vector<Case> cases = {
        {"nothing told: the snapshot stands", [](ScanMachine&) {}, false},
        {"the bridge's CPU reset sent to another drive",
         [](ScanMachine& t) {
             auto drive = t.scsi.open(DriveKind::PhysicalDrive, t.machine->inventory().disk("sdb")->physicalDrive);
             ASSERT_NE(drive, nullptr);
             ScsiCommand reset;
             reset.cdb[0] = 0xE8;
             reset.cdb[1] = 0x50;
             reset.cdbLength = 6;
             ASSERT_TRUE(drive->execute(reset)) << lastError();
             ASSERT_EQ(t.sent.back(), 0xE8);
         },
         true},
        {"a look-up of the new drive misses the snapshot",
         [](ScanMachine& t) {
             // The numbering gives the new disk the next free number.
             EXPECT_NE(t.scsi.open(DriveKind::PhysicalDrive, 4), nullptr) << lastError();
         },
         true},
        {"a look-up of the new disk's interface misses the snapshot",
         [](ScanMachine& t) {
             // Its path as the machine read now names it: the disk node
             // under the new bridge's node.
             std::string path;
             host::HostDeviceSetup now(std::make_shared<HostMachine>(t.m.roots(), hostBridgeChips()));
             for (const DeviceNode& n : now.devices())
                 if (n.parentInstanceId.find("SUPER0000003") != std::string::npos &&
                     n.classGuid == setupclass::kDiskDrive)
                     path = n.interfaces.at(0).devicePath;
             ASSERT_FALSE(path.empty());
             EXPECT_NE(t.setup.openInterface(path), nullptr);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanMachine t;
        t.machine->followChanges();
        auto root = t.rootHub();
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(t.connected(*root, 7));
        t.plugThird();
        c.tell(t);
        EXPECT_EQ(t.connected(*root, 7), c.seen);
    }
}

// The kernel's notices, heard on the device-notice socket, drop the
// snapshot before the notice is queued; the machine follows changes only
// while they are heard.
TEST(HostSnapshot, AKernelNoticeReadsTheMachineAgain)
{
    ScanMachine t;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    HostChangeHooks hooks{[&](bool heard, int socket) { t.machine->followChanges(heard, socket); },
                          [&] { t.machine->changed(); }};
    auto events = std::make_unique<HostDeviceEvents>(pair[0], false, t.m.roots().sys, nullptr,
                                                     [] { return uint64_t{0}; }, hooks);
    events->registerClass(interfaceclass::kUsbDevice);
    ASSERT_TRUE(t.machine->followsChanges());
    auto root = t.rootHub();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(t.connected(*root, 7));
    t.plugThird();
    EXPECT_FALSE(t.connected(*root, 7));   // not told yet
    const std::string notice = "add@/devices/pci0000:00/0000:00:02.0/usb2/2-3" + std::string(1, '\0') +
                               "ACTION=add" + std::string(1, '\0') +
                               "DEVPATH=/devices/pci0000:00/0000:00:02.0/usb2/2-3" + std::string(1, '\0') +
                               "SUBSYSTEM=usb" + std::string(1, '\0') + "DEVTYPE=usb_device" +
                               std::string(1, '\0') + "SEQNUM=1" + std::string(1, '\0');
    ASSERT_EQ(::send(pair[1], notice.data(), notice.size(), 0), ssize_t(notice.size()));
    DeviceEvent got;
    ASSERT_TRUE(events->take(got, krv::test::kHangGuardMs));
    EXPECT_TRUE(t.connected(*root, 7));

    // The socket fails: nothing tells of changes any more, so nothing is kept.
    ::close(pair[1]);
    ::shutdown(pair[0], SHUT_RDWR);
    EXPECT_TRUE(krv::test::pollUntil([&] { return !t.machine->followsChanges(); }));
    t.m.remove("sys/devices/pci0000:00/0000:00:02.0/usb2/2-3");
    t.m.remove("sys/bus/usb/devices/2-3");
    EXPECT_FALSE(t.connected(*root, 7));
}

// The kernel queues a notice before the call that made the change returns;
// the listener reads it a moment later. Until it has, a notice waiting on
// the socket already counts.
TEST(HostSnapshot, ANoticeNotReadYetCountsAsAChange)
{
    ScanMachine t;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    t.machine->followChanges(true, pair[0]);
    auto root = t.rootHub();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(t.connected(*root, 7));
    t.plugThird();
    EXPECT_FALSE(t.connected(*root, 7));
    ASSERT_EQ(::send(pair[1], "add@/x", 6, 0), 6);
    EXPECT_TRUE(t.connected(*root, 7));
    t.machine->followChanges(false);
    ::close(pair[0]);
    ::close(pair[1]);
}

// A handle's device number and descriptor, asked again and again while the
// system matches drives, come from the snapshot; once a notice tells of a
// new disk under the name, they fail.
TEST(HostSnapshot, AHandlesQuestionsComeFromTheSnapshotUntilAChange)
{
    ScanMachine t;
    t.machine->followChanges();
    auto drive = t.scsi.open(DriveKind::PhysicalDrive, t.machine->inventory().disk("sdb")->physicalDrive);
    ASSERT_NE(drive, nullptr);
    const std::string block = t.m.path(t.m.blockFolder("sdb"));
    OpenCounter opens({block});
    StorageDeviceNumber number;
    StorageDeviceDescriptor descriptor;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(drive->deviceNumber(number));
        ASSERT_TRUE(drive->deviceDescriptor(descriptor));
    }
    EXPECT_EQ(descriptor.serialNumber, "SUPER0000001");
    EXPECT_EQ(opens.take()[block + "/diskseq"], 0);

    t.m.file(t.m.blockFolder("sdb") + "/diskseq", "70\n");
    t.machine->changed();   // as the notice of the new disk does
    setLastError(0);
    EXPECT_FALSE(drive->deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_FALSE(drive->deviceDescriptor(descriptor));
}

// The checks right before a change read the machine as it is, never the
// snapshot: a disk whose identity changed after it was read is refused,
// and nothing is sent.
TEST(HostSnapshot, TheCheckBeforeAChangeReadsTheMachineAfresh)
{
    struct Case {
        const char* what;
        std::function<void(FakeMachine&)> change;
    };
    const std::string usb = "sys/devices/pci0000:00/0000:00:02.0/usb2/2-1";
    const std::vector<Case> cases = {
        {"a new disk under the name (diskseq)", [](FakeMachine& m) { m.file(m.blockFolder("sdb") + "/diskseq", "70\n"); }},
        {"the bridge enumerated again (devnum)", [&](FakeMachine& m) { m.file(usb + "/devnum", "90\n"); }},
        {"the disk gone", [](FakeMachine& m) { m.remove("sys/class/block/sdb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanMachine t;
        t.machine->followChanges();
        auto drive = t.scsi.open(DriveKind::PhysicalDrive, t.machine->inventory().disk("sdb")->physicalDrive);
        ASSERT_NE(drive, nullptr);
        c.change(t.m);
        uint8_t image[64] = {};
        ScsiCommand write;
        write.cdb[0] = 0xE1;
        write.cdb[1] = 0x50;
        write.cdbLength = 6;
        write.direction = DataDirection::Out;
        write.data = image;
        write.dataLength = sizeof image;
        setLastError(0);
        EXPECT_FALSE(drive->execute(write));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        EXPECT_TRUE(t.sent.empty());
    }
}

// A scan opens each bridge's drive (its number, its chip, its serial): each
// open reads the disk it opens, never every disk again, so a scan's reads
// grow with the drives, not with their square.
TEST(HostSnapshot, OpeningADriveReadsNoOtherDisk)
{
    const auto diskseqReadsPerDrive = [](int nDrives) {
        FakeMachine m;
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 2, "5000", nDrives);
        std::vector<std::string> names;
        for (int i = 0; i < nDrives; ++i) {
            const std::string name = std::string("sd") + static_cast<char>('b' + i);
            char serial[24];
            std::snprintf(serial, sizeof serial, "BRIDGE%04d", i + 1);
            m.usbDevice("usb2", i + 1, fakeUsb(serial, "5000", "uas"));
            m.usbDisk("2-" + std::to_string(i + 1),
                      fakeDisk(name, 8, 16 * static_cast<unsigned>(i + 1), 10 + static_cast<uint64_t>(i),
                               "sg" + std::to_string(i)),
                      i);
            std::filesystem::resize_file(m.path("dev/" + name), 1 << 20);
            names.push_back(name);
        }
        auto machine = std::make_shared<HostMachine>(m.roots(), hostBridgeChips());
        machine->followChanges();
        HostDiskServices services = makeHostDiskServices(machine);
        std::vector<std::string> folders;
        for (const std::string& name : names)
            folders.push_back(m.path(m.blockFolder(name)));
        OpenCounter opens(folders);
        for (int round = 0; round < 3; ++round)
            for (const std::string& name : names) {
                const int number = machine->inventory().disk(name)->physicalDrive;
                const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
                auto drive = services.blockDevices->open(path, BlockAccess::Read, BlockShare::ReadWrite);
                EXPECT_TRUE(drive) << path << ": " << lastError();
            }
        std::map<std::string, int> counts = opens.take();
        int nReads = 0;
        for (const std::string& folder : folders)
            nReads += counts[folder + "/diskseq"];
        return static_cast<double>(nReads) / nDrives;
    };
    // Three opens of each drive: at most a few reads of its own each time,
    // the same with two drives or twelve.
    const double dTwo = diskseqReadsPerDrive(2);
    const double dTwelve = diskseqReadsPerDrive(12);
    EXPECT_LE(dTwo, 12.0);
    EXPECT_EQ(dTwelve, dTwo);
}

}  // namespace
}  // namespace krv::test
