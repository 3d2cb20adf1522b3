/*
 * Keeps the process-wide registry behind HostOwnHolds: counted exclusive opens per disk number,
 * the mount IDs made here, claims keyed by DiskDevice with their PhysicalDrive numbers, and
 * per-disk yield callbacks with a nesting depth. The first three tables share mutex_. The yield
 * table has its own yieldMutex_, so release and retake can run under it and still register
 * exclusive opens. HostStepAside pairs stepAside in its constructor with stepBack in its
 * destructor.
 */
#include "platform/host/HostOwnHolds.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/Sysfs.h"

namespace krv::host {

std::optional<DiskDevice> diskDeviceOf(const std::string& sysBlock)
{
    DiskDevice device;
    // Reads sysfs's dev text, such as "8:16", into major and minor. A disk with no readable or
    // numeric diskseq keeps 0, and that 0 is part of its key.
    std::optional<std::string> numbers = sysfs::read(sysBlock + "/dev");
    if (!numbers || std::sscanf(numbers->c_str(), "%u:%u", &device.major, &device.minor) != 2)
        return std::nullopt;
    device.diskseq = std::strtoull(sysfs::read(sysBlock + "/diskseq").value_or("0").c_str(), nullptr, 10);
    return device;
}

HostOwnHolds& HostOwnHolds::process()
{
    // Never destroyed: handles and claims that outlive main (a platform
    // kept in a static) still let go of their holds at their end.
    static HostOwnHolds* holds = new HostOwnHolds;
    return *holds;
}

void HostOwnHolds::addExclusive(dev_t disk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted, so nested opens of one disk (the whole disk and then a partition) keep it held
    // until every one has ended.
    ++exclusive_[disk];
}

void HostOwnHolds::removeExclusive(dev_t disk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exclusive_.find(disk);
    // A disk never added is ignored. The entry goes at zero, so holdsExclusive turns false only
    // after the last open ends.
    if (it != exclusive_.end() && --it->second <= 0)
        exclusive_.erase(it);
}

bool HostOwnHolds::holdsExclusive(dev_t disk) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return exclusive_.count(disk) > 0;
}

void HostOwnHolds::addMount(unsigned long id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mounts_.insert(id);
}

void HostOwnHolds::removeMount(unsigned long id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mounts_.erase(id);
}

bool HostOwnHolds::ownsMount(unsigned long id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Mount ID 0 is never reported as ours, even if it was added.
    return id != 0 && mounts_.count(id) > 0;
}

bool HostOwnHolds::addClaim(int number, const DiskDevice& device, std::function<bool()> stillHeld)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Refuses a second claim on the same device or on the same number, so each number has at most
    // one claim. A disk that came back with a new diskseq is a different key.
    if (claims_.count(device))
        return false;
    for (const auto& [d, c] : claims_)
        if (c.number == number)
            return false;
    claims_.emplace(device, Claim{number, std::move(stillHeld)});
    return true;
}

void HostOwnHolds::removeClaim(const DiskDevice& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    claims_.erase(device);
}

bool HostOwnHolds::claimed(const DiskDevice& device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_.count(device) > 0;
}

std::set<int> HostOwnHolds::claimedNumbersBut(const DiskDevice& device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<int> numbers;
    for (const auto& [d, c] : claims_)
        if (d != device)
            numbers.insert(c.number);
    return numbers;
}

bool HostOwnHolds::liveClaimOn(int number, const std::string& diskseq) const
{
    const uint64_t seq = std::strtoull(diskseq.c_str(), nullptr, 10);
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers are unique, so the first match decides. stillHeld runs while mutex_ is held, so it
    // must not call back into this registry. Text that is not a number parses to 0 and matches
    // only a device keyed with diskseq 0.
    for (const auto& [d, c] : claims_)
        if (c.number == number)
            return d.diskseq == seq && c.stillHeld && c.stillHeld();
    return false;
}

bool HostOwnHolds::hasClaim(int number) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [d, c] : claims_)
        if (c.number == number)
            return true;
    return false;
}

void HostOwnHolds::addYielding(dev_t disk, std::function<void()> release, std::function<void()> retake)
{
    std::lock_guard<std::mutex> lock(yieldMutex_);
    // Replaces any earlier entry for the disk and restarts its depth at 0.
    yielding_[disk] = Yielding{std::move(release), std::move(retake), 0};
}

void HostOwnHolds::removeYielding(dev_t disk)
{
    std::lock_guard<std::mutex> lock(yieldMutex_);
    yielding_.erase(disk);
}

void HostOwnHolds::stepAside(dev_t disk)
{
    std::lock_guard<std::mutex> lock(yieldMutex_);
    auto it = yielding_.find(disk);
    // Depth 0 to 1 calls release; a second stepAside only counts 1 to 2. release runs with
    // yieldMutex_ held, so it may use the exclusive-open calls but not the yield calls. A disk
    // with no entry does nothing.
    if (it != yielding_.end() && it->second.depth++ == 0)
        it->second.release();
}

void HostOwnHolds::stepBack(dev_t disk)
{
    std::lock_guard<std::mutex> lock(yieldMutex_);
    auto it = yielding_.find(disk);
    // With depth 2, a stepBack goes to 1 and does nothing; the next goes to 0 and retakes. The
    // depth > 0 test keeps an unmatched stepBack from going negative or retaking.
    if (it != yielding_.end() && it->second.depth > 0 && --it->second.depth == 0)
        it->second.retake();
}

HostStepAside::HostStepAside(const std::string& diskNode)
{
    struct stat st {};
    // stat reports the device behind the node. A failed stat or a node that is not a block device
    // leaves disk_ at 0, and the destructor then does nothing.
    if (::stat(diskNode.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        disk_ = st.st_rdev;
    if (disk_ != 0)
        HostOwnHolds::process().stepAside(disk_);
}

HostStepAside::HostStepAside(dev_t disk) : disk_(disk)
{
    if (disk_ != 0)
        HostOwnHolds::process().stepAside(disk_);
}

HostStepAside::~HostStepAside()
{
    if (disk_ != 0)
        HostOwnHolds::process().stepBack(disk_);
}

}  // namespace krv::host
