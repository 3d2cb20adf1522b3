// Bridges that leave and come back under the host backend on a real
// kernel: its scan follows them, its notices name the right drive, nothing
// waits without end, and a handle opened before a drive left fails with
// "device gone" (1167) from then on, whoever holds the drive's number or
// disk node afterwards. The scenario's bench: ports 1 and 2 on USB 3, serials
// KRVRIGEVT1 and KRVRIGEVT2, port 2 unplugged at first.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/host/HostInventory.h"
#include "platform/host/HostPlatform.h"
#include "platform/host/HostRoots.h"
#include "device/BridgeChips.h"

namespace krv {
namespace {

using guest::relay;
using guest::waitFor;

constexpr char kFirst[] = "KRVRIGEVT1";
constexpr char kSecond[] = "KRVRIGEVT2";

struct Target {
    int number = -1;
    std::string serial;
    std::string devicePath;
};

// What a scan of the program finds: every disk interface the device-setup
// service offers, opened and asked for its number and serial.
std::vector<Target> scan(Platform& platform)
{
    std::vector<Target> out;
    for (const DeviceNode& node : platform.deviceSetup().devices()) {
        for (const DeviceInterface& i : node.interfaces) {
            if (!(i.interfaceClass == interfaceclass::kDisk))
                continue;
            std::unique_ptr<StorageHandle> h = platform.deviceSetup().openInterface(i.devicePath);
            StorageDeviceNumber number;
            StorageDeviceDescriptor descriptor;
            if (h && h->deviceNumber(number) && h->deviceDescriptor(descriptor))
                out.push_back({int(number.deviceNumber), descriptor.serialNumber.value_or(""), i.devicePath});
        }
    }
    return out;
}

std::optional<Target> find(Platform& platform, const std::string& serial)
{
    for (const Target& t : scan(platform))
        if (t.serial == serial)
            return t;
    return std::nullopt;
}

// The disk node and sequence number the kernel gave the drive behind the
// USB device with this serial.
struct Node {
    std::string name;
    uint64_t diskseq = 0;
};

std::optional<Node> nodeOf(const std::string& serial)
{
    host::HostInventory inv = host::HostInventory::read(host::HostRoots::fromEnvironment());
    for (const host::DiskEntry& d : inv.disks)
        if (d.onUsb() && inv.usbDevices[d.usbDevice].serial == serial)
            return Node{d.name, d.diskseq.value_or(0)};
    return std::nullopt;
}

// Reads register C8FF: a vendor command only this test sends, so a port's
// log shows whether it reached that port.
bool readRegister(ScsiDevice& device, uint8_t& value)
{
    ScsiCommand c;
    const uint8_t cdb[] = {0xE4, 0x01, 0x00, 0xC8, 0xFF, 0x00};
    std::memcpy(c.cdb, cdb, sizeof cdb);
    c.cdbLength = sizeof cdb;
    c.direction = DataDirection::In;
    c.data = &value;
    c.dataLength = 1;
    c.timeoutSeconds = 20;
    return device.execute(c) && c.scsiStatus == 0;
}

bool inquiry(ScsiDevice& device)
{
    uint8_t data[36] = {};
    ScsiCommand c;
    const uint8_t cdb[] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(c.cdb, cdb, sizeof cdb);
    c.cdbLength = sizeof cdb;
    c.direction = DataDirection::In;
    c.data = data;
    c.dataLength = sizeof data;
    c.timeoutSeconds = 20;
    return device.execute(c) && c.scsiStatus == 0 && c.transferred == sizeof data;
}

// Fails the way a handle on a gone drive must: false, last error 1167,
// quickly.
void expectGone(ScsiDevice& device, const char* what)
{
    SCOPED_TRACE(what);
    const auto start = std::chrono::steady_clock::now();
    uint8_t value = 0;
    setLastError(0);
    EXPECT_FALSE(readRegister(device, value));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    StorageDeviceNumber number;
    EXPECT_FALSE(device.deviceNumber(number));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

void expectGone(BlockDevice& disk, const char* what)
{
    SCOPED_TRACE(what);
    std::vector<uint8_t> sector(4096);
    size_t done = 99;
    setLastError(0);
    EXPECT_FALSE(disk.read(0, sector.data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    EXPECT_EQ(done, 0u);
}

size_t registerReadsIn(const std::string& log)
{
    size_t n = 0;
    for (size_t at = log.find("E4 01 00 C8 FF"); at != std::string::npos; at = log.find("E4 01 00 C8 FF", at + 1))
        ++n;
    return n;
}

// The notices of kind `kind` for disks waiting in the queue, by path.
std::vector<std::string> takeDiskNotices(DeviceEvents& events, DeviceEventKind kind)
{
    std::vector<std::string> paths;
    DeviceEvent e;
    while (events.take(e, 0))
        if (e.kind == kind && e.interfaceClass == interfaceclass::kDisk)
            paths.push_back(e.devicePath);
    return paths;
}

class GuestDriveEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRV_GUEST_ONLY();
        std::string error;
        platform_ = host::createHostPlatform("guest-tests", vecBridgeChipTexts(), error);
        ASSERT_TRUE(platform_) << error;
        platform_->deviceEvents().registerClass(interfaceclass::kDisk);
        ASSERT_TRUE(waitFor(40, [&] { return find(*platform_, kFirst).has_value(); }))
            << "the first bridge never showed in the scan";
    }

    Target target(const char* serial)
    {
        std::optional<Target> t = find(*platform_, serial);
        EXPECT_TRUE(t) << serial << " is not in the scan";
        return t.value_or(Target{});
    }
    bool inScan(const char* serial) { return find(*platform_, serial).has_value(); }
    bool gone(const char* serial) { return !inScan(serial); }

    std::unique_ptr<Platform> platform_;
};

TEST_F(GuestDriveEvents, AHandleOnAnUnpluggedDriveNeverReachesTheBridgeThatTookItsPlace)
{
    const Target first = target(kFirst);
    const Node firstNode = nodeOf(kFirst).value_or(Node{});
    std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, first.number);
    ASSERT_TRUE(scsi) << lastError();
    std::unique_ptr<BlockDevice> disk = platform_->blockDevices().openDisk(first.number, BlockAccess::Read);
    ASSERT_TRUE(disk) << lastError();
    ASSERT_TRUE(inquiry(*scsi));
    std::vector<uint8_t> sector(4096);
    size_t done = 0;
    ASSERT_TRUE(disk->read(0, sector.data(), 512, done));
    takeDiskNotices(platform_->deviceEvents(), DeviceEventKind::Arrival);

    relay("unplug 1");
    ASSERT_TRUE(waitFor(30, [&] { return gone(kFirst); })) << "the scan still shows the unplugged drive";
    expectGone(*scsi, "pass-through after the unplug");
    expectGone(*disk, "disk after the unplug");
    ASSERT_TRUE(waitFor(10, [&] { return platform_->deviceEvents().pending() > 0; }));
    std::vector<std::string> removed = takeDiskNotices(platform_->deviceEvents(), DeviceEventKind::RemoveComplete);
    EXPECT_EQ(removed, std::vector<std::string>{first.devicePath});
    // The kernel keeps a disk node's name while a handle holds it open:
    // only with the disk handle closed can the next bridge take the name
    // the pass-through handle's drive had.
    disk.reset();

    relay("plug 2");
    ASSERT_TRUE(waitFor(40, [&] { return inScan(kSecond); })) << "the second bridge never showed";
    const Target second = target(kSecond);
    const Node secondNode = nodeOf(kSecond).value_or(Node{});
    std::printf("first drive %d on %s, second drive %d on %s\n", first.number, firstNode.name.c_str(),
                second.number, secondNode.name.c_str());
    // The freed number and node go to the newcomer: the case that matters.
    EXPECT_EQ(second.number, first.number);
    EXPECT_EQ(secondNode.name, firstNode.name);
    EXPECT_GT(secondNode.diskseq, firstNode.diskseq);
    expectGone(*scsi, "pass-through with the second bridge on the old number and node");
    EXPECT_EQ(registerReadsIn(relay("log 2")), 0u) << "a command of the old handle reached the second bridge";
    std::vector<std::string> arrived = takeDiskNotices(platform_->deviceEvents(), DeviceEventKind::Arrival);
    EXPECT_EQ(arrived, std::vector<std::string>{second.devicePath});

    // The first drive back is a new drive: its old handles stay gone, a new
    // one works.
    relay("plug 1");
    ASSERT_TRUE(waitFor(40, [&] { return inScan(kFirst); })) << "the first bridge never came back";
    const Target back = target(kFirst);
    EXPECT_NE(back.number, second.number);
    expectGone(*scsi, "pass-through after the drive came back");
    std::unique_ptr<ScsiDevice> fresh = platform_->scsi().open(DriveKind::PhysicalDrive, back.number);
    ASSERT_TRUE(fresh) << lastError();
    uint8_t value = 0;
    EXPECT_TRUE(readRegister(*fresh, value));
    EXPECT_EQ(registerReadsIn(relay("log 1")), 1u);
    EXPECT_EQ(registerReadsIn(relay("log 2")), 0u);
}

TEST_F(GuestDriveEvents, ABridgeThatDropsOffAtACommandEndsItAndStaysGoneUntilPlugged)
{
    const Target first = target(kFirst);
    std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, first.number);
    ASSERT_TRUE(scsi) << lastError();
    relay("fault 1 drop --cdb E4");
    const auto start = std::chrono::steady_clock::now();
    uint8_t value = 0;
    EXPECT_FALSE(readRegister(*scsi, value)) << "the command the bridge dropped off at was answered";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40)) << "the dropped command hung";
    ASSERT_TRUE(waitFor(30, [&] { return gone(kFirst); })) << "the scan still shows the dropped drive";
    expectGone(*scsi, "after the drop");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(gone(kFirst)) << "came back without a plug";

    relay("plug 1");
    ASSERT_TRUE(waitFor(40, [&] { return inScan(kFirst); })) << "never came back after the plug";
    expectGone(*scsi, "after the plug");
    std::unique_ptr<ScsiDevice> fresh = platform_->scsi().open(DriveKind::PhysicalDrive, target(kFirst).number);
    ASSERT_TRUE(fresh) << lastError();
    EXPECT_TRUE(inquiry(*fresh));
}

TEST_F(GuestDriveEvents, ACpuResetIsADepartureAndANewArrival)
{
    const Target first = target(kFirst);
    const Node before = nodeOf(kFirst).value_or(Node{});
    std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, first.number);
    ASSERT_TRUE(scsi) << lastError();
    takeDiskNotices(platform_->deviceEvents(), DeviceEventKind::Arrival);
    ScsiCommand reset;
    const uint8_t cdb[] = {0xE8, 0x50, 0, 0, 0, 0};
    std::memcpy(reset.cdb, cdb, sizeof cdb);
    reset.cdbLength = sizeof cdb;
    reset.timeoutSeconds = 20;
    scsi->execute(reset);  // answered before the bridge leaves, or cut off by its leaving
    // Back under a new node: a new disk sequence number, in the scan again.
    ASSERT_TRUE(waitFor(40, [&] {
        std::optional<Node> now = nodeOf(kFirst);
        return now && now->diskseq != before.diskseq && inScan(kFirst);
    })) << "the reset bridge never came back as a new disk";
    expectGone(*scsi, "after the reset");
    std::unique_ptr<ScsiDevice> fresh = platform_->scsi().open(DriveKind::PhysicalDrive, target(kFirst).number);
    ASSERT_TRUE(fresh) << lastError();
    EXPECT_TRUE(inquiry(*fresh));
    // The notices: the old disk left, the new one arrived, in that order.
    std::vector<DeviceEvent> notices;
    DeviceEvent e;
    while (platform_->deviceEvents().take(e, 0))
        if (e.interfaceClass == interfaceclass::kDisk)
            notices.push_back(e);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, DeviceEventKind::RemoveComplete);
    EXPECT_EQ(notices[0].devicePath, first.devicePath);
    EXPECT_EQ(notices[1].kind, DeviceEventKind::Arrival);
}

}  // namespace
}  // namespace krv
