// Batch after batch in one window, as a line works: Start pressed again when
// a run has ended, a scan between two runs, and the automatic start that the
// scan after a drive swapped sends. Every run ends and counts its drives;
// the window never has to be restarted between batches.
#include <gtest/gtest.h>

#include <string>

#include "app/VIVadeDlg.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

constexpr int kDrives = 2;
constexpr int kRuns = 5;

// Partition and format only: the shortest run that still works every port.
void setFormatOnlySettings(IniRecord& r, const std::string& prog)
{
    setRunSettings(r, prog);
    r.fw_enable = 0;
    r.fw_reload = 0;
    r.preload_enable = 0;
    r.wr_test_enable = 0;
}

enum class NextRun { StartPressed, ScanThenStart, AutomaticStart };

TEST(RunAfterRun, EveryRunInOneWindowRunsToItsEnd)
{
    const struct {
        const char* name;
        NextRun next;
    } cases[] = {
        {"Start pressed again", NextRun::StartPressed},
        {"a scan between the runs", NextRun::ScanThenStart},
        {"the automatic start after a swap", NextRun::AutomaticStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(kDrives);
        f.writeSettings([&](IniRecord& r) {
            setFormatOnlySettings(r, f.programDir.path());
            if (c.next == NextRun::AutomaticStart) {
                r.auto_mp = 1;
                r.auto_mp_DevNum = kDrives;
            }
        });
        f.dlg->OnInitDialog();
        f.dlg->show();
        for (int run = 1; run <= kRuns; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const CWorkerThread* pLastSupervisor = runProbe(*f.dlg).supervisor().get();
            if (run == 1 || c.next != NextRun::StartPressed) {
                // Start-up's own scan, or one asked for between the runs; with
                // the automatic start the scan after a drive swapped starts
                // the run itself.
                if (run > 1 && c.next == NextRun::AutomaticStart) {
                    const int port = 1 + run % kDrives;
                    ASSERT_TRUE(f.bApply("unplug", port));
                    ASSERT_TRUE(runEventsUntil(
                        [&] { return f.scanOver() && f.dlg->m_DevList.DevNums == kDrives - 1; }));
                    ASSERT_TRUE(f.bApply("plug", port));
                } else if (run > 1) {
                    f.dlg->TriggerScanThread();
                }
                ASSERT_TRUE(runEventsUntil([&] {
                    return f.scanOver() && f.dlg->m_DevList.DevNums == kDrives &&
                           (c.next == NextRun::AutomaticStart ? runProbe(*f.dlg).supervisor().get() != pLastSupervisor
                                                              : f.dlg->isControlEnabled(IDC_BUTTON_START));
                }));
            }
            if (c.next != NextRun::AutomaticStart)
                f.dlg->sendCommand(IDC_BUTTON_START);
            ASSERT_NE(runProbe(*f.dlg).supervisor().get(), pLastSupervisor) << ::testing::PrintToString(f.boxes());
            f.waitForTheEnd();
            EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(run * kDrives));
            EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
            EXPECT_EQ(f.dlg->controlText(IDC_EDIT_TOTAL_COUNT), std::to_string(run * kDrives));
        }
    }
}

// A line on the automatic start: the operator swaps one drive between runs,
// and the scan that finds them all starts the next run. Each swap starts one
// run, however many swaps the window has seen since start-up (each plug-in
// adds to the notices counted), and a run whose bridges reset and come back
// (the reload) starts none of its own once it has ended: the drives it has
// just programmed are never run again without a swap.
TEST(RunAfterRun, EachSwapStartsOneAutomaticRunAndARunsOwnResetsNone)
{
    const struct {
        const char* name;
        bool reload;
        int swaps;
    } cases[] = {
        // Two notices counted per plug-in, two drives in the table: by the
        // third swap more have come than the table's drives account for.
        {"a drive swapped between runs", false, 4},
        {"the run's bridges reset and re-link, no swap", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(kDrives);
        f.writeSettings([&](IniRecord& r) {
            if (c.reload)
                setRunSettings(r, f.programDir.path());
            else
                setFormatOnlySettings(r, f.programDir.path());
            r.preload_enable = 0;
            r.wr_test_enable = 0;
            r.auto_mp = 1;
            r.auto_mp_DevNum = kDrives;
        });
        f.dlg->OnInitDialog();
        f.dlg->show();
        for (int run = 1; run <= c.swaps + 1; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const CWorkerThread* pLastSupervisor = runProbe(*f.dlg).supervisor().get();
            if (run > 1) {
                const int port = 1 + run % kDrives;
                ASSERT_TRUE(f.bApply("unplug", port));
                ASSERT_TRUE(runEventsUntil([&] { return f.scanOver() && f.dlg->m_DevList.DevNums == kDrives - 1; }));
                ASSERT_TRUE(f.bApply("plug", port));
            }
            ASSERT_TRUE(runEventsUntil([&] { return runProbe(*f.dlg).supervisor().get() != pLastSupervisor; }))
                << "no automatic start";
            ASSERT_TRUE(f.bSettled());
            EXPECT_EQ(f.dlg->controlText(IDC_EDIT_TOTAL_COUNT), std::to_string(run * kDrives));
            EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(run * kDrives));
        }
    }
}

}  // namespace
}  // namespace krv::test
