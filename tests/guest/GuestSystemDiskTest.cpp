// The guest's NVMe system disk under the host backend: numbered first
// (PhysicalDrive 0), and every write path of the backend refuses it. The
// rig's check of the disk image after the scenario proves that no byte of
// it changed, whatever a path answered. A USB stick beside the bridge (the
// bench's USB disk, whose INQUIRY names no bridge chip) is only read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/StorageInfo.h"
#include "platform/host/HostPlatform.h"
#include "platform/host/Sysfs.h"
#include "device/BridgeChips.h"

namespace krv {
namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

TEST(GuestSystemDisk, IsDriveZeroAndNoWritePathOfTheBackendTakesIt)
{
    KRV_GUEST_ONLY();
    std::string error;
    std::unique_ptr<Platform> platform = host::createHostPlatform("guest-tests", vecBridgeChipTexts(), error);
    ASSERT_TRUE(platform) << error;

    std::unique_ptr<ScsiDevice> scsi = platform->scsi().open(DriveKind::PhysicalDrive, 0);
    ASSERT_TRUE(scsi) << lastError();
    StorageDeviceDescriptor descriptor;
    ASSERT_TRUE(scsi->deviceDescriptor(descriptor)) << lastError();
    EXPECT_EQ(trimmed(descriptor.serialNumber.value_or("")), "RIGSYSTEM0");
    EXPECT_EQ(descriptor.busType, bustype::kNvme);

    // A WRITE(10) of one sector through pass-through.
    std::vector<uint8_t> sector(512, 0xA5);
    ScsiCommand write;
    const uint8_t cdb[] = {0x2A, 0, 0, 0, 0, 100, 0, 0, 1, 0};
    std::memcpy(write.cdb, cdb, sizeof cdb);
    write.cdbLength = sizeof cdb;
    write.direction = DataDirection::Out;
    write.data = sector.data();
    write.dataLength = uint32_t(sector.size());
    write.timeoutSeconds = 10;
    EXPECT_FALSE(scsi->execute(write) && write.scsiStatus == 0 && write.transferred == sector.size());

    // The disk opened for writing, shared and exclusive.
    for (BlockShare share : {BlockShare::ReadWrite, BlockShare::None}) {
        std::unique_ptr<BlockDevice> disk = platform->blockDevices().openDisk(0, BlockAccess::ReadWrite, share);
        if (!disk)
            continue;
        size_t done = 99;
        EXPECT_FALSE(disk->write(100 * 512, sector.data(), sector.size(), done));
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(disk->setPartitionType(0x07));
    }
}

// The access mode of this process's descriptors open on `node`.
std::vector<int> openModesOf(const std::string& node)
{
    std::vector<int> modes;
    for (const std::string& fd : host::sysfs::list("/proc/self/fd")) {
        char target[256] = {};
        if (::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) <= 0 || node != target)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("flags:"))
                modes.push_back(static_cast<int>(std::stoul(line.substr(6), nullptr, 8)) & O_ACCMODE);
    }
    return modes;
}

TEST(GuestSystemDisk, AUsbStickIsOpenedReadOnlyAndNothingThatWritesReachesIt)
{
    KRV_GUEST_ONLY();
    constexpr char kStickSerial[] = "BM20240601A0C3F9";  // the bench's USB disk
    std::string error;
    std::unique_ptr<Platform> platform = host::createHostPlatform("guest-tests", vecBridgeChipTexts(), error);
    ASSERT_TRUE(platform) << error;
    std::string disk;
    for (const std::string& name : host::sysfs::list("/sys/block"))
        if (host::sysfs::read("/sys/block/" + name + "/device/../../../../serial").value_or("") == kStickSerial)
            disk = name;
    ASSERT_FALSE(disk.empty()) << "no USB stick in the guest";
    const std::vector<std::string> sg = host::sysfs::list("/sys/block/" + disk + "/device/scsi_generic");
    ASSERT_EQ(sg.size(), 1u);
    int number = -1;
    for (int n = 0; n < 8 && number < 0; ++n) {
        std::unique_ptr<ScsiDevice> scsi = platform->scsi().open(DriveKind::PhysicalDrive, n);
        StorageDeviceDescriptor d;
        if (scsi && scsi->deviceDescriptor(d) && trimmed(d.serialNumber.value_or("")) == kStickSerial)
            number = n;
    }
    ASSERT_GT(number, 0);

    std::unique_ptr<ScsiDevice> stick = platform->scsi().open(DriveKind::PhysicalDrive, number);
    ASSERT_TRUE(stick) << lastError();
    EXPECT_EQ(openModesOf("/dev/" + sg[0]), std::vector<int>{O_RDONLY});

    // What the discovery asks of every disk still goes.
    std::vector<uint8_t> answer(38);
    ScsiCommand inquiry;
    const uint8_t inquiryCdb[] = {0x12, 0, 0, 0, 38, 0};
    std::memcpy(inquiry.cdb, inquiryCdb, sizeof inquiryCdb);
    inquiry.cdbLength = sizeof inquiryCdb;
    inquiry.direction = DataDirection::In;
    inquiry.data = answer.data();
    inquiry.dataLength = uint32_t(answer.size());
    inquiry.timeoutSeconds = 10;
    ASSERT_TRUE(stick->execute(inquiry)) << lastError();
    EXPECT_EQ(inquiry.scsiStatus, 0);

    // Read through the pass-through itself: a write that got past the
    // backend would be on the medium, not in the block layer's cache.
    auto firstSector = [&] {
        std::vector<uint8_t> sector(512);
        ScsiCommand read;
        const uint8_t cdb[] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        std::memcpy(read.cdb, cdb, sizeof cdb);
        read.cdbLength = sizeof cdb;
        read.direction = DataDirection::In;
        read.data = sector.data();
        read.dataLength = uint32_t(sector.size());
        read.timeoutSeconds = 10;
        EXPECT_TRUE(stick->execute(read) && read.scsiStatus == 0) << lastError();
        return sector;
    };
    const std::vector<uint8_t> before = firstSector();
    std::vector<uint8_t> ones(512, 0xA5);
    struct Case {
        const char* what;
        std::vector<uint8_t> cdb;
        DataDirection direction;
    };
    const Case cases[] = {
        {"WRITE(10) of sector 0", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::Out},
        {"a vendor write", {0xE1, 0x50, 0, 0, 0, 0}, DataDirection::Out},
        {"the bridge's CPU reset", {0xE8, 0x50, 0, 0, 0, 0}, DataDirection::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiCommand cmd;
        std::memcpy(cmd.cdb, c.cdb.data(), c.cdb.size());
        cmd.cdbLength = uint8_t(c.cdb.size());
        cmd.direction = c.direction;
        cmd.data = c.direction == DataDirection::Out ? ones.data() : nullptr;
        cmd.dataLength = c.direction == DataDirection::Out ? uint32_t(ones.size()) : 0;
        cmd.timeoutSeconds = 10;
        setLastError(0);
        EXPECT_FALSE(stick->execute(cmd));
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
    }
    EXPECT_EQ(firstSector(), before);
}

}  // namespace
}  // namespace krv
