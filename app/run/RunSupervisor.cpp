// The run supervisor: one run from the start of its port workers to the
// end-of-run bookkeeping (serial number, counters, result log, pass or fail,
// the automatic safe removal and, on the command line, the exit code).
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/GUIText.h"
#include "app/MainDlgProfile.h"
#include "app/ResultLog.h"
#include "app/WorkerThreads.h"
#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace {

constexpr uint32_t kSupervisorPollMs = 500;
// About 9 hours of polls: a run that has not ended by then is given up.
constexpr uint32_t kSupervisorGiveUpPolls = 0x10000;
constexpr uint32_t kEndOfRunPauseMs = 1000;

krv::Clock& runClock() { return krv::Platform::current().clock(); }

int nLastError() { return static_cast<int>(krv::lastError()); }

// The test items a run with reload saves at its start and puts back at its
// end, in the order of m_ucSavedItems.
constexpr uint8_t DevList::*kSavedItems[8] = {
    &DevList::m_bDoUpdateFW, &DevList::m_bDoReload,         &DevList::m_bDoFormat,      &DevList::m_bDoWrRdTest,
    &DevList::m_bDoPreload,  &DevList::m_bDoUSBStatusCheck, &DevList::m_bDoExtUpdateFW, &DevList::m_bDoConfigCheck,
};

}  // namespace

int CProductionRun::MainThreadFun(MainThreadParam* pParam, const krv::StopSource& stop)
{
    static const char* const kWho = "CVIVadeDlg::MainThreadFun";
    DevList& devList = m_DevList;
    const uint8_t ucThreadCount = pParam->m_ucThreadCount;
    // The run's workers: started, joined and let go by this thread only.
    std::shared_ptr<CWorkerThread> workers[MAX_DEV_SLOTS];
    // A worker that has said it is done only returns: it is waited for. One
    // that was given up on (asked to stop at the give-up or after an
    // exception, or stopped with this thread) gets the bounded join of any
    // stopped thread, which waits on while a write is under way. Then this
    // thread lets go of them: their objects go on the GUI thread, when the
    // next Start lets go of m_pChildThread[], never on a thread of a run.
    const auto joinWorkers = [this, &workers] {
        for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
            if (workers[slot] && m_ChildThreadParam[slot].m_ucStatus == THREAD_STATUS_FINISHED)
                workers[slot]->bJoin(UINT32_MAX);
            else if (workers[slot])
                bJoinStopped(*workers[slot], THREAD_STOP_JOIN_MS);
            workers[slot].reset();
        }
    };
    try {
        m_View.vUnRegisterDeviceNotification();
        for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
            // The results an earlier run may have left standing are
            // cleared too: a port is judged only on what this run found.
            DevInfo& dev = devList.Devs[slot];
            dev.vClearRunResults();
            dev.m_bPreloadResult = 0;
            dev.m_bUSBStatusResult = 0;
            dev.m_bConfigCheckResult = 0;
            dev.m_bConfigReadBackOK = 0;
            m_ChildThreadParam[slot].m_Results = DevResults();
            m_ChildThreadParam[slot].m_ucVerdict = 0;
        }
        m_View.vClearMainResultSubItemStatusTable();
        m_View.vSetRunBar(0);

        bool bSavedItems = false;
        if (devList.m_bDoReload) {
            for (size_t i = 0; i < std::size(kSavedItems); ++i)
                m_ucSavedItems[i] = devList.*kSavedItems[i];
            bSavedItems = true;
        }

        for (uint8_t slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
            ChildThreadParam& child = m_ChildThreadParam[slot];
            child.m_ucPort = slot;
            child.m_ucThreadCount = pParam->m_ucThreadCount;
            child.m_ucDiskCount = pParam->m_ucDiskCount;
            child.m_fProgress = 0.0f;
            if (pParam->m_ucPortEnable[slot] == 1) {
                child.m_ucStatus = THREAD_STATUS_STARTED;
                child.m_ucItemCount = pParam->m_ucItemCount;
                ChildThreadParam* pChild = &child;
                workers[slot] = m_Threads.pStart("ChildThreadFun", [this, pChild](const krv::StopSource& childStop) {
                    ChildThreadFun(pChild, childStop);
                });
                if (!workers[slot])
                    child.m_ucStatus = THREAD_STATUS_FINISHED;  // the window is closing
            } else {
                child.m_ucStatus = THREAD_STATUS_IDLE;
                child.m_ucItemCount = 0;
            }
        }

        // Shown to the window's stop path (the lock button), which reads
        // them on the GUI thread: written there too. Start let go of the
        // last run's before this one began. A stop that comes first leaves
        // them to this thread, which stops and joins them itself.
        m_View.vOnGui([this, &workers] {
            for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot)
                m_pChildThread[slot] = workers[slot];
        });

        // Polling: the bar runs as an activity indicator; the figure, in
        // the text and on the bar, is the mean progress of the ports.
        for (uint32_t nPolls = 0;; ++nPolls) {
            if (!runClock().sleepMs(kSupervisorPollMs, &stop)) {
                // Stopped (the window closes, or the lock button): the
                // workers are stopped and joined here, a write under way
                // waited for, before this thread lets go of them.
                vStopRunningWorkers(pParam, workers, "MainThreadFun");
                joinWorkers();
                return 1;
            }
            m_View.vStepRunBar();
            float fSum = 0.0f;
            int nDone = 0;
            for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
                if (pParam->m_ucPortEnable[slot] != 1)
                    continue;
                fSum += m_ChildThreadParam[slot].m_fProgress;
                if (m_ChildThreadParam[slot].m_ucStatus == THREAD_STATUS_FINISHED)
                    ++nDone;
            }
            const int nPercent = ucThreadCount ? std::min(100, static_cast<int>(fSum / ucThreadCount)) : 100;
            char szPercent[16];
            std::snprintf(szPercent, sizeof szPercent, "%3d %%", nPercent);
            m_View.vShowRunProgress(szPercent);
            if (nDone >= ucThreadCount)
                break;
            if (nPolls + 1 >= kSupervisorGiveUpPolls) {
                // Results count as they stand (a step not done is a zero).
                vStopRunningWorkers(pParam, workers, "MainThreadFun");
                vDEBUG_ERR_printf("%s:%d: MainThreadFun: TimeOut dwErrorCode %d", kWho, __LINE__, nLastError());
                break;
            }
        }
        joinWorkers();

        ucEndOfRun(pParam, bSavedItems, stop);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: MainThreadFun: dwErrorCode %d", kWho, __LINE__, nLastError());
        vStopRunningWorkers(pParam, workers, "ChildThreadFun");
        joinWorkers();
        // The run ends as failed, with everything a run's end gives back:
        // the serial numbers counted, the controls, the notices, the token
        // and, on the command line, an exit code.
        try {
            vAdvanceSerialNumber(ucThreadCount);
        } catch (...) {
            vDEBUG_ERR_printf("%s:%d: MainThreadFun: dwErrorCode %d", kWho, __LINE__, nLastError());
        }
        m_View.vSetRunBarFailed(true);
        vEndRunControls();
        if (m_View.bCommandLineMode())
            m_View.vCmdLineRunEnded(true, stop);
        return 0;
    }
    return 1;
}

void CProductionRun::vStopRunningWorkers(MainThreadParam* pParam,
                                         std::shared_ptr<CWorkerThread> (&workers)[MAX_DEV_SLOTS],
                                         const char* pszWhere)
{
    // Workers are never killed: each is asked to stop and joined.
    for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
        if (pParam->m_ucPortEnable[slot] != 1 || !workers[slot] ||
            m_ChildThreadParam[slot].m_ucStatus == THREAD_STATUS_FINISHED)
            continue;
        workers[slot]->vRequestStop();
        const bool bJoined = bJoinStopped(*workers[slot], THREAD_STOP_JOIN_MS);
        vDEBUG_ERR_printf("%s:%d: %s: TerminateThread[%d] , dwErrorCode %d", "CVIVadeDlg::MainThreadFun", __LINE__,
                          pszWhere, slot, bJoined ? 0 : nLastError());
    }
}

void CProductionRun::vEndRunControls()
{
    // The controls and the device notices come back only when the run has
    // done everything it does, so no new run can start under this one.
    if (pIni.m_pINI.auto_mp == 1)
        m_View.vSetLockedGUI();
    else
        m_View.vSetUnlockedGUI();
    m_View.vRegisterDeviceNotification();
    // Last: once the token is back a new run may start at once.
    vGiveBackToken();
}

uint8_t CProductionRun::ucEndOfRun(MainThreadParam* pParam, bool bSavedItems, const krv::StopSource& stop)
{
    static const char* const kWho = "CVIVadeDlg::MainThreadFun";
    DevList& devList = m_DevList;
    IniRecord& ini = pIni.m_pINI;
    const uint8_t ucThreadCount = pParam->m_ucThreadCount;

    m_View.vSetRunBar(100);
    vAdvanceSerialNumber(ucThreadCount);

    if (bSavedItems && m_ucSavedItems[1] == 1) {
        for (size_t i = 0; i < std::size(kSavedItems); ++i)
            devList.*kSavedItems[i] = m_ucSavedItems[i];
    }

    // Each port is judged on its own results, whatever slot its device
    // ended in, and on its worker's verdict: a step without a result byte
    // (the SHA-256 key) fails the port too.
    uint8_t ucRunResult = 1;
    for (uint8_t slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
        if (pParam->m_ucPortEnable[slot] != 1)
            continue;
        const ChildThreadParam& child = m_ChildThreadParam[slot];
        const DevResults& r = child.m_Results;
        const bool bUpdateFail = devList.m_bDoUpdateFW && !r.m_bUpdateFWResult;
        const bool bReloadFail = devList.m_bDoReload && !r.m_bReloadFWResult;
        const bool bFail = bUpdateFail || bReloadFail ||
                           (devList.m_bDoFormat && (!r.m_bPartitionResult || !r.m_bFormatResult)) ||
                           (devList.m_bDoWrRdTest && !r.m_bWrRdTestResult) ||
                           (devList.m_bDoPreload && !r.m_bPreloadResult) ||
                           (devList.m_bDoUSBStatusCheck && !r.m_bUSBStatusResult) ||
                           (devList.m_bDoExtUpdateFW && !r.m_bExtUpdateFWResult) ||
                           (devList.m_bDoConfigCheck && !r.m_bConfigCheckResult) || child.m_ucVerdict != 1;
        if (bFail) {
            ++devList.m_iFailCount;
            ucRunResult = 2;
            if (bUpdateFail && !m_View.dlgProfile().bShowStatusTrace)
                vDEBUG_MSG_printf("%s:%d: [%d] m_bUpdateFWResult = FALSE", kWho, __LINE__, slot);
            if (bReloadFail && !m_View.dlgProfile().bShowStatusTrace)
                vDEBUG_MSG_printf("%s:%d: [%d] m_bReloadFWResult = FALSE", kWho, __LINE__, slot);
        } else {
            ++devList.m_iPassCount;
        }
        ++devList.m_iTotalCount;
        m_View.vShowRunCounts(devList.m_iPassCount.load(), devList.m_iFailCount.load(), devList.m_iTotalCount.load());
    }

    // A row per port, from the port's own record: the drive it worked on
    // (as it last found it) with the port's own results and the serial
    // number it wrote, never a slot of the table that a rescan may have
    // given to another drive. The day's log is the window's: a command-line
    // job leaves the program folder's files as they were, and its script
    // keeps its own record from the job's reports and exit code.
    if (!m_View.bCommandLineMode())
        vLogRunRows(pParam);

    runClock().sleepMs(kEndOfRunPauseMs, &stop);

    m_View.vShowRunVerdict(ucRunResult == 2);

    if (devList.m_bAutoSafeRemove && !stop.stopRequested()) {
        runClock().sleepMs(static_cast<uint64_t>(std::max(ini.uiRemove_after_finish, 0)) * 1000, &stop);
        // The drives are parked before the run ends: no new run may start
        // on drives the removal is about to disconnect, and on the command
        // line the process ends next.
        m_View.vSafelyRemoveAndWait(stop);
    }

    m_View.vSetRunBarFailed(ucRunResult == 2);
    vEndRunControls();

    if (m_View.bCommandLineMode())
        m_View.vCmdLineRunEnded(ucRunResult == 2, stop);
    return ucRunResult;
}

void CProductionRun::vLogRunRows(const MainThreadParam* pParam)
{
    std::vector<MPResultRow> rows = std::move(m_UnloggedRows);
    m_UnloggedRows.clear();
    // One reading of the clock: the rows' date and the file's are the same day.
    const krv::LocalTime now = runClock().localTime();
    for (uint8_t slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
        if (pParam->m_ucPortEnable[slot] != 1)
            continue;
        DevInfo row = m_PortRun[slot].m_Device;
        static_cast<DevResults&>(row) = m_ChildThreadParam[slot].m_Results;
        // Target is the port's slot, the row the window shows it in: the
        // slot its drive holds after the re-link is another number once a
        // drive before it did not come back, and would name that drive's
        // neighbour.
        rows.push_back({now, strMPResultRow(pIni.m_pINI, row, slot, now, m_PortRun[slot].m_strWrittenSerial)});
    }
    MPResultWrite written = stWriteMPResultRows(pUtility.m_szProgramFolder, rows);
    if (written.bAllInDayLog())
        return;
    std::string strText = "The day's result log could not be written.";
    if (written.nBeside > 0)
        strText += " " + std::to_string(written.nBeside) + " rows were written to " + written.strBesidePath + ".";
    if (!written.kept.empty()) {
        strText += " " + std::to_string(written.kept.size()) +
                   " rows could not be written anywhere; they are kept and written at the end of the next run, "
                   "and follow on stderr and in the system journal.";
        // Kept in memory they would be lost with the window: each goes at
        // once where it outlives the program, the first time it is kept.
        for (MPResultRow& row : written.kept) {
            if (row.bSaid)
                continue;
            row.bSaid = true;
            const size_t nFrom = row.strText.find_first_not_of("\r\n");
            const std::string strRow = nFrom == std::string::npos ? std::string() : row.strText.substr(nFrom);
            vDEBUG_ERR_printf("%s:%d: not logged: %s", "CVIVadeDlg::MainThreadFun", __LINE__, strRow.c_str());
            m_View.vSayOnStderr("not logged: " + strRow);
        }
        m_UnloggedRows = std::move(written.kept);
    }
    m_View.vShowRunWarning(strText);
}
