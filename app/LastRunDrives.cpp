#include "app/LastRunDrives.h"

#include <algorithm>

CLastRunDrives::CDrive CLastRunDrives::stDriveOf(const DevInfo& dev)
{
    return CDrive{dev.m_strHDDSN, dev.m_strHubName, dev.m_ulPortIndex};
}

bool CLastRunDrives::bSameDrive(const CDrive& a, const CDrive& b)
{
    if (!a.m_strDiskSerial.empty() && !b.m_strDiskSerial.empty())
        return a.m_strDiskSerial == b.m_strDiskSerial;
    return a.m_strHubName == b.m_strHubName && a.m_ulHubPort == b.m_ulHubPort;
}

void CLastRunDrives::vRunBegins(std::vector<CDrive> vecDrives)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_vecDrives = std::move(vecDrives);
}

bool CLastRunDrives::bWalkFoundNewDrive(const DevList& devs)
{
    std::vector<CDrive> vecFound;
    const int nDevs = std::clamp<int>(devs.DevNums, 0, MAX_DEV_SLOTS);
    for (int i = 0; i < nDevs; ++i)
        vecFound.push_back(stDriveOf(devs.Devs[i]));
    const auto inFound = [&](const CDrive& drive) {
        return std::any_of(vecFound.begin(), vecFound.end(), [&](const CDrive& f) { return bSameDrive(f, drive); });
    };

    std::lock_guard<std::mutex> lock(m_Mutex);
    // A storage device the walk met but could not identify may be one of
    // the run's drives that did not answer this time: none is let go then,
    // or its next answer would count as an arrival.
    if (devs.m_ucUnidentified == 0)
        std::erase_if(m_vecDrives, [&](const CDrive& drive) { return !inFound(drive); });
    return std::any_of(vecFound.begin(), vecFound.end(), [&](const CDrive& found) {
        return std::none_of(m_vecDrives.begin(), m_vecDrives.end(),
                            [&](const CDrive& drive) { return bSameDrive(found, drive); });
    });
}
