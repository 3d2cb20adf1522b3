// The bridge's disconnect on a Linux host: what reaches the drive, in which
// order, what is written to the USB device's sysfs folder, and when nothing
// is (a system disk, a disk that is no bridge drive, a volume in use, a
// drive that left or was replaced on the way).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/LastError.h"
#include "platform/host/HostSafeRemoval.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

std::string text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ScsiCommand disconnect()
{
    ScsiCommand c;
    c.cdb[0] = 0xE8;
    c.cdb[1] = 0x51;
    c.cdbLength = 6;
    return c;
}

struct Removal {
    Removal()
    {
        guard = std::make_shared<HostWriteGuard>(tree.roots(), hostBridgeChips());
        table = std::make_shared<HostVolumeTable>(tree.catalog);
        mounts = std::make_shared<HostVolumeMounts>(guard, tree.proc(), tree.mountRoot());
        removal = std::make_shared<HostSafeRemoval>(table, guard, mounts,
                                                    [this](const std::string& t) { notes += t; });
        tree.addDisk("sda", 0, 4, false, true);
        tree.addDisk("sdb", 1, 4);
    }
    // A USB device folder as the kernel shows it: `remove` (write-only,
    // empty on reading back here) where the kernel has it, `authorized`.
    void usbAttributes(const std::string& disk, bool remove)
    {
        if (remove)
            std::ofstream(tree.usbDevice(disk) + "/remove");
        std::ofstream(tree.usbDevice(disk) + "/authorized") << "1\n";
    }
    // Sends `command` to drive `number`, recording every command that
    // reaches it and what the USB device's attributes said at that moment.
    bool carry(int number, ScsiCommand command, const std::function<void(ScsiCommand&)>& during = {})
    {
        return removal->carry(number, command, [&](ScsiCommand& c) {
            char head[16];
            std::snprintf(head, sizeof head, "%02X %02X %02X", c.cdb[0], c.cdb[1], c.cdb[4]);
            sent.push_back(std::string(head) + " remove=" + text(tree.usbDevice("sdb") + "/remove") +
                           " authorized=" + text(tree.usbDevice("sdb") + "/authorized"));
            if (during)
                during(c);
            c.scsiStatus = answer;
            return true;
        });
    }

    HostDiskTree tree;
    std::shared_ptr<HostWriteGuard> guard;
    std::shared_ptr<HostVolumeTable> table;
    std::shared_ptr<HostVolumeMounts> mounts;
    std::shared_ptr<HostSafeRemoval> removal;
    std::vector<std::string> sent;
    std::string notes;
    uint8_t answer = 0;
};

TEST(HostSafeRemoval, EjectsThenSendsTheBridgesCommandThenTakesTheDeviceOffTheBus)
{
    for (bool kernelHasRemove : {true, false}) {
        SCOPED_TRACE(kernelHasRemove ? "remove attribute" : "authorized only");
        Removal r;
        r.usbAttributes("sdb", kernelHasRemove);
        ASSERT_TRUE(r.carry(1, disconnect()));
        EXPECT_EQ(r.sent, (std::vector<std::string>{"1B 00 02 remove= authorized=1\n",
                                                    "E8 51 00 remove= authorized=1\n"}))
            << "no removal before the bridge has its command";
        if (kernelHasRemove) {
            EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/remove"), "1");
            EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/authorized"), "1\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(r.tree.usbDevice("sdb") + "/remove"));
            EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/authorized"), "0");
        }
        EXPECT_EQ(r.notes, "");
    }
}

TEST(HostSafeRemoval, ABridgeThatRefusesTheEjectStillGetsItsOwnCommand)
{
    Removal r;
    r.usbAttributes("sdb", true);
    r.answer = 2;  // check condition for every command
    ASSERT_TRUE(r.carry(1, disconnect()));
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_TRUE(r.notes.find("did not eject") != std::string::npos) << r.notes;
    EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/remove"), "1");
}

TEST(HostSafeRemoval, NothingButTheCommandForDisksThatAreNoBridgeDrives)
{
    Removal r;
    HostDisk& other = r.tree.addDisk("sdc", 2, 4);
    other.chip = "1234";  // a USB disk whose INQUIRY names no bridge chip
    r.usbAttributes("sdc", true);
    r.tree.addDisk("sdd", 3, 4, false);  // not on USB
    for (int number : {0, 2, 3}) {
        SCOPED_TRACE(number);
        r.sent.clear();
        ASSERT_TRUE(r.carry(number, disconnect()));
        ASSERT_EQ(r.sent.size(), 1u);
        EXPECT_EQ(r.sent[0].substr(0, 8), "E8 51 00");
    }
    EXPECT_EQ(text(r.tree.usbDevice("sdc") + "/remove"), "");
    EXPECT_EQ(text(r.tree.usbDevice("sdc") + "/authorized"), "1\n");
}

TEST(HostSafeRemoval, AVolumeMountedElsewhereVetoesTheRemoval)
{
    Removal r;
    r.usbAttributes("sdb", true);
    r.tree.addPartitionNode("sdb", 1, 2048, 4096);
    r.tree.mount("8:17", "/media/operator/STICK");
    EXPECT_FALSE(r.carry(1, disconnect()));
    EXPECT_EQ(lastError(), winerr::kBusy);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/remove"), "");
    EXPECT_TRUE(r.notes.find("PhysicalDrive1 stays") != std::string::npos) << r.notes;
}

TEST(HostSafeRemoval, ADeviceThatLeftOrWasReplacedOnTheWayIsNotTouched)
{
    struct Case {
        const char* what;
        std::function<void(Removal&)> change;
        int commands;  // that reached the drive
        bool result;
    } cases[] = {
        // The bridge went at once: the kernel's folder is gone.
        {"left after its command", [](Removal& r) { std::filesystem::remove_all(r.tree.usbDevice("sdb")); }, 2,
         true},
        // Another device took the bus address in between.
        {"replaced after its command", [](Removal& r) { r.tree.setUsb("sdb", "devnum", "77"); }, 2, true},
        // The drive is gone before the removal begins: nothing is sent.
        {"gone before", [](Removal& r) { r.tree.removeDisk(1); }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Removal r;
        r.usbAttributes("sdb", true);
        if (c.commands == 0)
            c.change(r);
        const bool result = r.carry(1, disconnect(), [&](ScsiCommand& cmd) {
            if (cmd.cdb[0] == 0xE8)
                c.change(r);
        });
        if (!c.result) {
            EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(r.sent.size()), c.commands);
        if (std::filesystem::exists(r.tree.usbDevice("sdb"))) {
            EXPECT_EQ(text(r.tree.usbDevice("sdb") + "/remove"), "");
        }
    }
}

TEST(HostSafeRemoval, OnlyTheBridgesDisconnectIsARemoval)
{
    ScsiCommand c = disconnect();
    EXPECT_TRUE(HostSafeRemoval::leavesTheBus(c));
    c.cdb[1] = 0x50;  // the CPU reset: the drive comes back
    EXPECT_FALSE(HostSafeRemoval::leavesTheBus(c));
    c.cdb[0] = 0x1B;
    c.cdb[1] = 0x51;
    EXPECT_FALSE(HostSafeRemoval::leavesTheBus(c));
}

}  // namespace
}  // namespace krv::test
