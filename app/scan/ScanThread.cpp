// The device scan: a request on the GUI thread starts one scan thread, which
// walks the USB tree into the device table under the scan lock, refreshes the
// results table and then decides what follows: a command-line retry or
// give-up, the command-line job, an automatic start, the rescan timer.
//
// Requests. A scan thread counts as waiting from the end of its 500 ms start
// delay until it has left the scan lock (g_bScanWaiting), and as registered
// from its request until it is about to leave the lock. A request while one
// waits is dropped ("Already waiting"); one while a scan is registered but
// not yet waiting sets the walk's interrupt and is still carried out. The
// 500 ms wait runs on the scan thread, so a burst of notices from one
// plug-in settles first and the GUI thread never waits.
//
// One scan works at a time: a scan starts its walk only when every scan
// requested before it has finished its follow-up, since the follow-up (the
// command-line job, an automatic start) reads the device table a walk
// rewrites. The rescan timer keeps re-arming itself while a scan or a run is
// busy and looks at the device changes again once the scan is over.
//
// A run owns the table: a scan that takes the scan lock while a run holds
// its token (the production run's) does not walk and does no follow-up; the run's own
// re-link rescans are the only walks until it ends. After it, the automatic
// start waits for a drive that has arrived since the run began
// (app/LastRunDrives.h): a scan that another device's change brings finds
// the run's drives again and must not run them a second time.
//
// No change is lost: a request dropped while a walk is under way (which may
// have passed the drive already), or a device change the run's token turned
// away, leaves the count of requests ahead of the count the last walk began
// with; the rescan timer is armed for it and, once no scan and no run is
// busy, scans. Without that the table would show a drive that has gone, or
// the automatic start would wait for a drive it never saw come.
//
// A scan reads the settings and the target chip as they were when it was
// requested (CScanSettings, copied on the GUI thread): Load INI may change
// both while it runs, and asks for a scan of its own with the new ones.
//
// The command-line timers: 4 gives up when no device came (after
// CmdLineTimeOut, or 100 ms after the last retry), 5 retries a scan that
// found nothing. Both stop when the job starts, and the job runs once. A
// give-up never cuts a scan short: when timer 4 fires during a scan, the
// scan's end decides.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "app/scan/DeviceScan.h"

#include "app/LastRunDrives.h"
#include "app/MainDlgProfile.h"
#include "app/VIVadeDlgIds.h"
#include "app/WorkerThreads.h"
#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/Krv857xPcieCtrl.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/StopAwareLock.h"

namespace {

int nLastError() { return static_cast<int>(krv::lastError()); }

constexpr uint64_t kScanStartDelayMs = 500;
constexpr uint32_t kScanProgressMs = 80;
constexpr uint32_t kRescanAfterScanMs = 500;
constexpr uint32_t kGiveUpAfterRetriesMs = 100;
constexpr uint8_t kScanPhaseStarted = 1;
constexpr uint8_t kScanPhaseDone = 8;

// PCIE_Scan values.
constexpr int32_t kPcieScanUsbOnly = 0;
constexpr int32_t kPcieScanPcieOnly = 2;

}  // namespace

// The trace lines keep the window's names ("CVIVadeDlg::ScanThreadFun", ...)
// that the station's log readers search for.
CDeviceScan::CDeviceScan(IScanView& view, DevList& devList, CThreadSet& threads, CProductionRun& run,
                         CLastRunDrives& lastRunDrives)
    : m_View(view), m_DevList(devList), m_Threads(threads), m_Run(run), m_LastRunDrives(lastRunDrives)
{
}

// The scan thread is one of the window's threads, which the window's
// destructor has stopped and joined before this object goes.
CDeviceScan::~CDeviceScan() = default;

// What a scan's walk found for its follow-up, and what the scan leaves to do
// once it no longer counts as under way: timers that must find no scan
// running when they fire.
struct CDeviceScan::CScanFollowUp {
    bool bNewDrive = false;    // a drive the last run did not work on, or one that left and came back
    bool bArmRetry = false;    // timer 5 at CmdLineNoDevDelayms
    bool bArmGiveUp = false;   // timer 4 at 100 ms
    bool bArmRescan = false;   // timer 3 at 500 ms
};

CScanSettings CDeviceScan::stScanSettings() const
{
    CScanSettings settings;
    settings.iPcieScan = pIni.m_pINI.PCIE_Scan;
    settings.ucAutoMp = pIni.m_pINI.auto_mp;
    settings.ucAutoMpDevNum = pIni.m_pINI.auto_mp_DevNum;
    settings.iCmdLineNoDevRetryMax = pIni.m_pINI.CmdLineNoDevRetryMax;
    settings.iCmdLineNoDevDelayms = pIni.m_pINI.CmdLineNoDevDelayms;
    settings.ucCDROMMode = pIni.m_pINI.cd_rom_mode;
    settings.ucSNEditType = pIni.m_pINI.SN_EditType;
    settings.strTargetChipCode = m_View.strTargetChipCode();
    settings.strPcieVendorID = pIni.m_pINI.PCIE_VendorID.str();
    settings.strPcieDeviceID = pIni.m_pINI.PCIE_DeviceID.str();
    settings.strVendorID = pIni.m_pINI.vendor_id.str();
    settings.strProductID = pIni.m_pINI.product_id.str();
    settings.ucExtUpdateFW = m_DevList.m_bDoExtUpdateFW;
    settings.ucPDFwEnable = static_cast<uint8_t>(pIni.m_pINI.pd_fw_enable);
    settings.ucMCUFwEnable = static_cast<uint8_t>(pIni.m_pINI.mcu_fw_enable);
    return settings;
}

bool CDeviceScan::bScanActive() const
{
    std::lock_guard<std::mutex> lock(m_ScanStateMutex);
    return !m_setScansUnderWay.empty();
}

int CDeviceScan::nDevicesFound() const
{
    return nAllDevCount(m_DevList, g_PcieCtrl.ucTargetCount());
}

void CDeviceScan::TriggerScanThread()
{
    static const char* const kWho = "CVIVadeDlg::TriggerScanThread";
    if (m_View.bExitStarted() || m_View.bShuttingDown())
        return;
    uint64_t nTicket = 0;
    ++m_nScanAsks;
    {
        std::unique_lock<std::mutex> lock(m_ScanStateMutex);
        if (m_nScansWaiting > 0) {
            vDEBUG_MSG_printf("%s:%d:   Already waiting for criticalsection...Exit!!!, dwErrorCode =%d", kWho,
                              __LINE__, nLastError());
            lock.unlock();
            // The walk under way may have passed this change already.
            vLookAgainLater();
            return;
        }
        nTicket = m_nNextScanTicket++;
        m_setScansUnderWay.insert(nTicket);
    }
    m_View.vEnableStart(false);
    m_View.vSetScanProgress(0);
    {
        std::lock_guard<std::mutex> lock(m_ScanStateMutex);
        if (m_nScansRegistered > 0) {
            // The request stands: it is carried out after the scan under way.
            vDEBUG_MSG_printf("%s:%d:   ScanThreadFun is running...Exit!!!, dwErrorCode =%d", kWho, __LINE__,
                              nLastError());
            pUtility.g_bScanInterrupt = 1;
        }
        ++m_nScansRegistered;
    }
    m_ucScanPhase = kScanPhaseStarted;
    m_pScanThread = m_Threads.pStart(
        "scan", [this, nTicket, settings = stScanSettings()](const krv::StopSource& stop) {
            ScanThreadFun(stop, nTicket, settings);
        });
    if (!m_pScanThread) {
        // The window is closing: no thread may start any more.
        std::lock_guard<std::mutex> lock(m_ScanStateMutex);
        --m_nScansRegistered;
        m_setScansUnderWay.erase(nTicket);
        m_cvScanEnded.notify_all();
    }
}

void CDeviceScan::vUnregisterScan(bool& bRegistered)
{
    if (!bRegistered)
        return;
    bRegistered = false;
    std::lock_guard<std::mutex> lock(m_ScanStateMutex);
    --m_nScansRegistered;
}

void CDeviceScan::vSetScanWaiting(bool& bWaiting, bool bOn)
{
    if (bWaiting == bOn)
        return;
    bWaiting = bOn;
    std::lock_guard<std::mutex> lock(m_ScanStateMutex);
    m_nScansWaiting += bOn ? 1 : -1;
    pUtility.g_bScanWaiting = m_nScansWaiting > 0 ? 1 : 0;
}

bool CDeviceScan::bWaitForEarlierScans(const krv::StopSource& stop, uint64_t nTicket)
{
    constexpr auto kStopPollSlice = std::chrono::milliseconds(20);
    std::unique_lock<std::mutex> lock(m_ScanStateMutex);
    while (!m_setScansUnderWay.empty() && *m_setScansUnderWay.begin() != nTicket) {
        if (stop.stopRequested())
            return false;
        m_cvScanEnded.wait_for(lock, kStopPollSlice);
    }
    return !stop.stopRequested();
}

int CDeviceScan::ScanThreadFun(const krv::StopSource& stop, uint64_t nTicket, const CScanSettings& settings)
{
    static const char* const kWho = "CVIVadeDlg::ScanThreadFun";
    CScanFollowUp followUp;
    bool bRegistered = true;
    bool bWaiting = false;
    try {
        krv::Clock& clock = krv::Platform::current().clock();
        bool bScanned = false;
        if (clock.sleepMs(kScanStartDelayMs, &stop)) {
            vSetScanWaiting(bWaiting, true);
            if (bWaitForEarlierScans(stop, nTicket)) {
                krv::StopAwareLock scanLock(pUtility.m_ScanCriticalSection, &stop);
                if (scanLock && m_Run.bRunning()) {
                    // A run took the token while this scan waited: the
                    // table is the run's now, and only its own re-link
                    // rescans walk the bus until it ends.
                    vDEBUG_MSG_printf("%s:%d: a run is under way: the scan leaves the table alone", kWho, __LINE__);
                    vUnregisterScan(bRegistered);
                    pUtility.g_bScanInterrupt = 0;
                } else if (scanLock) {
                    // Every request so far is looked at by this walk.
                    m_nScanAsksAtWalk = m_nScanAsks.load();
                    vScanUnderLock(settings);
                    followUp.bNewDrive = m_LastRunDrives.bWalkFoundNewDrive(m_DevList);
                    vUnregisterScan(bRegistered);
                    pUtility.g_bScanInterrupt = 0;
                    bScanned = true;
                }
            }
            vSetScanWaiting(bWaiting, false);
        }
        if (bScanned) {
            m_View.vEnableStart(true);
            vAfterScan(stop, settings, followUp);
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...) dwErrorCode %d", kWho, __LINE__, nLastError());
    }
    vUnregisterScan(bRegistered);
    vSetScanWaiting(bWaiting, false);
    vEndScan(nTicket, settings, followUp);
    return 1;
}

void CDeviceScan::vApplyCDROMModeToDevice()
{
    // Only while no scan is under way (scans start on this thread only): a
    // walk reads the device object's copy, which its scan set from its own
    // settings; the last scan to end has this run again.
    if (!bScanActive())
        g_UsbDev.m_ucCDROMMode = pIni.m_pINI.cd_rom_mode;
}

void CDeviceScan::vScanUnderLock(const CScanSettings& settings)
{
    static const char* const kWho = "CVIVadeDlg::ScanThreadFun";
    // The walk's input, from this scan's own copy of the settings.
    g_UsbDev.m_ucCDROMMode = settings.ucCDROMMode;
    if (settings.iPcieScan != kPcieScanPcieOnly) {
        m_View.vSetTimer(TIMER_SCAN_PROGRESS, kScanProgressMs);
        if (m_View.dlgProfile().bShowStatusTrace)
            vDEBUG_MSG_printf("%s:%d:  Start Scan USB Port , dwErrorCode= %d", kWho, __LINE__, nLastError());
        else
            vDEBUG_MSG_printf("%s:%d:  Start Scan USB Port , dwErrorCode= %d, ar=%d", kWho, __LINE__, nLastError(),
                              m_ucArrivalCount.load());
        vScanUSBPort(settings);
        m_View.vKillTimer(TIMER_SCAN_PROGRESS);
        m_View.vSetScanProgress(100);
    }
    if (settings.iPcieScan != kPcieScanUsbOnly)
        vScanPcie(settings);
    // A clear first, so that a drive that has gone leaves its row.
    m_View.vUpdateMainResultSubItemTable(1);
    m_ucScanPhase = kScanPhaseDone;
}

void CDeviceScan::vAfterScan(const krv::StopSource& stop, const CScanSettings& settings, CScanFollowUp& followUp)
{
    static const char* const kWho = "CVIVadeDlg::ScanThreadFun";
    const int nFound = nDevicesFound();
    const int32_t iDevNums = m_DevList.DevNums;
    const bool bCommandLine = m_View.bCommandLineMode();

    if (bCommandLine && nFound == 0 && m_View.dlgProfile().bNoDeviceExitsAtOnce) {
        if (m_View.iCmdIndex() > 0 && !m_bCmdJobStarted.exchange(true))
            m_View.vCmdLineCloseNoDevice(&stop);
        return;
    }
    if (bCommandLine && nFound == 0) {
        const int32_t iRetryMax = settings.iCmdLineNoDevRetryMax;
        if (iRetryMax > 0) {
            if (m_iRescanCount.load() < iRetryMax) {
                ++m_iRescanCount;
                followUp.bArmRetry = true;
            } else {
                const int32_t iExitCode = m_View.iSetNoDeviceExitCode();
                vDEBUG_MSG_printf("%s:%d: no dev, ret:%d", kWho, __LINE__, iExitCode);
                ++m_iRescanCount;
                followUp.bArmGiveUp = true;
            }
        }
    }

    if (nFound > 0 && m_View.iCmdIndex() > 0 && !m_bCmdJobStarted.exchange(true)) {
        // The job runs once; no retry or give-up may follow it.
        vKillTimerIfAny(m_View.dlgProfile().timers.iCmdLineGiveUp);
        vKillTimerIfAny(m_View.dlgProfile().timers.iCmdLineRetry);
        {
            std::lock_guard<std::mutex> lock(m_ScanStateMutex);
            m_bGiveUpPending = false;
        }
        m_View.vCmdLineHandler();
        // The job has closed the window; nothing more is done.
        return;
    }
    if (stop.stopRequested())
        return;

    // A serial number to be typed or scanned for the drives found: the run
    // starts once it is entered.
    if (iDevNums > 0 && settings.ucSNEditType == SN_EDIT_TYPE_FROM_BARCODE && !m_View.bInputDlgOpen()) {
        vDEBUG_MSG_printf("%s:%d: OpenSNAndPStringEnteringDialog: this->m_DevList.DevNums : %i", kWho, __LINE__,
                          iDevNums);
        if (m_View.bRunInputDlg())
            m_View.vSendStart(&stop);
    }

    // An automatic start, in the window only: a command-line run starts
    // nothing of its own, and no run starts over one already under way.
    // Nor on the drives the last run has just worked on: a scan that only
    // finds them again (another device came or went beside them) waits for
    // a drive to arrive.
    if (!bCommandLine && m_View.dlgProfile().bAutoStart && settings.ucAutoMp == 1 && settings.ucAutoMpDevNum == iDevNums && iDevNums > 0 &&
        !m_Run.bRunning() && !m_View.bLoginDlgOpen()) {
        if (followUp.bNewDrive) {
            vDEBUG_MSG_printf("%s:%d: auto start, devices:%d", kWho, __LINE__, iDevNums);
            m_View.vSendStart(&stop);
        } else {
            vDEBUG_MSG_printf("%s:%d: no auto start: the %d drives are the last run's", kWho, __LINE__, iDevNums);
        }
    }

    m_bRescanArmed = 1;
    vDEBUG_MSG_printf("%s:%d: rescan timer enabled:%d", kWho, __LINE__, m_bRescanArmed.load());
    followUp.bArmRescan = true;
}

void CDeviceScan::vEndScan(uint64_t nTicket, const CScanSettings& settings, const CScanFollowUp& followUp)
{
    bool bGiveUp = followUp.bArmGiveUp;
    bool bLast = false;
    {
        std::lock_guard<std::mutex> lock(m_ScanStateMutex);
        m_setScansUnderWay.erase(nTicket);
        bLast = m_setScansUnderWay.empty();
        // A give-up that fell during the scans is decided by the last one.
        if (bLast) {
            bGiveUp = bGiveUp || m_bGiveUpPending;
            m_bGiveUpPending = false;
        }
    }
    m_cvScanEnded.notify_all();
    if (bLast)
        m_View.vPostToGui([this] { vApplyCDROMModeToDevice(); });
    if (m_bCmdJobStarted.load())
        return;
    // Armed only now, so that they find this scan over when they fire.
    const MainDlgTimerIds& timers = m_View.dlgProfile().timers;
    if (followUp.bArmRescan)
        m_View.vSetTimer(timers.iRescan, kRescanAfterScanMs);
    if (followUp.bArmRetry && timers.iCmdLineRetry != 0)
        m_View.vSetTimer(timers.iCmdLineRetry, static_cast<uint32_t>(std::max<int32_t>(settings.iCmdLineNoDevDelayms, 0)));
    if (bGiveUp && timers.iCmdLineGiveUp != 0)
        m_View.vSetTimer(timers.iCmdLineGiveUp, kGiveUpAfterRetriesMs);
}

