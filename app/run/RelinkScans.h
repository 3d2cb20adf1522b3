#pragma once
// The re-link rescans of a run, shared by the ports that wait for them.
//
// A rescan walks every drive on the bus and refills the whole table, so one
// that begins after a port's wait has ended shows that port everything its
// own rescan would: the ports whose waits end together take their drives
// from one rescan instead of walking the bus one after another, each with
// its own search under the scan lock. A port whose drive was not back yet
// waits again and is served by a later rescan.
#include <algorithm>
#include <atomic>
#include <cstdint>

struct CRelinkScans {
    // When the last port of the run sent its reset (monotonic ms): every
    // port's first wait runs from there, so the waits of all ports end
    // together. Each port raises it before it reports its reset sent.
    std::atomic<uint64_t> m_ullLastResetMs{0};

    // The last rescan, written and read under the scan lock. m_bValid: the
    // table is still its result (a walk of the scan thread refills it too).
    bool m_bValid = false;
    uint64_t m_ullBeganMs = 0;
    uint64_t m_ullEndedMs = 0;

    void vNoteReset(uint64_t ullNowMs)
    {
        uint64_t ullSeen = m_ullLastResetMs.load();
        while (ullSeen < ullNowMs && !m_ullLastResetMs.compare_exchange_weak(ullSeen, ullNowMs)) {
        }
    }

    // Whether the table holds a rescan that began once a wait ending at
    // ullWaitEndMs was over: the port whose wait that was takes its result.
    bool bServes(uint64_t ullWaitEndMs) const { return m_bValid && m_ullBeganMs >= ullWaitEndMs; }

    void vNoteRescan(uint64_t ullBeganMs, uint64_t ullEndedMs)
    {
        m_bValid = true;
        m_ullBeganMs = ullBeganMs;
        m_ullEndedMs = std::max(ullBeganMs, ullEndedMs);
    }
};
