#pragma once
// The drives the last run worked on, for the automatic start.
//
// After a run its drives stay on the bench until the operator takes them
// away. Any scan in between (a USB stick plugged in or pulled out, a drive of
// the next batch plugged in and taken away again, a change noticed as the run
// took its drives) finds them again, and with as many drives as the automatic
// start waits for it would run them a second time: a second serial number
// written over the one just written, the batch counted and logged twice. So
// the automatic start waits for a drive that has arrived since the last run
// began: one the run did not work on, or one of its own that a walk of the
// bus has seen gone in the meantime.
//
// A drive is known by its disk's serial number: a run rewrites the bridge's
// USB identity, not the disk's, and another drive put in the same place has
// another one. When either of two drives has none to compare, their place on
// the bus (hub and port) tells.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/DevList.h"

class CLastRunDrives {
public:
    struct CDrive {
        std::string m_strDiskSerial;
        std::string m_strHubName;
        uint32_t m_ulHubPort = DEV_HUB_PORT_NONE;
    };

    static CDrive stDriveOf(const DevInfo& dev);

    // A run begins on these drives (GUI thread); the last run's are let go.
    void vRunBegins(std::vector<CDrive> vecDrives);

    // After a walk of the window's own scan has filled the table (scan
    // thread, under the scan lock): the run's drives it did not find have
    // left, and one that comes back is an arrival. True when the table holds
    // a drive that is not one of the last run's that stayed.
    bool bWalkFoundNewDrive(const DevList& devs);

private:
    static bool bSameDrive(const CDrive& a, const CDrive& b);

    std::mutex m_Mutex;
    std::vector<CDrive> m_vecDrives;
};
