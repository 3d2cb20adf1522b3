#pragma once
// The numbers the window system would give the machine's drives, kept for
// the life of the process: PhysicalDriveN for disks, CdRomN for CD-ROM
// units. The disks the machine runs from come first (the system disk is
// PhysicalDrive 0), then the others in the order they were first seen; an
// arrival takes the lowest free number and a departure frees its number.
// A disk is known by its device number and disk sequence number, so a new
// disk that takes the name or the numbers of a gone one is a new disk.
// Virtual block devices (loop, dm, md, zram) get no number.
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/host/HostInventory.h"

namespace krv::host {

class HostNumbering {
public:
    // Fills physicalDrive / cdromNumber of every disk of the snapshot,
    // numbering the disks not seen before and forgetting the gone ones.
    void apply(HostInventory& inventory);

private:
    using Key = std::tuple<unsigned, unsigned, uint64_t>;
    static void number(std::map<Key, int>& table, std::vector<DiskEntry*>& disks, bool cdrom);

    std::mutex mutex_;
    std::map<Key, int> drives_;
    std::map<Key, int> cdroms_;
};

}  // namespace krv::host
