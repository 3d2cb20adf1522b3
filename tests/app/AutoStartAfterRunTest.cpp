// A line on the automatic start, with other devices coming and going beside
// the drives: a USB stick plugged in or pulled out, a drive of the next batch
// plugged in too early and taken away again. Whether the change falls as the
// run takes its drives, while it works or after it has ended, the drives the
// run has just programmed are never started a second time: one run, one
// serial number per drive, one row per drive in the day's log. A drive that
// arrives after the run still starts the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/VIVadeDlg.h"
#include "device/USBUtility.h"
#include "platform/bench/BenchLayout.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

constexpr int kDrives = 2;
constexpr int kNextBatchDrive = kDrives + 1;  // a bench port with no drive at start

enum class When {
    AsTheRunTakesTheDrives,  // noticed while the run already holds its token
    WhileTheRunWorks,        // its ports wait for their partitions
    AfterTheRun,
};

struct Change {
    When when;
    const char* verb;
    int device;
};

bool has(const std::vector<Change>& changes, When when)
{
    for (const Change& change : changes)
        if (change.when == when)
            return true;
    return false;
}

TEST(AutoStartAfterRun, DeviceChangesBesideTheRunsDrivesNeverStartThemAgain)
{
    const struct {
        const char* name;
        std::vector<Change> changes;
    } cases[] = {
        {"a USB stick plugged in as the run takes the drives", {{When::AsTheRunTakesTheDrives, "plug", bench::kUsbDisk}}},
        {"a USB stick plugged in, pulled out and plugged in again during one run",
         {{When::AsTheRunTakesTheDrives, "plug", bench::kUsbDisk},
          {When::WhileTheRunWorks, "unplug", bench::kUsbDisk},
          {When::WhileTheRunWorks, "plug", bench::kUsbDisk}}},
        {"a USB stick plugged in after the run", {{When::AfterTheRun, "plug", bench::kUsbDisk}}},
        {"a USB stick pulled out after the run",
         {{When::AsTheRunTakesTheDrives, "plug", bench::kUsbDisk}, {When::AfterTheRun, "unplug", bench::kUsbDisk}}},
        {"a drive of the next batch plugged in too early and taken away again",
         {{When::AfterTheRun, "plug", kNextBatchDrive}, {When::AfterTheRun, "unplug", kNextBatchDrive}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(kDrives + 1, [](bench::BenchSettings& s) {
            s.ports[kNextBatchDrive - 1].present = false;
            s.usbDisk = bench::UsbDiskSettings{};
            s.usbDisk->present = false;
        });
        f.writeSettings([&](IniRecord& r) {
            setRunSettings(r, f.programDir.path());
            r.preload_enable = 0;
            r.wr_test_enable = 0;
            r.auto_mp = 1;
            r.auto_mp_DevNum = kDrives;
        });
        auto& notices = f.bench.platform().deviceEvents();
        const auto apply = [&](When when) {
            for (const Change& change : c.changes) {
                if (change.when != when)
                    continue;
                ASSERT_TRUE(f.bApply(change.verb, change.device)) << change.verb << " " << change.device;
                ASSERT_TRUE(runEventsUntil([&] { return notices.pending() == 0; }));
                if (when == When::AfterTheRun) {
                    ASSERT_TRUE(f.bSettled());
                }
            }
        };

        // The ports queue for their partitions until the changes meant to
        // fall while they work are made.
        std::unique_lock<WaitableMutex> partitions(pUtility.m_PartitionCriticalSection, std::defer_lock);
        if (has(c.changes, When::WhileTheRunWorks))
            partitions.lock();
        f.dlg->OnInitDialog();
        f.dlg->show();
        {
            // The run's supervisor stops listening only once it can take the
            // registrations: until then the notices still come in, and the
            // window takes them while the run holds its token.
            std::unique_lock<std::mutex> listening(f.dlg->m_Scan.m_DevNotifyMutex);
            ASSERT_TRUE(runEventsUntil([&] { return f.dlg->m_Run.bRunning(); })) << "no automatic start";
            apply(When::AsTheRunTakesTheDrives);
        }
        if (partitions.owns_lock()) {
            ASSERT_TRUE(runEventsUntil([&] { return pUtility.m_PartitionCriticalSection.waiting() > 0; },
                                       krv::test::kHangGuard));
            apply(When::WhileTheRunWorks);
            partitions.unlock();
        }
        f.waitForTheEnd();
        ASSERT_TRUE(f.bSettled());
        apply(When::AfterTheRun);
        ASSERT_TRUE(f.bSettled());

        const std::string trace = f.bench.capture().joined();
        EXPECT_EQ(trace.find("auto start, devices"), trace.rfind("auto start, devices"));
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_TOTAL_COUNT), std::to_string(kDrives));
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(kDrives));
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_SERIAL_NUMBER), "AAAABBBB0003");
        EXPECT_EQ(f.dayLogLines().size(), 1u + kDrives) << ::testing::PrintToString(f.dayLogLines());

        // The operator swaps a drive: that arrival starts the next run.
        const CWorkerThread* pLast = runProbe(*f.dlg).supervisor().get();
        ASSERT_TRUE(f.bApply("unplug", 1));
        ASSERT_TRUE(runEventsUntil([&] { return f.scanOver() && f.dlg->m_DevList.DevNums == kDrives - 1; }));
        ASSERT_TRUE(f.bApply("plug", 1));
        ASSERT_TRUE(runEventsUntil([&] { return runProbe(*f.dlg).supervisor().get() != pLast; })) << "no automatic start";
        ASSERT_TRUE(f.bSettled());
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_TOTAL_COUNT), std::to_string(2 * kDrives));
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_SERIAL_NUMBER), "AAAABBBB0005");
        EXPECT_EQ(f.dayLogLines().size(), 1u + 2 * kDrives);
    }
}

}  // namespace
}  // namespace krv::test
