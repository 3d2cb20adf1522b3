#pragma once
// A production run's window without a window: what the run shows is
// recorded (cells, counters, the bar's verdict, the enable sets and the
// device notices in the order they came), and the scan walks the bench's bus
// with the device layer as the window's own scan does. Safe to call from the
// supervisor and the workers at once; vOnGui runs its call at once, one call
// at a time, as the GUI thread would.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/MainDlgProfile.h"
#include "app/run/RunScanner.h"
#include "app/run/RunView.h"
#include "app/scan/UsbWalk.h"
#include "device/DevList.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"

namespace krv::test {

class FakeRunWindow : public IRunView, public IRunScanner {
public:
    explicit FakeRunWindow(DevList& devList) : m_devList(devList) {}

    // ---- what the test reads ----
    std::string cell(uint8_t ucRow, uint8_t ucColumn) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const auto found = m_cells.find({ucRow, ucColumn});
        return found == m_cells.end() ? std::string() : found->second;
    }
    // The enable sets, notices, counters and verdicts, in the order the run
    // asked for them.
    std::vector<std::string> events() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> warnings() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_warnings;
    }
    int nScans() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_nScans;
    }

    // ---- IRunView ----
    const MainDlgProfile& dlgProfile() const override { return MainDlgProfileProduction(); }
    bool bCommandLineMode() const override { return false; }
    void vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucColumn, const std::string& strText, uint8_t) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_cells[{ucRow, ucColumn}] = strText;
    }
    void vUpdateMainResultSubItemTable(uint8_t) override {}
    void vClearMainResultSubItemStatusTable() override { vEvent("clear status"); }
    void vUpdateUsbModeColumns(uint8_t, const PortRelinkInfo&) override {}
    void vShowDriveGone(uint8_t ucRow, const std::string&) override { vEvent("gone " + std::to_string(ucRow)); }
    void vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal) override
    {
        vEvent("counts " + std::to_string(iPass) + "/" + std::to_string(iFail) + "/" + std::to_string(iTotal));
    }
    void vShowRunWarning(const std::string& strText) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_warnings.push_back(strText);
    }
    void vShowRunProgress(const std::string&) override {}
    void vSetRunBar(int) override {}
    void vStepRunBar() override {}
    void vSetRunBarFailed(bool) override {}
    void vShowRunVerdict(bool bFailed) override { vEvent(bFailed ? "verdict FAIL" : "verdict PASS"); }
    void vSetLockedGUI() override { vEvent("locked"); }
    void vSetUnlockedGUI() override { vEvent("unlocked"); }
    void vRegisterDeviceNotification() override { vEvent("notices on"); }
    void vUnRegisterDeviceNotification() override { vEvent("notices off"); }
    bool bNextSerialNumbers(uint8_t, std::string&, std::string&, bool*, bool*) override { return false; }
    void vShowSerialNumbers(const std::string&, const std::string&) override {}
    void vSafelyRemoveAndWait(const krv::StopSource&) override { vEvent("removal"); }
    void vCmdLineRunEnded(bool bFailed, const krv::StopSource&) override
    {
        vEvent(bFailed ? "command line FAIL" : "command line PASS");
    }
    void vSayOnStderr(const std::string&) const override {}
    void vOnGui(const std::function<void()>& fn) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        fn();
    }

    // ---- IRunScanner ----
    CScanSettings stScanSettings() const override
    {
        CScanSettings settings;
        settings.strTargetChipCode = TARGET_CHIP_ANY;
        return settings;
    }
    int vScanUSBPort(const CScanSettings& settings) override
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            ++m_nScans;
        }
        nWalkUsbIntoDevList(m_devList, settings);
        return 1;
    }
    void vScanPcie(const CScanSettings&) override {}
    bool ScanForHardwareChanges() override { return true; }

private:
    void vEvent(std::string strEvent)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_events.push_back(std::move(strEvent));
    }

    DevList& m_devList;
    mutable std::recursive_mutex m_mutex;
    std::map<std::pair<uint8_t, uint8_t>, std::string> m_cells;
    std::vector<std::string> m_events;
    std::vector<std::string> m_warnings;
    int m_nScans = 0;
};

}  // namespace krv::test
