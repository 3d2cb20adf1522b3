// The scan's timers, on the GUI thread: the scan's bar while the USB walk
// runs (2), the rescan decision after a scan or device notices, and the
// command-line job's retry of a scan that found nothing and its give-up
// (their ids by the program's profile). The rescan decision keeps re-arming
// itself while a scan or a run is busy, and scans once nothing is when the
// devices may have changed.
#include <cstdint>
#include <mutex>

#include "app/MainDlgProfile.h"
#include "app/VIVadeDlgIds.h"
#include "app/run/ProductionRun.h"
#include "app/scan/DeviceScan.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/Krv857xPcieCtrl.h"
#include "device/USBUtility.h"

void CDeviceScan::vNoteChangeNotScanned()
{
    ++m_nScanAsks;
    vLookAgainLater();
}

void CDeviceScan::vLookAgainLater()
{
    const int iRescan = m_View.dlgProfile().timers.iRescan;
    if (iRescan == 0 || m_bRescanArmed.exchange(1) != 0)
        return;
    vDEBUG_MSG_printf("%s:%d: rescan timer enabled:%d", "CVIVadeDlg::vLookAgainLater", __LINE__, 1);
    m_View.vSetTimer(iRescan, RESCAN_BUSY_MS);
}

void CDeviceScan::vKillTimerIfAny(int nIDEvent)
{
    if (nIDEvent != 0)
        m_View.vKillTimer(nIDEvent);
}

void CDeviceScan::OnTimer(int nIDEvent)
{
    static const char* const kWho = "CVIVadeDlg::OnTimer";
    // The ids other than the progress are the program's own; an id it
    // does not name (the variant's command-line time-out) does nothing.
    const MainDlgTimerIds& timers = m_View.dlgProfile().timers;
    if (nIDEvent == 0)
        return;
    if (nIDEvent == TIMER_SCAN_PROGRESS) {
        uint8_t ucProgress = pUtility.ucGetProgress();
        if (ucProgress >= 100) {
            pUtility.vSetProgress(0);
            ucProgress = 0;
        }
        m_View.vSetScanProgress(ucProgress);
        return;
    }
    if (nIDEvent == timers.iRescan) {
        if (bScanActive() || pUtility.g_bScanWaiting == 1 || m_Run.bRunning()) {
            m_bRescanArmed = 1;
            m_View.vSetTimer(timers.iRescan, RESCAN_BUSY_MS);
            return;
        }
        const uint8_t ucArrivals = m_ucArrivalCount.load();
        const int32_t iDevNums = m_DevList.DevNums;
        if (ucArrivals % 2 == 1 || ucArrivals > 2 * iDevNums || bChangeNotScanned() ||
            (pIni.m_pINI.PCIE_Scan != 0 && nGet8574PcieCntByPnpUtil() != g_PcieCtrl.ucTargetCount())) {
            m_View.vHideVerdict();
            m_View.TriggerScanThread();
            m_ucArrivalCount = 0;
            return;  // the timer stays armed and decides again
        }
        // Decided: the arrivals counted so far have been looked at, and the
        // next decision weighs only those that come after. Kept, they would
        // add up over a shift's plug-ins until a decision after a run found
        // "more than the drives" and scanned, and the automatic start ran the
        // drives just programmed a second time.
        m_ucArrivalCount = 0;
        m_bRescanArmed = 0;
        m_View.vKillTimer(timers.iRescan);
        return;
    }
    if (nIDEvent == timers.iCmdLineRetry) {
        // Each scan that finds nothing arms the retry again.
        m_View.vKillTimer(timers.iCmdLineRetry);
        if (m_bCmdJobStarted.load())
            return;
        if (m_iRescanCount.load() <= pIni.m_pINI.CmdLineNoDevRetryMax) {
            vDEBUG_MSG_printf("%s:%d: rescan cnt:%d", kWho, __LINE__, m_iRescanCount.load());
            m_View.TriggerScanThread();
        }
        return;
    }
    if (nIDEvent == timers.iCmdLineGiveUp) {
        m_View.vKillTimer(timers.iCmdLineGiveUp);
        if (m_bCmdJobStarted.load())
            return;
        {
            std::lock_guard<std::mutex> lock(m_ScanStateMutex);
            if (!m_setScansUnderWay.empty()) {
                // Its end decides: a device it finds still gets its job.
                m_bGiveUpPending = true;
                return;
            }
        }
        if (nDevicesFound() == 0)
            vCmdLineGiveUp();
        return;
    }
}

void CDeviceScan::vCmdLineGiveUp()
{
    vDEBUG_MSG_printf("%s:%d: no device, time out:%d s, retry:%d, delay:%d", "CVIVadeDlg::OnTimer", __LINE__,
                      pIni.m_pINI.CmdLineTimeOut, pIni.m_pINI.CmdLineNoDevRetryMax, pIni.m_pINI.CmdLineNoDevDelayms);
    if (m_bCmdJobStarted.exchange(true))
        return;
    m_View.vCmdLineCloseNoDevice(nullptr);
}
