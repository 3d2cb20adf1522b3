// A bridge drive that another program uses, on a real kernel: its volume
// mounted in another mount namespace, its disk locked by another process.
// The host backend names the reason, refuses the claim and the whole-disk
// write, and sends the bridge neither a vendor write nor its CPU reset (the
// bridge stays on the bus with the same disk). The scenario's bench: one
// port on USB 3, serial KRVRIGUSE1; the scenario puts a FAT32 volume on its
// first partition before the test runs.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/host/HostPlatform.h"
#include "platform/host/Sysfs.h"
#include "tests/support/OtherProcess.h"
#include "device/BridgeChips.h"

namespace krv {
namespace {

using guest::waitFor;
using test::OtherProcess;

constexpr char kSerial[] = "KRVRIGUSE1";

class GuestDiskUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRV_GUEST_ONLY();
        std::string error;
        platform_ = host::createHostPlatform("guest-tests", vecBridgeChipTexts(), error);
        ASSERT_TRUE(platform_) << error;
        ASSERT_TRUE(waitFor(40, [&] { return (number_ = numberOf(kSerial)) >= 0; })) << "the bridge never showed";
        std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, number_);
        ASSERT_TRUE(scsi);
        for (const std::string& name : host::sysfs::list("/sys/block"))
            if (host::sysfs::read("/sys/block/" + name + "/device/../../../../serial").value_or("") == kSerial)
                disk_ = name;
        ASSERT_FALSE(disk_.empty());
    }

    int numberOf(const std::string& serial)
    {
        for (int n = 0; n < 8; ++n) {
            std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, n);
            StorageDeviceDescriptor d;
            if (scsi && scsi->deviceDescriptor(d) && d.serialNumber.value_or("") == serial)
                return n;
        }
        return -1;
    }

    std::string diskseq() const { return host::sysfs::read("/sys/block/" + disk_ + "/diskseq").value_or(""); }

    std::unique_ptr<Platform> platform_;
    int number_ = -1;
    std::string disk_;
};

TEST_F(GuestDiskUse, ADriveAnotherProgramUsesIsNeitherClaimedNorWrittenNorReset)
{
    const std::string node = "/dev/" + disk_, part = node + "1", folder = "/tmp/other-namespace";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(platform_->blockDevices().diskInUse(number_), "");
    struct Case {
        const char* what;
        std::function<bool()> hold;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"mounted in another mount namespace",
         [&] {
             return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(part.c_str(), folder.c_str(), "vfat", 0, nullptr) == 0;
         },
         part + " is mounted at " + folder},
        {"locked by another process",
         [&] {
             int fd = ::open(node.c_str(), O_RDONLY);
             return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
         },
         node + " is locked by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string seq = diskseq();
        {
            OtherProcess other(c.hold);
            ASSERT_TRUE(other.held());
            EXPECT_EQ(platform_->blockDevices().diskInUse(number_), c.says);
            setLastError(0);
            EXPECT_EQ(platform_->blockDevices().claimDisk(number_), nullptr);
            EXPECT_EQ(lastError(), winerr::kSharingViolation);

            std::unique_ptr<BlockDevice> disk =
                platform_->blockDevices().openDisk(number_, BlockAccess::ReadWrite, BlockShare::ReadWrite);
            ASSERT_TRUE(disk) << lastError();
            std::vector<uint8_t> before(512), after(512), ones(512, 0xA5);
            size_t done = 0;
            ASSERT_TRUE(disk->read(0, before.data(), before.size(), done));
            EXPECT_FALSE(disk->write(0, ones.data(), ones.size(), done));
            EXPECT_EQ(lastError(), winerr::kAccessDenied);
            ASSERT_TRUE(disk->read(0, after.data(), after.size(), done));
            EXPECT_EQ(after, before);

            // The bridge's CPU reset is not sent: the drive stays on the bus, the same disk.
            std::unique_ptr<ScsiDevice> scsi = platform_->scsi().open(DriveKind::PhysicalDrive, number_);
            ASSERT_TRUE(scsi);
            ScsiCommand reset;
            const uint8_t cdb[] = {0xE8, 0x50, 0, 0, 0, 0};
            std::copy(std::begin(cdb), std::end(cdb), reset.cdb);
            reset.cdbLength = sizeof cdb;
            reset.direction = DataDirection::None;
            reset.timeoutSeconds = 30;
            setLastError(0);
            EXPECT_FALSE(scsi->execute(reset));
            EXPECT_EQ(lastError(), winerr::kAccessDenied);
            EXPECT_FALSE(waitFor(3, [&] { return diskseq() != seq; })) << "the bridge was reset";
        }
        ASSERT_TRUE(waitFor(10, [&] { return platform_->blockDevices().diskInUse(number_).empty(); }));
        std::unique_ptr<DiskClaim> claim = platform_->blockDevices().claimDisk(number_);
        EXPECT_TRUE(claim) << lastError();
    }
}

}  // namespace
}  // namespace krv
