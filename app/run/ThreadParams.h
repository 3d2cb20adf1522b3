#pragma once
// The records the run's threads are started with: the supervisor's, filled
// by Start, and one per slot for that slot's worker, which also carries back
// the port's results, status and progress.
#include <cstdint>

#include "device/DevList.h"

// ChildThreadParam::m_ucStatus.
enum : uint8_t {
    THREAD_STATUS_IDLE = 0,        // slot not in the run
    THREAD_STATUS_STARTED = 1,
    // The worker has sent its bridge's reset (or skipped it after a failed
    // step); no port worker is busy with its bridge any more once every
    // port has got this far.
    THREAD_STATUS_RESET_SENT = 4,
    THREAD_STATUS_AT_RELOAD = 5,   // reached the reload barrier
    THREAD_STATUS_FINISHED = 8,
};

// Filled by Start, given to the supervisor.
struct MainThreadParam {
    uint8_t m_ucPortEnable[MAX_DEV_SLOTS] = {};
    uint8_t m_ucThreadCount = 0;
    uint8_t m_ucDiskCount = 0;
    uint8_t m_ucItemCount = 0;
};

// One per slot, filled by the supervisor, given to that slot's worker.
struct ChildThreadParam {
    uint8_t m_ucPort = 0;
    uint8_t m_ucThreadCount = 0;
    uint8_t m_ucDiskCount = 0;
    CopyableAtomic<float> m_fProgress{0.0f};   // 0..100
    uint8_t m_ucItemCount = 0;
    AtomicByte m_ucStatus{THREAD_STATUS_IDLE};
    // The port's own results of the run, whatever slot its device is in;
    // the run is judged on these. m_ucVerdict is the worker's running
    // result when it ended: 1 only when every step it ran passed.
    DevResults m_Results;
    AtomicByte m_ucVerdict{0};
};
