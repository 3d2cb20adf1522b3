// Which drives the automatic start takes for arrivals after a run, walk by
// walk: a drive the run did not work on, or one of its drives that a walk has
// seen gone; never one of them found again, even when its disk's serial
// number could not be read that time or another device went unidentified.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LastRunDrives.h"

namespace krv::test {
namespace {

struct Drive {
    const char* diskSerial;
    uint32_t hubPort;
};

// A walk's table: the drives it found and how many it could not identify.
struct Walk {
    std::vector<Drive> drives;
    uint8_t unidentified;
    bool newDrive;  // expected
};

void fill(DevList& devs, const Walk& walk)
{
    devs.DevNums = static_cast<int32_t>(walk.drives.size());
    devs.m_ucUnidentified = walk.unidentified;
    for (size_t i = 0; i < walk.drives.size(); ++i) {
        DevInfo& dev = devs.Devs[i];
        dev.m_strHDDSN = walk.drives[i].diskSerial;
        dev.m_strHubName = "USB#ROOT_HUB30#1";
        dev.m_ulPortIndex = walk.drives[i].hubPort;
    }
}

TEST(LastRunDrives, OnlyADriveTheRunDidNotWorkOnOrOneSeenGoneCountsAsArrived)
{
    const std::vector<Drive> run = {{"NVME-A", 1}, {"NVME-B", 2}};
    const struct {
        const char* name;
        std::vector<Walk> walks;
    } cases[] = {
        {"the run's drives found again", {{{{"NVME-A", 1}, {"NVME-B", 2}}, 0, false}}},
        {"another drive put in a place of the run between two walks", {{{{"NVME-A", 1}, {"NVME-C", 2}}, 0, true}}},
        {"a drive of the run seen gone, then back", {{{{"NVME-A", 1}}, 0, false}, {{{"NVME-A", 1}, {"NVME-B", 2}}, 0, true}}},
        {"a drive of the run whose disk did not answer", {{{{"NVME-A", 1}, {"", 2}}, 0, false}}},
        {"a drive of the run missing while a device went unidentified",
         {{{{"NVME-A", 1}}, 1, false}, {{{"NVME-A", 1}, {"NVME-B", 2}}, 0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLastRunDrives last;
        std::vector<CLastRunDrives::CDrive> drives;
        for (const Drive& d : run)
            drives.push_back({d.diskSerial, "USB#ROOT_HUB30#1", d.hubPort});
        last.vRunBegins(drives);
        for (size_t i = 0; i < c.walks.size(); ++i) {
            SCOPED_TRACE("walk " + std::to_string(i + 1));
            DevList devs;
            fill(devs, c.walks[i]);
            EXPECT_EQ(last.bWalkFoundNewDrive(devs), c.walks[i].newDrive);
        }
    }
}

}  // namespace
}  // namespace krv::test
