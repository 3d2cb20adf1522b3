#pragma once
// The device scan: the requests and the scan thread with its tickets, lock,
// condition and counters; the USB walk into the device table, its PCIe half
// and the PD versions; the follow-up a walk decides (the command-line job,
// its retry and give-up, the serial-number entry, an automatic start, the
// rescan timer); the device-change notices and the rescan decision. It owns
// its thread's state and sees the window through IScanView only; a
// production run's re-link rescans reach it as the run's IRunScanner.
//
// Its files, one concern each (app/scan/):
//   ScanThread.cpp     requests, the scan thread, the walk and its follow-up
//   ScanTimers.cpp     the scan's timers: progress, rescan, command-line
//                      retry and give-up
//   ScanUSB.cpp        the USB walk as the scan makes it: the PD versions,
//                      the enable set of a walk that found nothing
//   UsbWalk.cpp        the walk into the device table, which a test's
//                      window without a window makes too
//   ScanPD.cpp         the PD versions the walk reads
//   ScanPcie.cpp       the PCIe half of the scan, PnPUtil's count, the
//                      device tree re-enumerated
//   DeviceChange.cpp   device-change notices and the rescan decision
//
// Threads: requests, timers and notices on the GUI thread; the walk on the
// scan thread (a thread of the window's thread set) or a run's worker, under
// the scan lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/run/RunScanner.h"
#include "app/scan/DeviceChange.h"
#include "app/scan/ScanView.h"
#include "device/DevList.h"
#include "device/PowerDelivery.h"
#include "platform/StopSource.h"

class CLastRunDrives;
class CProductionRun;
class CThreadSet;
class CWorkerThread;

// The debounce period of the rescan timer after device-change notices.
constexpr uint32_t RESCAN_DEBOUNCE_MS = 2000;
// Its period while a scan or a run is busy, and for a change no walk has
// looked at yet.
constexpr uint32_t RESCAN_BUSY_MS = 800;

class CDeviceScan final : public IRunScanner {
public:
    // run: the production run whose token keeps the table its own; it may be
    // built after this object, as it takes this object as its scanner.
    CDeviceScan(IScanView& view, DevList& devList, CThreadSet& threads, CProductionRun& run,
                CLastRunDrives& lastRunDrives);
    ~CDeviceScan() override;
    CDeviceScan(const CDeviceScan&) = delete;
    CDeviceScan& operator=(const CDeviceScan&) = delete;

    // ---- IRunScanner: what a scan reads, the walks (see app/run/RunScanner.h) ----
    // What a scan would read of the settings now (GUI thread).
    CScanSettings stScanSettings() const override;
    // The USB walk (the caller holds the scan lock). 1.
    int vScanUSBPort(const CScanSettings& settings) override;
    void vScanPcie(const CScanSettings& settings) override;
    bool ScanForHardwareChanges() override;

    // ---- requests and the scan thread ----
    // Requests a scan (GUI thread).
    void TriggerScanThread();
    // The scan thread's body (nTicket: its place among the requests). 1.
    int ScanThreadFun(const krv::StopSource& stop, uint64_t nTicket, const CScanSettings& settings);
    // A scan has been accepted and has not finished its follow-up yet.
    bool bScanActive() const;
    // The drives and PCIe targets the last walk found.
    int nDevicesFound() const;
    // GUI thread: the settings' CD-ROM mode to the device object.
    void vApplyCDROMModeToDevice();

    // ---- the PCIe half (ScanPcie.cpp) ----
    // The targets into the table after the USB devices.
    void vUpdatePcieInfoToDevList();
    // The bridges' PCIe functions as PnPUtil lists them (-1 when it cannot).
    int nGet8574PcieCntByPnpUtil();
    // "%X" of a PCIe id setting; 0 when it holds no hexadecimal number.
    static uint16_t wPcieIdSetting(const std::string& strText);

    // ---- the PD controllers (ScanPD.cpp) ----
    // The PD version of each of the first iDevNums slots into its record.
    void vScanPDVersions(const CScanSettings& settings, int iDevNums);
    // The PD object, shared by the scan thread and Start: Start judges the
    // files against what the last scan detected.
    std::unique_ptr<CPowerDelivery> m_pPowerDelivery = std::make_unique<CPowerDelivery>();
    std::mutex m_PowerDeliveryMutex;

    // ---- timers (ScanTimers.cpp, GUI thread) ----
    // The scan's timers: 2 (scan progress), the rescan decision, the
    // command-line give-up and retry (ids by the profile).
    void OnTimer(int nIDEvent);
    void vKillTimerIfAny(int nIDEvent);  // 0: the program has no such timer

    // ---- device-change notices (DeviceChange.cpp) ----
    void vRegisterDeviceNotification();
    void vUnRegisterDeviceNotification();
    LRESULT OnUSBDeviceChange(uint32_t wParam, const DEV_BROADCAST_DEVICEINTERFACE* pHdr);

    // Byte 1 of the scan parameter: 1 when a scan starts, 8 when it is done.
    std::atomic<uint8_t> m_ucScanPhase{0};
    // The command-line retries of a scan that found nothing.
    std::atomic<int32_t> m_iRescanCount{0};
    // The device-change debounce: notices counted, arrivals counted, and the
    // rescan timer armed.
    std::atomic<uint8_t> m_ucDevChangeCount{0};
    std::atomic<uint8_t> m_bRescanArmed{0};
    std::atomic<uint8_t> m_ucArrivalCount{0};
    uint32_t m_hDevNotify[DEV_NOTIFY_CLASS_COUNT] = {};
    // The notices' registration: the run's supervisor registers and
    // unregisters on its own thread, the window on the GUI thread.
    std::mutex m_DevNotifyMutex;

private:
    struct CScanFollowUp;
    void vScanUnderLock(const CScanSettings& settings);
    void vAfterScan(const krv::StopSource& stop, const CScanSettings& settings, CScanFollowUp& followUp);
    void vEndScan(uint64_t nTicket, const CScanSettings& settings, const CScanFollowUp& followUp);
    void vUnregisterScan(bool& bRegistered);
    void vSetScanWaiting(bool& bWaiting, bool bOn);
    // False when the stop request came first.
    bool bWaitForEarlierScans(const krv::StopSource& stop, uint64_t nTicket);
    void vCmdLineGiveUp();
    void vDrainDeviceEvents();
    // A device change that asked for a scan the run's token turned away:
    // counted, and looked at again by the rescan timer.
    void vNoteChangeNotScanned();
    // Arms the rescan timer unless it is armed already.
    void vLookAgainLater();
    bool bChangeNotScanned() const { return m_nScanAsks.load() != m_nScanAsksAtWalk.load(); }

    IScanView& m_View;
    DevList& m_DevList;
    CThreadSet& m_Threads;
    CProductionRun& m_Run;
    CLastRunDrives& m_LastRunDrives;
    std::shared_ptr<CWorkerThread> m_pScanThread;  // GUI thread only

    // The scans from their request to the end of their follow-up, by ticket
    // (the order of their requests); how many are registered (request until
    // the walk is done) and waiting (start delay over until the scan lock is
    // left). All guarded by m_ScanStateMutex.
    mutable std::mutex m_ScanStateMutex;
    std::condition_variable m_cvScanEnded;
    std::set<uint64_t> m_setScansUnderWay;
    uint64_t m_nNextScanTicket = 1;
    int m_nScansRegistered = 0;
    int m_nScansWaiting = 0;
    bool m_bGiveUpPending = false;
    // Scan requests (carried out or not) and device changes that asked for
    // one while a run held the table, counted on the GUI thread; and that
    // count as the last walk began (written by the scan thread under the
    // scan lock). A difference is a change no walk has looked at: a request
    // dropped while a walk was under way, one a run's token turned away.
    // The rescan timer then scans once nothing is busy.
    std::atomic<uint64_t> m_nScanAsks{0};
    std::atomic<uint64_t> m_nScanAsksAtWalk{0};
    // The command-line job has started (it runs once).
    std::atomic<bool> m_bCmdJobStarted{false};
};
