// A disk in use by another program, the system's disk and this process's
// claims on disks, as the bench's host answers for them: what diskInUse
// says, which claims are refused and why, and that a claim holds only the
// device it was taken on.
#include <gtest/gtest.h>

#include <string>

#include "platform/BlockDevices.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/bench/BenchLayout.h"
#include "tests/support/BenchFixture.h"

namespace krv::test {
namespace {

BlockDevices& blockDevices() { return Platform::current().blockDevices(); }

bool hold(BenchFixture& bench, int port, const std::string& use, const std::string& at = {})
{
    bench::BenchCommand command{"hold", port, {{"use", use}}};
    if (!at.empty())
        command.fields["at"] = at;
    std::string outcome;
    return bench.bench().apply(command, outcome);
}

bool release(BenchFixture& bench, int port)
{
    std::string outcome;
    return bench.bench().apply(bench::BenchCommand{"release", port, {}}, outcome);
}

TEST(BenchDiskClaim, WhatIsInUseIsSaidAndRefused)
{
    BenchFixture bench(2);
    const int drive = bench.physicalDrive(1);
    const std::string node = "PhysicalDrive" + std::to_string(drive);
    const struct {
        const char* use;
        const char* at;
        std::string says;
    } uses[] = {
        {"mounted", "/media/op/DRIVE", node + " is mounted at /media/op/DRIVE"},
        {"swap", "", node + " is active swap"},
        {"held", "dm-3", node + " is held by device-mapper dm-3"},
        {"locked", "", node + " is locked by another program"},
        {"open", "", node + " is in use by another program"},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.use);
        ASSERT_TRUE(hold(bench, 1, u.use, u.at));
        EXPECT_EQ(blockDevices().diskInUse(drive), u.says);
        EXPECT_EQ(blockDevices().claimDisk(drive), nullptr);
        EXPECT_EQ(lastError(), winerr::kSharingViolation);
        // The other port's disk is nobody's.
        EXPECT_EQ(blockDevices().diskInUse(bench.physicalDrive(2)), "");
        ASSERT_TRUE(release(bench, 1));
        EXPECT_EQ(blockDevices().diskInUse(drive), "");
        EXPECT_NE(blockDevices().claimDisk(drive), nullptr);
    }

    EXPECT_EQ(blockDevices().diskInUse(0), "PhysicalDrive0 is a disk the system runs from");
    EXPECT_EQ(blockDevices().claimDisk(0), nullptr);
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(blockDevices().diskInUse(9), "PhysicalDrive9 does not exist");
    EXPECT_EQ(blockDevices().claimDisk(9), nullptr);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);

    // One claim per disk at a time; this process's own claim is no other
    // program's use.
    std::unique_ptr<DiskClaim> claim = blockDevices().claimDisk(drive);
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(claim->number(), drive);
    EXPECT_TRUE(claim->stillHeld());
    EXPECT_EQ(blockDevices().diskInUse(drive), "");
    EXPECT_EQ(blockDevices().claimDisk(drive), nullptr);
    EXPECT_EQ(lastError(), winerr::kSharingViolation);
    claim.reset();
    EXPECT_NE(blockDevices().claimDisk(drive), nullptr);
}

// An exclusive claim keeps every other program's use off the disk; it makes
// room for this process's own exclusive user (the format program) only
// while that runs, and a use another program began in that moment leaves
// the claim lost, as the host's retake of the disk would fail.
TEST(BenchDiskClaim, AnExclusiveClaimMakesRoomOnlyWhileItsOwnUserRuns)
{
    BenchFixture bench(1);
    const int drive = bench.physicalDrive(1);
    std::unique_ptr<DiskClaim> claim = blockDevices().claimDisk(drive, DiskClaimHold::Exclusive);
    ASSERT_NE(claim, nullptr);
    for (const char* use : {"mounted", "swap", "held", "locked", "open"}) {
        SCOPED_TRACE(use);
        EXPECT_FALSE(hold(bench, 1, use));
    }
    bench.devices().stepAside(1);
    bench.devices().stepBack(1);
    EXPECT_TRUE(claim->stillHeld());
    EXPECT_FALSE(hold(bench, 1, "open"));

    bench.devices().stepAside(1);
    ASSERT_TRUE(hold(bench, 1, "open"));
    bench.devices().stepBack(1);
    setLastError(0);
    EXPECT_FALSE(claim->stillHeld());
    EXPECT_EQ(lastError(), winerr::kSharingViolation);
}

// Another program's use lasts while the disk is on the bus: it outlives the
// program that owns the bench, and ends when the device leaves (what the
// program held is gone with it). A disk not on the bus cannot be taken up.
TEST(BenchDiskClaim, AUseLastsUntilTheDeviceLeaves)
{
    BenchFixture bench(1);
    ASSERT_TRUE(hold(bench, 1, "mounted"));
    bench.reopen();
    const int drive = bench.physicalDrive(1);
    EXPECT_EQ(blockDevices().diskInUse(drive),
              "PhysicalDrive" + std::to_string(drive) + " is mounted at /media/operator/PORT1");
    std::string outcome;
    ASSERT_TRUE(bench.devices().powerCycle(1, outcome)) << outcome;
    bench.clock().advanceMs(bench::kDefaultRelinkMs + 1000);
    ASSERT_GE(bench.physicalDrive(1), 0);
    EXPECT_EQ(blockDevices().diskInUse(bench.physicalDrive(1)), "");
    ASSERT_TRUE(bench.unplug(1));
    EXPECT_FALSE(hold(bench, 1, "swap"));
}

// A claim holds the appearance of the device it was taken on: once that
// device has left (an unplug, a reset), stillHeld fails with 1167, also when
// the number leads to a device again. While the claim lives no arriving disk
// takes its number.
TEST(BenchDiskClaim, AClaimEndsWithItsDevicesAppearance)
{
    {
        SCOPED_TRACE("reset: the old name leads to the device that came back");
        bench::BenchSettings settings;
        settings.ports.resize(1);
        settings.ports[0].renumber = true;
        settings.ports[0].staleName = true;
        BenchFixture bench(settings);
        const int drive = bench.physicalDrive(1);
        std::unique_ptr<DiskClaim> claim = blockDevices().claimDisk(drive);
        ASSERT_NE(claim, nullptr);
        std::string outcome;
        ASSERT_TRUE(bench.devices().powerCycle(1, outcome)) << outcome;
        bench.clock().advanceMs(bench::kDefaultRelinkMs + 1000);
        ASSERT_GE(bench.physicalDrive(1), 0);
        ASSERT_TRUE(blockDevices().openDisk(drive, BlockAccess::Query)) << "the old name leads to the device";
        EXPECT_FALSE(claim->stillHeld());
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    }
    {
        SCOPED_TRACE("unplug: a disk plugged meanwhile never takes the number");
        bench::BenchSettings settings;
        settings.ports.resize(2);
        settings.usbDisk = bench::UsbDiskSettings{};
        settings.usbDisk->present = false;
        BenchFixture bench(settings);
        const int drive = bench.physicalDrive(1);
        std::unique_ptr<DiskClaim> claim = blockDevices().claimDisk(drive);
        ASSERT_NE(claim, nullptr);
        ASSERT_TRUE(bench.unplug(1));
        ASSERT_TRUE(bench.plug(bench::kUsbDisk));
        EXPECT_FALSE(claim->stillHeld());
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        EXPECT_EQ(blockDevices().diskInUse(drive), "PhysicalDrive" + std::to_string(drive) + " does not exist");
        claim.reset();
        ASSERT_TRUE(bench.unplug(bench::kUsbDisk));
        ASSERT_TRUE(bench.plug(bench::kUsbDisk));
        EXPECT_EQ(blockDevices().diskInUse(drive), "") << "the number is free again: the USB disk has it";
    }
}

}  // namespace
}  // namespace krv::test
