// The run as the window starts, stops and joins it; its token and its
// re-link table.
#include "app/run/ProductionRun.h"

#include <algorithm>
#include <chrono>

#include "app/WorkerThreads.h"
#include "device/DebugLog.h"
#include "platform/LastError.h"

CProductionRun::CProductionRun(IRunView& view, IRunScanner& scanner, DevList& devList, CThreadSet& threads)
    : m_View(view), m_Scanner(scanner), m_DevList(devList), m_Threads(threads)
{
}

CProductionRun::~CProductionRun() = default;

// The plan's ports and main record are copied into the run's own records before the supervisor
// starts, so the plan may go once this returns.
bool CProductionRun::bStart(const CRunPlan& plan)
{
    m_MainThreadParam = plan.m_Main;
    for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot)
        m_PortRun[slot] = plan.m_Ports[slot];
    // A plan without an image still leaves m_pFWImage non-null: an empty vector stands in, and the
    // workers may dereference it unchecked.
    if (plan.m_pFWImage)
        m_pFWImage = plan.m_pFWImage;
    else
        m_pFWImage = std::make_shared<const std::vector<uint8_t>>();
    // The last run's workers were joined by their supervisor; their objects
    // go here, on the GUI thread, not on a thread of the new run.
    for (auto& pWorker : m_pChildThread)
        pWorker.reset();
    m_Threads.vForgetEnded();
    MainThreadParam* pParam = &m_MainThreadParam;
    m_pMainThread = m_Threads.pStart("MainThreadFun",
                                     [this, pParam](const krv::StopSource& stop) { MainThreadFun(pParam, stop); });
    return m_pMainThread != nullptr;
}

bool CProductionRun::bJoinStopped(CWorkerThread& thread, uint32_t dwBoundMs)
{
    constexpr uint32_t kJoinSliceMs = 50;
    // A thread cannot join itself, so a stop asked from the thread's own body gives up at once.
    if (thread.bIsCurrentThread())
        return false;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwBoundMs);
    for (;;) {
        // Each join waits at most 50 ms, or less when the bound is smaller: with dwBoundMs 20
        // every slice waits 20 ms.
        if (thread.bJoin(std::min(kJoinSliceMs, dwBoundMs)))
            return true;
        const auto now = std::chrono::steady_clock::now();
        // While any EEPROM write is under way the deadline moves forward. With dwBoundMs 1000 and
        // a write ending 3 s into the wait, the thread gets until 1000 ms after that write ends.
        if (m_nEepromWrites.load() > 0)
            giveUp = now + std::chrono::milliseconds(dwBoundMs);
        else if (now >= giveUp)
            return false;
    }
}

bool CProductionRun::bStopThread(std::shared_ptr<CWorkerThread>& pThread, const char* pszWhat, int nSlot,
                                 uint32_t dwBoundMs)
{
    bool bJoined = true;
    // A null or ended thread counts as joined and its pointer is left as it is.
    if (pThread && pThread->bIsRunning()) {
        pThread->vRequestStop();
        bJoined = bJoinStopped(*pThread, dwBoundMs);
        if (nSlot < 0)
            vDEBUG_MSG_printf("%s:%d: bDeleteAllThread: stop %s , joined %d , dwErrorCode %d", "CVIVadeDlg", __LINE__,
                              pszWhat, bJoined ? 1 : 0, static_cast<int>(krv::lastError()));
        else
            vDEBUG_MSG_printf("%s:%d: bDeleteAllThread: stop %s[%d] , joined %d , dwErrorCode %d", "CVIVadeDlg",
                              __LINE__, pszWhat, nSlot, bJoined ? 1 : 0, static_cast<int>(krv::lastError()));
        pThread.reset();
    }
    return bJoined;
}

bool CProductionRun::bStopAndJoin(uint32_t dwBoundMs, bool* pbStopped)
{
    // Workers go first, and their join results are not kept: the return value speaks for the
    // supervisor only.
    for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot)
        bStopThread(m_pChildThread[slot], "m_pChildThread", slot, dwBoundMs);
    // Read before the stop request, so *pbStopped reports whether the supervisor was running when
    // it was asked.
    const bool bRunStopped = bSupervisorRunning();
    const bool bRunEnded = bStopThread(m_pMainThread, "m_pMainThread", -1, dwBoundMs);
    if (pbStopped)
        *pbStopped = bRunStopped;
    return bRunEnded;
}

bool CProductionRun::bSupervisorRunning() const { return m_pMainThread && m_pMainThread->bIsRunning(); }

void CProductionRun::vResetRecords()
{
    m_MainThreadParam = MainThreadParam();
    m_pMainThread.reset();
    for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
        m_ChildThreadParam[slot] = ChildThreadParam();
        m_pChildThread[slot].reset();
    }
}

void CProductionRun::vResetRelinkTable() { vResetPortRelinkTable(m_PortRelinkInfo, m_iRelinkCount, m_ucSavedItems); }
