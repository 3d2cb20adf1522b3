// The guest's NVMe system disk under the host backend: numbered first
// (PhysicalDrive 0), and every write path of the backend refuses it. The
// rig's check of the disk image after the scenario proves that no byte of
// it changed, whatever a path answered.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/StorageInfo.h"
#include "platform/host/HostPlatform.h"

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
    std::unique_ptr<Platform> platform = host::createHostPlatform("guest-tests", error);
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

}  // namespace
}  // namespace krv
