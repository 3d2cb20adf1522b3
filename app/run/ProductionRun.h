#pragma once
// One production run at a time, from Start's plan to the day's log: the
// supervisor and the port workers, the records they share, the run token,
// the count of EEPROM writes under way and the re-link table. The window
// builds the plan (Start) and owns the device table and the thread set; the
// run reaches the window only through IRunView and IRunScanner.
//
// Its files, one concern each (app/run/):
//   ProductionRun.cpp   start, stop and join, the token, the re-link table
//   RunSupervisor.cpp   the supervisor and the end of a run
//   RunSerials.cpp      the run's serial numbers stored in the settings
//   PortWorker.cpp      the port workers and their device steps
//   PortDiskSteps.cpp   partition, format, write/read test, preload
//   PortPcie.cpp        the update and reset of a PCIe target
//   ConfigReadBack.cpp  the read-back of the written configuration, USB and PCIe
//   DriveInUse.cpp      drives the run must leave alone
//   Relink.cpp          finding bridges again after their reset
//   WaitingReset.cpp    the reload that waits at the reset
//   PcieRelink.cpp      the waiting reset of a PCIe target
//   PortFailure.cpp     the line a port's failed step leaves
//
// Threads: start, stop and the token's checks run on the GUI thread; the
// supervisor and the workers run on threads of the window's thread set, so
// the window's exit path stops them with every other thread it owns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ResultLog.h"
#include "app/run/PortRun.h"
#include "app/run/RunScanner.h"
#include "app/run/RunView.h"
#include "app/run/ThreadParams.h"
#include "device/DevList.h"
#include "platform/StopSource.h"
#include "platform/linux/FileLocks.h"

class CThreadSet;
class CWorkerThread;
struct CPortWork;

// What Start hands the run: which ports take part, how many, the steps, and
// each port's own record.
struct CRunPlan {
    MainThreadParam m_Main;
    CPortRun m_Ports[MAX_DEV_SLOTS];
    // The firmware image Start read and checked: every port writes these
    // bytes, whatever the file holds by then. Empty when the run writes no
    // firmware.
    std::shared_ptr<const std::vector<uint8_t>> m_pFWImage;
};

class CProductionRun {
public:
    CProductionRun(IRunView& view, IRunScanner& scanner, DevList& devList, CThreadSet& threads);
    ~CProductionRun();
    CProductionRun(const CProductionRun&) = delete;
    CProductionRun& operator=(const CProductionRun&) = delete;

    // ---- the run token ----
    // Held from Start until the run's last step (the automatic safe removal
    // included). While it is held no scan walks the bus but the run's own
    // re-link rescans, and no other run starts.
    bool bRunning() const { return m_bRunning.load() != 0; }
    // False when it is held already. The window takes it under the scan lock.
    bool bTakeToken() { return m_bRunning.exchange(1) == 0; }
    void vGiveBackToken() { m_bRunning = 0; }

    // ---- start, stop, join (GUI thread) ----
    // Takes the plan and starts the supervisor, which starts a worker per
    // port of the plan. False when the window's thread set is closed.
    bool bStart(const CRunPlan& plan);
    // Asks the workers and the supervisor to stop and joins each (see
    // bJoinStopped). True when none of them runs any more; *pbStopped: the
    // supervisor was running when it was asked.
    bool bStopAndJoin(uint32_t dwBoundMs, bool* pbStopped);
    // Waits for a thread that was asked to stop: up to dwBoundMs, and
    // without a bound while a port's EEPROM write is under way (the bound
    // counts again from its end), so a worker is never left writing on its
    // own. True when the thread is joined.
    bool bJoinStopped(CWorkerThread& thread, uint32_t dwBoundMs);
    // Asks a running thread to stop, joins it with bJoinStopped's rule, logs
    // it by pszWhat (and nSlot, unless negative) and lets go of it. True
    // when it no longer runs.
    bool bStopThread(std::shared_ptr<CWorkerThread>& pThread, const char* pszWhat, int nSlot, uint32_t dwBoundMs);
    // Whether the supervisor of the last run still runs.
    bool bSupervisorRunning() const;
    // Whether a supervisor was started since the run records were last reset.
    bool bSupervisorStarted() const { return m_pMainThread != nullptr; }
    // A port worker inside an EEPROM image write: the exit waits for it.
    bool bImageWriteInFlight() const { return m_nEepromWrites.load() > 0; }
    // The records and threads of the last run let go (no run under way).
    void vResetRecords();

    // ---- what Start sets before the run ----
    // The highest drive number a waiting reset probes, less one (0: none).
    void vSetDiskCountBaseline(int32_t iBaseline) { m_iDiskCountBaseline = iBaseline; }
    // The re-link table: the count of bridges to match, the entries and the
    // test items a reload run saves.
    void vSetRelinkCount(int32_t iCount) { m_iRelinkCount = iCount; }
    int32_t iRelinkCount() const { return m_iRelinkCount; }
    void vResetRelinkTable();

    // ---- serial numbers ----
    // Stores the serial numbers of a run of ucCount ports as used before the
    // first is written (GUI thread, from Start): a stop, a crash or a kill
    // may then skip serial numbers, never hand one out twice. The settings
    // file's lock is held from here to the run's end, when the counter is
    // stored again, so that no other program counts from the same file
    // meanwhile. False when the settings file could not be written, or, with
    // the reason in strRefusal, when another program holds its lock or has
    // moved its counter on since this program read it.
    bool bReserveSerialNumbers(uint8_t ucCount, std::string& strRefusal);

    // ---- drives in use ----
    // A drive another program uses, or one the system runs from, is never
    // written, reset or partitioned: why the record's drive is such a drive
    // now (empty when it is not, or when the record has no disk number to
    // judge); the reason, traced and shown to the operator.
    static std::string strDriveInUse(const DevInfo& dev);
    void vReportDriveInUse(uint8_t ucPort, const std::string& strReason, const char* pszWhen);
    // The test a worker makes right before each vendor write, its reset and
    // each disk step that writes: false, with the port failed and the
    // operator told, when the drive is in use.
    bool bPortDriveFree(CPortWork& work, const char* pszBefore);
    // Before each command that changes the port's bridge (its key, an image,
    // its reset): the drive is free (above) and the port holds it
    // exclusively from the first such command to the reset, so that nothing
    // can take it up in between (the system refuses a mount, swap or a
    // stacked device, from any namespace) and no second program reaches the
    // bridge. False, the port failed and the operator told, when the drive
    // is in use or cannot be held.
    bool bPortHoldsBridge(CPortWork& work, const char* pszBefore);
    // The drive is back from its reset as the port's own: the port holds it
    // again (the block-device lock) when disk steps follow, so that a second
    // program that finds the bridge leaves it alone. Quietly nothing when it
    // cannot: the first disk step then claims it or says why.
    void vHoldDriveAgain(CPortWork& work);

private:
    friend class CProductionRunProbe;  // tests

    int MainThreadFun(MainThreadParam* pParam, const krv::StopSource& stop);
    int ChildThreadFun(ChildThreadParam* pParam, const krv::StopSource& stop);

    // The supervisor's end of a run: 1 every port passed, 2 one failed.
    uint8_t ucEndOfRun(MainThreadParam* pParam, bool bSavedItems, const krv::StopSource& stop);
    // The window's run's rows (and any kept from earlier runs) into the
    // day's log; the operator is told where they went when any is not there.
    void vLogRunRows(const MainThreadParam* pParam);
    void vAdvanceSerialNumber(uint8_t ucThreadCount);
    // Gives the run token back and lets the controls show what is allowed.
    void vEndRunControls();
    // Asks every enabled port's worker that has not finished to stop, joins
    // it and logs it as stopped from pszWhere.
    void vStopRunningWorkers(MainThreadParam* pParam, std::shared_ptr<CWorkerThread> (&workers)[MAX_DEV_SLOTS],
                             const char* pszWhere);

    // The port worker's steps.
    void vChildStepUSBCheck(CPortWork& work, const CPortRunInputs& inputs);
    void vChildStepSHA256Key(CPortWork& work);
    void vChildStepUpdate(CPortWork& work, const CPortRunInputs& inputs);
    // The waiting reset's relink signature into a USB4 image about to be
    // written; the update step's result, line, cell and share.
    void vSignU4BeforeWrite(const CPortWork& work, uint8_t (&ucU4Config)[DEV_CONFIG_SIZE]);
    void vEndUpdateStep(CPortWork& work);
    // The update and the reset of a port whose bridge is a PCIe target; its
    // index among the targets.
    void vChildStepUpdatePcie(CPortWork& work, const CPortRunInputs& inputs);
    bool bChildPcieReset(CPortWork& work);
    uint8_t ucPcieIndex(uint8_t ucSlot) const;
    void vChildStepReload(CPortWork& work, const CPortRunInputs& inputs);
    // The reload of a program whose profile waits at the reset.
    void vChildStepWaitingReset(CPortWork& work, const CPortRunInputs& inputs);
    // Its PCIe reset with the read-back of the target, and the table's rows
    // refreshed after a port's bridge is back.
    uint8_t ucChildPcieWaitingReset(CPortWork& work, const CPortRunInputs& inputs);
    void vRefreshRowsAfterRelink(CPortWork& work);
    void vChildStepConfigCheck(CPortWork& work, const CPortRunInputs& inputs);
    // The disk steps: partition and format with the partition barrier, the
    // write/read test with the speed test, the preload.
    void vChildStepFormat(CPortWork& work);
    void vChildStepWrRdTest(CPortWork& work);
    void vChildStepPreload(CPortWork& work);
    // A cell of the port's row: PASS or FAIL by ucPass.
    void vSetStepCell(const CPortWork& work, uint8_t ucColumn, uint8_t ucPass);
    // Waits, polling every dwPollMs, until the enabled ports for which
    // bArrived holds, or whose worker has ended, number the run's thread
    // count. False when the stop request came first.
    bool bWaitForPorts(CPortWork& work, uint32_t dwPollMs,
                       const std::function<bool(const ChildThreadParam&)>& bArrived);

    // ---- the re-link ----
    // The rescan of a re-link (the caller holds the scan lock).
    void vRescanForRelink(const CScanSettings& settings);
    // The drive a port is about to reset, into its re-link entry: its place
    // and the identity it must come back with.
    void vNoteResetDrive(const CPortWork& work, PortRelinkInfo& entry) const;
    // Whether the entry's own drive is in the table (its place, signature
    // and identity); its slot goes to nSlot. A drive with the signature in
    // its place that is another drive is never found: what it showed goes
    // to strStranger.
    bool bFoundRelinkSignature(const PortRelinkInfo& entry, int& nSlot, std::string& strStranger) const;
    void vMatchRelinkedDevices();
    // One re-link cycle of a port: rescan, search, match, under the scan
    // lock. The slot its device came back in, or -1.
    int nRelinkCycle(CPortWork& work, PortRelinkInfo& entry);
    bool bFindRelinkedSlotAgain(CPortWork& work, const PortRelinkInfo& entry);

    IRunView& m_View;
    IRunScanner& m_Scanner;
    DevList& m_DevList;
    CThreadSet& m_Threads;

    std::atomic<uint8_t> m_bRunning{0};
    // Port workers inside an EEPROM image write (run/EepromWrite.h).
    std::atomic<int> m_nEepromWrites{0};
    MainThreadParam m_MainThreadParam;
    ChildThreadParam m_ChildThreadParam[MAX_DEV_SLOTS];
    // Each port's own record of the run, from Start's plan.
    CPortRun m_PortRun[MAX_DEV_SLOTS];
    // The plan's firmware image, read by the workers; never null.
    std::shared_ptr<const std::vector<uint8_t>> m_pFWImage = std::make_shared<const std::vector<uint8_t>>();
    // The supervisor and, as it shows them to the GUI thread, its workers
    // (GUI thread only).
    std::shared_ptr<CWorkerThread> m_pMainThread;
    std::shared_ptr<CWorkerThread> m_pChildThread[MAX_DEV_SLOTS];

    PortRelinkInfo m_PortRelinkInfo[MAX_DEV_SLOTS];
    int32_t m_iRelinkCount = RELINK_COUNT_RESET;
    // The settings file's lock, held from the reservation to the end of run.
    krv::ExclusiveLockFile m_SerialLock;
    uint8_t m_ucSavedItems[8] = {};
    std::atomic<int32_t> m_iDiskCountBaseline{0};
    // Result rows that neither the day's log nor the file beside it took:
    // written first at the end of the next run (supervisor thread only).
    std::vector<MPResultRow> m_UnloggedRows;
};
