// The device scan as an object of its own, driven against a small fake of
// the window on the bench: what it reports to the window, a drive that
// arrives while it scans, and a stop while its thread runs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/LastRunDrives.h"
#include "app/MainDlgProfile.h"
#include "app/VIVadeDlgIds.h"
#include "app/WorkerThreads.h"
#include "app/run/ProductionRun.h"
#include "app/scan/DeviceScan.h"
#include "app/settings/Ini.h"
#include "app/settings/IniProfile.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/DeviceClasses.h"
#include "tests/app/FakeRunWindow.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/HangGuard.h"

namespace krv::test {
namespace {

// The window as the scan sees it: what the scan shows and arms is recorded;
// calls for the GUI thread wait in a queue the test's thread (the GUI
// thread here) runs; a request goes back to the scan, as the window's does.
class FakeScanView : public IScanView {
public:
    CDeviceScan* pScan = nullptr;

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool bTimerArmed(int nIDEvent) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.count(nIDEvent) != 0;
    }
    // The calls posted to the GUI thread, run on the caller's.
    void vRunPosted()
    {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            calls.swap(m_posted);
        }
        for (auto& fn : calls)
            fn();
    }

    const MainDlgProfile& dlgProfile() const override { return MainDlgProfileProduction(); }
    bool bCommandLineMode() const override { return false; }
    bool bExitStarted() const override { return false; }
    bool bShuttingDown() const override { return false; }
    std::string strTargetChipCode() const override { return "0"; }
    void TriggerScanThread() override
    {
        vEvent("request");
        pScan->TriggerScanThread();
    }
    void vEnableStart(bool bOn) override { vEvent(bOn ? "start on" : "start off"); }
    void vSetScanProgress(int) override {}
    void vHideVerdict() override { vEvent("verdict off"); }
    void vUpdateMainResultSubItemTable(uint8_t) override { vEvent("table: " + std::to_string(m_devList->DevNums)); }
    void vSetLockedGUI() override { vEvent("locked"); }
    void vSetUnlockedGUI() override { vEvent("unlocked"); }
    void vSetTimer(int nIDEvent, uint32_t dwMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers[nIDEvent] = dwMs;
    }
    void vKillTimer(int nIDEvent) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(nIDEvent);
    }
    void vPostToGui(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(fn));
    }
    bool bInputDlgOpen() const override { return false; }
    bool bLoginDlgOpen() const override { return false; }
    bool bRunInputDlg() override { return false; }
    void vSendStart(const krv::StopSource*) override { vEvent("Start"); }
    int32_t iCmdIndex() const override { return -1; }
    void vCmdLineHandler() override { vEvent("job"); }
    void vCmdLineCloseNoDevice(const krv::StopSource*) override { vEvent("no device"); }
    int32_t iSetNoDeviceExitCode() override { return -4; }

    const DevList* m_devList = nullptr;

private:
    void vEvent(const std::string& strEvent)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(strEvent);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::map<int, uint32_t> m_timers;
    std::vector<std::function<void()>> m_posted;
};

bench::BenchSettings scanBench(int ports, int present)
{
    bench::BenchSettings settings;
    settings.timeScale = 50;
    settings.ports.resize(static_cast<size_t>(ports));
    for (int p = 0; p < ports; ++p)
        settings.ports[static_cast<size_t>(p)].present = p < present;
    return settings;
}

class ScanOnBench {
public:
    ScanOnBench(int ports, int present) : bench_(scanBench(ports, present), {}, {}, BenchTime::Real)
    {
        vDEBUG_SetLevel(4);
        pUtility.vInitialize();
        g_UsbDev.vInitialize();
        pIni.vSetProfile(IniProfileProduction());
        pIni.m_pINI = IniRecordCleared();
        pIni.vSetDefaultSettings();
        pIni.m_pINI.PCIE_Scan = 0;
        view.m_devList = &devList;
        view.pScan = &scan;
    }
    ~ScanOnBench()
    {
        threads.vClose();
        threads.vRequestStopAll();
        threads.bJoinAll(THREAD_STOP_JOIN_MS);
        if (g_UsbDev.m_pDevList.load() == &devList)
            g_UsbDev.m_pDevList = nullptr;
        g_UsbDev.vShutdown();
        pUtility.vShutdown();
        pIni.m_pINI = IniRecordCleared();
        vDEBUG_SetLevel(0);
    }

    // Waits for every scan to end, running what they post to the GUI thread.
    bool scansOver()
    {
        return pollUntil([this] {
            view.vRunPosted();
            return !scan.bScanActive();
        });
    }
    // The rescan timer firing, as the window's would, until it has decided
    // that nothing more is to be looked at.
    bool rescanSettles()
    {
        const int iRescan = MainDlgProfileProduction().timers.iRescan;
        for (int fired = 0; fired < 20; ++fired) {
            if (!scansOver())
                return false;
            if (!view.bTimerArmed(iRescan))
                return true;
            scan.OnTimer(iRescan);
        }
        return false;
    }
    int count(const std::string& strEvent) const
    {
        int n = 0;
        for (const std::string& e : view.events())
            n += e == strEvent ? 1 : 0;
        return n;
    }

    BenchFixture bench_;
    DevList devList;
    CThreadSet threads;
    CLastRunDrives lastRunDrives;
    FakeScanView view;
    FakeRunWindow runView{devList};
    CDeviceScan scan{view, devList, threads, run, lastRunDrives};
    CProductionRun run{runView, scan, devList, threads};
};

// A scan walks the bench's bus into the table and tells the window: Start
// off while it works, the table refreshed with what it found, Start back,
// and the rescan timer armed for what may change after it.
TEST(DeviceScan, AScanFindsTheBenchsBridgesAndReportsThemToTheWindow)
{
    ScanOnBench f(3, 3);
    f.scan.TriggerScanThread();
    ASSERT_TRUE(f.scansOver());
    EXPECT_EQ(f.devList.DevNums.load(), 3);
    EXPECT_EQ(f.scan.nDevicesFound(), 3);
    EXPECT_EQ(f.view.events(), (std::vector<std::string>{"start off", "table: 3", "start on"}));
    EXPECT_TRUE(f.view.bTimerArmed(MainDlgProfileProduction().timers.iRescan));
    EXPECT_EQ(f.scan.m_ucScanPhase.load(), 8);
    ASSERT_TRUE(f.rescanSettles());
    EXPECT_EQ(f.count("request"), 0);  // nothing changed: no second walk
}

// A drive that arrives while a scan runs, with its notice: whether the
// notice finds the scan waiting (dropped, looked at later) or still
// starting (carried out after it), the drive ends up in the table.
TEST(DeviceScan, ADriveArrivingDuringAScanIsNotLost)
{
    ScanOnBench f(2, 1);
    f.scan.vRegisterDeviceNotification();
    f.scan.TriggerScanThread();
    ASSERT_TRUE(f.bench_.plug(2));
    DEV_BROADCAST_DEVICEINTERFACE hdr;
    hdr.dbcc_classguid = krv::interfaceclass::kDisk;
    hdr.dbcc_name = "disk of port 2";
    f.scan.OnUSBDeviceChange(DBT_DEVICEARRIVAL, &hdr);
    ASSERT_TRUE(f.rescanSettles());
    EXPECT_EQ(f.devList.DevNums.load(), 2);
    EXPECT_EQ(f.view.events().back(), "start on");
    f.scan.vUnRegisterDeviceNotification();
    for (uint32_t handle : f.scan.m_hDevNotify)
        EXPECT_EQ(handle, 0u);
}

// A stop while the scan thread waits for the scan lock (a run's rescan
// holds it): the thread hears it, the scan ends without a walk or a
// follow-up, and no later request starts a thread once the set is closed.
TEST(DeviceScan, AStopWhileTheScanThreadRunsEndsItWithoutAHang)
{
    ScanOnBench f(1, 1);
    {
        std::unique_lock<krv::WaitableMutex> held(pUtility.m_ScanCriticalSection);
        f.scan.TriggerScanThread();
        ASSERT_TRUE(pollUntil([] { return pUtility.g_bScanWaiting.load() == 1; }));
        f.threads.vClose();
        f.threads.vRequestStopAll();
        EXPECT_TRUE(f.threads.bJoinAll(kHangGuardMs));
    }
    EXPECT_TRUE(f.scansOver());
    EXPECT_EQ(pUtility.g_bScanWaiting.load(), 0);
    EXPECT_EQ(f.devList.DevNums.load(), 0);
    EXPECT_EQ(f.count("start on"), 0);
    EXPECT_FALSE(f.view.bTimerArmed(MainDlgProfileProduction().timers.iRescan));

    f.scan.TriggerScanThread();
    EXPECT_FALSE(f.scan.bScanActive());
}

}  // namespace
}  // namespace krv::test
