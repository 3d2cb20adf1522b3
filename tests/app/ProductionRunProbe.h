#pragma once
// What the tests reach of a production run's own records: its token, its
// supervisor and workers, the ports' records and the re-link table, and the
// disk steps a test runs on worker threads of its own. A test that stands a
// thread of its own in for the supervisor puts it here.
#include <atomic>
#include <memory>

#include "app/run/PortWork.h"
#include "app/run/ProductionRun.h"

class CProductionRunProbe {
public:
    explicit CProductionRunProbe(CProductionRun& run) : m_run(run) {}

    std::atomic<uint8_t>& token() { return m_run.m_bRunning; }
    std::atomic<int>& eepromWrites() { return m_run.m_nEepromWrites; }
    std::shared_ptr<CWorkerThread>& supervisor() { return m_run.m_pMainThread; }
    std::shared_ptr<CWorkerThread> (&workers())[MAX_DEV_SLOTS] { return m_run.m_pChildThread; }
    MainThreadParam& plan() { return m_run.m_MainThreadParam; }
    ChildThreadParam (&children())[MAX_DEV_SLOTS] { return m_run.m_ChildThreadParam; }
    CPortRun (&ports())[MAX_DEV_SLOTS] { return m_run.m_PortRun; }
    PortRelinkInfo (&relinkTable())[MAX_DEV_SLOTS] { return m_run.m_PortRelinkInfo; }
    int32_t& relinkCount() { return m_run.m_iRelinkCount; }
    std::atomic<int32_t>& diskCountBaseline() { return m_run.m_iDiskCountBaseline; }

    void vChildStepFormat(CPortWork& work) { m_run.vChildStepFormat(work); }
    void vChildStepWrRdTest(CPortWork& work) { m_run.vChildStepWrRdTest(work); }
    void vChildStepPreload(CPortWork& work) { m_run.vChildStepPreload(work); }

private:
    CProductionRun& m_run;
};

namespace krv::test {

// The run of a window (or of anything else that holds one as m_Run).
template <class Window>
CProductionRunProbe runProbe(Window& window)
{
    return CProductionRunProbe(window.m_Run);
}

}  // namespace krv::test
