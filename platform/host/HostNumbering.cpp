/*
 * Keeps process-long tables from a disk's (major, minor, diskseq or 0) key to its number. apply()
 * clears every disk's numbers, leaves virtual ones at -1, and under one lock runs number() for
 * disks and then for CD-ROMs. number() forgets keys absent from the snapshot, then gives each new
 * key the lowest number not excluded.
 */
#include "platform/host/HostNumbering.h"

#include <algorithm>
#include <set>

#include "platform/host/HostOwnHolds.h"

namespace krv::host {

void HostNumbering::number(std::map<Key, int>& table, std::vector<DiskEntry*>& disks, bool cdrom)
{
    std::set<Key> present;
    for (DiskEntry* d : disks)
        present.insert(Key{d->major, d->minor, d->diskseq.value_or(0)});
    // Erasing the gone keys first frees their numbers for the arrivals below.
    for (auto it = table.begin(); it != table.end();)
        it = present.count(it->first) ? std::next(it) : table.erase(it);
    // System disks first, then by where they sit (a stable order for the
    // first look; later arrivals come one at a time).
    std::stable_sort(disks.begin(), disks.end(), [](const DiskEntry* a, const DiskEntry* b) {
        if (a->system != b->system)
            return a->system;
        return a->sysPath < b->sysPath;
    });
    for (DiskEntry* d : disks) {
        Key key{d->major, d->minor, d->diskseq.value_or(0)};
        auto it = table.find(key);
        if (it == table.end()) {
            std::set<int> taken;
            for (const auto& [k, n] : table)
                taken.insert(n);
            if (!cdrom) {
                // With the table holding 0 and 2 and systemNumbers_ {0, 1}, a new non-system USB
                // disk finds {0, 1, 2} taken and gets 3, while a new internal disk gets 1.
                taken.merge(HostOwnHolds::process().claimedNumbersBut({d->major, d->minor, d->diskseq.value_or(0)}));
                // A disk on USB (a bridge, a stick) is never the one the
                // system takes for the machine's own.
                if (!d->system && d->onUsb())
                    taken.insert(systemNumbers_.begin(), systemNumbers_.end());
            }
            int free = 0;
            while (taken.count(free))
                ++free;
            it = table.emplace(key, free).first;
            // A system disk's number stays in systemNumbers_ after the disk leaves.
            if (!cdrom && d->system)
                systemNumbers_.insert(free);
        }
        (cdrom ? d->cdromNumber : d->physicalDrive) = it->second;
    }
}

void HostNumbering::apply(HostInventory& inventory)
{
    std::vector<DiskEntry*> disks, cdroms;
    for (DiskEntry& d : inventory.disks) {
        d.physicalDrive = d.cdromNumber = -1;
        if (d.isVirtual)
            continue;
        (d.cdrom ? cdroms : disks).push_back(&d);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    number(drives_, disks, false);
    number(cdroms_, cdroms, true);
}

std::optional<int> HostNumbering::numberOf(unsigned major, unsigned minor, std::optional<uint64_t> diskseq, bool cdrom)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto& table = cdrom ? cdroms_ : drives_;
    // A missing diskseq is looked up as 0, the same way number() stores it.
    auto it = table.find(Key{major, minor, diskseq.value_or(0)});
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

int HostNumbering::driverKeyNumber(const std::string& setupClass, const std::string& instanceId)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto& keys = driverKeys_[setupClass];
    auto it = keys.find(instanceId);
    if (it == keys.end())
        it = keys.emplace(instanceId, static_cast<int>(keys.size())).first;
    return it->second;
}

}  // namespace krv::host
