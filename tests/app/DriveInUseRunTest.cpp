// A run beside disks it must leave alone: a bridge's drive another program
// uses (mounted, swap, a device-mapper holder, its lock) is sent nothing, at
// Start or when it becomes so before its writes, and its port fails with the
// reason; a disk that takes a port's drive number while the port waits for
// its turn to partition is never written.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "device/USBUtility.h"
#include "platform/BlockDevices.h"
#include "platform/Platform.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/bridge/CommandLog.h"
#include "tests/app/VIVadeDlgRunSupport.h"
#include "tests/format/PartitionBenchSupport.h"

namespace krv::test {
namespace {

// The slot of the table whose drive is the bench port's.
int slotOfPort(RunFixture& f, int port)
{
    for (int slot = 0; slot < f.dlg->m_DevList.DevNums; ++slot)
        if (f.bench.physicalDrive(port) == f.dlg->m_DevList.Devs[slot].m_ucPhysicalAddress)
            return slot;
    return -1;
}

bool hold(RunFixture& f, int port, const std::string& use, const std::string& at = {})
{
    bench::BenchCommand command{"hold", port, {{"use", use}}};
    if (!at.empty())
        command.fields["at"] = at;
    std::string outcome;
    return f.bench.bench().apply(command, outcome);
}

// What the bridge on `port` took from the host after its first `from`
// commands: every command that carried data out and was taken, and every
// reset.
std::vector<std::string> writesAndResets(RunFixture& f, int port, size_t from)
{
    std::vector<std::string> taken;
    const std::vector<bench::LogEntry> log = f.bench.devices().log(port);
    for (size_t i = from; i < log.size(); ++i) {
        const std::string line = bench::formatLogEntry(log[i]);
        if ((line.find(" out ") != std::string::npos && line.find("-> good") != std::string::npos) ||
            line.find("E8 50") != std::string::npos)
            taken.push_back(line);
    }
    return taken;
}

// A line of the trace that is an error line and holds `text`.
bool tracedAsError(RunFixture& f, const std::string& text)
{
    for (const std::string& line : f.bench.capture().lines())
        if (line.find("ERR::") != std::string::npos && line.find(text) != std::string::npos)
            return true;
    return false;
}

// A drive another program has mounted when Start is pressed: the run leaves
// it out (no configuration or firmware write, no reset, no partition), its
// row fails with the reason shown, and the other drives are programmed.
TEST(DriveInUseRun, ADriveInUseAtStartIsSentNothingAndTheOthersPass)
{
    constexpr int kHeld = 2;
    RunFixture f(3);
    int nSlot = -1;
    size_t nCommands = 0;
    std::string reason;
    f.scanAndStart([&] {
        ASSERT_TRUE(hold(f, kHeld, "mounted", "/media/op/DRIVE"));
        nSlot = slotOfPort(f, kHeld);
        nCommands = f.bench.devices().log(kHeld).size();
        reason = "PhysicalDrive" + std::to_string(f.bench.physicalDrive(kHeld)) + " is mounted at /media/op/DRIVE";
    });
    f.waitForTheEnd();
    ASSERT_GE(nSlot, 0);

    EXPECT_EQ(writesAndResets(f, kHeld, nCommands), std::vector<std::string>());
    const int nRow = f.dlg->m_DevList.Devs[nSlot].m_ucPortIndex;
    EXPECT_EQ(f.cell(nRow, RESULT_COL_UPDATE), "FAIL");
    EXPECT_NE(f.cell(nRow, RESULT_COL_PARTITION), "PASS");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "2");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");
    for (int port = 1; port <= 3; ++port) {
        if (port == kHeld)
            continue;
        const int row = f.dlg->m_DevList.Devs[slotOfPort(f, port)].m_ucPortIndex;
        EXPECT_EQ(f.cell(row, RESULT_COL_UPDATE), "PASS") << port;
        EXPECT_EQ(f.cell(row, RESULT_COL_PRELOAD), "PASS") << port;
    }
    // The operator reads the reason and the disk, verbatim, beside the
    // table; the trace has it as an error.
    EXPECT_TRUE(f.dlg->isControlShown(IDC_STATIC_WARNING));
    EXPECT_NE(f.dlg->controlText(IDC_STATIC_WARNING).find(reason), std::string::npos)
        << f.dlg->controlText(IDC_STATIC_WARNING);
    EXPECT_TRUE(tracedAsError(f, reason));
    // The other program's mount is as it was.
    EXPECT_EQ(Platform::current().blockDevices().diskInUse(f.bench.physicalDrive(kHeld)), reason);
}

// A drive that another program takes up after Start, before its first
// configuration write: nothing reaches the bridge; the port fails with the
// reason and the other port passes.
TEST(DriveInUseRun, ADriveThatBecomesInUseBeforeItsWritesGetsNoMore)
{
    const struct {
        const char* name;
        const char* line;          // of the port's worker, right before
        const char* use;
        const char* says;
        bool updated;              // its update step passed
    } cases[] = {
        {"before the configuration write", "start update usb config: target:1,", "swap", "is active swap", false},
        {"mounted before the configuration write", "start update usb config: target:1,", "mounted",
         "is mounted at /media/operator/PORT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(2);
        int nPort = 0;
        size_t nCommands = 0;
        f.scanAndStart([&] {
            for (int port = 1; port <= 2; ++port)
                if (slotOfPort(f, port) == 1)
                    nPort = port;
            f.bench.capture().onceOn(c.line, [&] {
                nCommands = f.bench.devices().log(nPort).size();
                hold(f, nPort, c.use);
            });
        });
        f.waitForTheEnd();
        ASSERT_NE(nPort, 0);
        ASSERT_NE(nCommands, 0u) << "the worker never wrote the line";
        EXPECT_EQ(writesAndResets(f, nPort, nCommands), std::vector<std::string>());
        const int nRow = f.dlg->m_DevList.Devs[1].m_ucPortIndex;
        EXPECT_EQ(f.cell(nRow, RESULT_COL_UPDATE), c.updated ? "PASS" : "FAIL");
        EXPECT_NE(f.cell(nRow, RESULT_COL_RELINK), "PASS");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");
        const std::string reason = "PhysicalDrive" + std::to_string(f.bench.physicalDrive(nPort)) + " " + c.says;
        EXPECT_NE(f.dlg->controlText(IDC_STATIC_WARNING).find(reason), std::string::npos)
            << f.dlg->controlText(IDC_STATIC_WARNING);
        EXPECT_TRUE(tracedAsError(f, reason));
    }
}

// At a line of the one port's worker (a worker's line without its slot is
// the port's own), another program tries to take up the drive: it cannot,
// and the port passes.
struct TakeUpCase {
    const char* name;
    const char* line;  // of the port's worker, right before
    const char* use;
};

void expectNotTakenUp(const std::vector<TakeUpCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(1);
        bool bTried = false, bTaken = true;
        f.scanAndStart([&] {
            f.bench.capture().onceOn(c.line, [&] {
                bTried = true;
                bTaken = hold(f, 1, c.use);
            });
        });
        f.waitForTheEnd();
        ASSERT_TRUE(bTried) << "the line never came";
        EXPECT_FALSE(bTaken) << "another program took up the drive the port held";
        const int nRow = f.dlg->m_DevList.Devs[0].m_ucPortIndex;
        EXPECT_EQ(f.cell(nRow, RESULT_COL_UPDATE), "PASS");
        EXPECT_EQ(f.cell(nRow, RESULT_COL_RELINK), "PASS");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
    }
}

// From its first configuration write to its reset the port holds its drive
// exclusively: another program that tries to take it up in between (a
// desktop's mount, a stacked device, its lock) is refused by the system, so
// no image is ever cut in two by a refusal of the tool's own, and the port
// passes.
TEST(DriveInUseRun, ADriveHeldForItsBridgeWritesCannotBeTakenUp)
{
    expectNotTakenUp({
        {"a mount between the configuration and the firmware images", ": wfw 0", "mounted"},
        {"a stacked device before the reset", "[0]:wfw:1", "held"},
        {"its lock before the reset", "[0]:wfw:1", "locked"},
    });
}

// Another program (from any /dev: the bench's claims are the device's)
// tries to take up the drive in the port's disk steps, after its reset: the
// port holds it exclusively there too, so nothing can.
TEST(DriveInUseRun, ADriveInItsDiskStepsCannotBeTakenUp)
{
    expectNotTakenUp({
        {"an exclusive open before the write/read test", "ChildThreadFun: Test ,", "open"},
        {"a mount before the preload", "Do Preload[", "mounted"},
        {"a stacked device before the preload", "Do Preload[", "held"},
    });
}

// The port's bridge is pulled and a USB stick, or another bridge, plugged
// while the port waits for its turn to partition: the disk that took the
// port's drive number (or came in at all) is never written, and the port
// fails.
TEST(DriveInUseRun, ADiskPluggedWhileThePortWaitsToPartitionIsNeverWritten)
{
    const struct {
        const char* name;
        int device;                // what is plugged in
    } cases[] = {
        {"a USB stick", bench::kUsbDisk},
        {"another bridge", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(1, [](bench::BenchSettings& s) {
            s.usbDisk = bench::UsbDiskSettings{};
            s.usbDisk->present = false;
            s.ports.push_back(s.ports[0]);
            s.ports[1].present = false;
        });
        const std::string image = bench::diskImagePath(bench::deviceFolderPath(f.bench.folder(), c.device));
        const std::vector<uint8_t> before = imageBytes(image, 0, 2 << 20);
        // Another port's partition under way: this port queues behind it.
        std::unique_lock<WaitableMutex> partitions(pUtility.m_PartitionCriticalSection, std::defer_lock);
        f.scanAndStart([&] { partitions.lock(); });
        const bool bQueued = runEventsUntil([&] { return pUtility.m_PartitionCriticalSection.waiting() > 0; },
                                            krv::test::kHangGuard);
        ASSERT_TRUE(f.bApply("unplug", 1));
        ASSERT_TRUE(f.bApply("plug", c.device));
        const size_t nCommands = c.device == 2 ? f.bench.devices().log(2).size() : 0;
        partitions.unlock();
        ASSERT_TRUE(bQueued) << "the port never queued for its partition";
        f.waitForTheEnd();

        EXPECT_EQ(imageBytes(image, 0, 2 << 20), before);
        if (c.device == 2) {
            EXPECT_EQ(writesAndResets(f, 2, nCommands), std::vector<std::string>());
        }
        EXPECT_EQ(f.cell(0, RESULT_COL_PARTITION), "FAIL");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");
    }
}

}  // namespace
}  // namespace krv::test
