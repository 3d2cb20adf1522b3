#pragma once
// The numbers the window system would give the machine's drives, kept for
// the life of the process: PhysicalDriveN for disks, CdRomN for CD-ROM
// units. The disks the machine runs from come first (the system disk is
// PhysicalDrive 0), then the others in the order they were first seen; an
// arrival takes the lowest free number and a departure frees its number.
// A disk is known by its device number and disk sequence number, so a new
// disk that takes the name or the numbers of a gone one is a new disk.
// Virtual block devices (loop, dm, md, zram) get no number.
//
// Some numbers are never given to a USB disk the machine does not run
// from, even while free: PhysicalDrive 0 and every number a system disk has
// had while the program runs (the system takes them for the machine's own
// disks, and a bridge back from its reset must not become "the system
// disk"; an internal disk may still be 0 where the root leads to no disk).
// Nor is the number of a disk this process has claimed (HostOwnHolds), to
// any other disk while the claim lives, though its disk has left.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/host/HostInventory.h"

namespace krv::host {

class HostNumbering {
public:
    // Fills physicalDrive / cdromNumber of every disk of the snapshot,
    // numbering the disks not seen before and forgetting the gone ones.
    void apply(HostInventory& inventory);
    std::optional<int> numberOf(unsigned major, unsigned minor, std::optional<uint64_t> diskseq, bool cdrom);
    // The number of a device's driver key within its setup class: given in
    // the order devices are first seen, kept for the process.
    int driverKeyNumber(const std::string& setupClass, const std::string& instanceId);

private:
    using Key = std::tuple<unsigned, unsigned, uint64_t>;
    void number(std::map<Key, int>& table, std::vector<DiskEntry*>& disks, bool cdrom);

    std::mutex mutex_;
    std::map<Key, int> drives_;
    std::map<Key, int> cdroms_;
    std::set<int> systemNumbers_{0};
    std::map<std::string, std::map<std::string, int>> driverKeys_;
};

}  // namespace krv::host
