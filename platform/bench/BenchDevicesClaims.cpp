// Disks in use: another program's use of a port's disk (the bench's side of
// the host's mounts, swap, device-mapper holders, block-device locks and
// exclusive opens) and this process's claims on whole disks, as the host's
// system answers for them.
#include "platform/LastError.h"
#include "platform/bench/BenchDevices.h"
#include "platform/bench/BenchLayout.h"

namespace krv::bench {

namespace {

// Builds the host's name for a disk number; for example, 3 gives "PhysicalDrive3".
std::string driveName(int number) { return "PhysicalDrive" + std::to_string(number); }

// The sentence the host's system gives for a use, the disk named by its number.
std::string useText(int number, const DiskHold& hold)
{
    const std::string node = driveName(number);
    switch (hold.use) {
    // No use gives an empty string, which holdDisk, diskInUse and their callers read as "no other
    // program uses the disk".
    case DiskUse::None: return {};
    case DiskUse::Mounted: return node + " is mounted at " + hold.at;
    case DiskUse::Swap: return node + " is active swap";
    case DiskUse::Held: return node + " is held by device-mapper " + hold.at;
    case DiskUse::Locked: return node + " is locked by another program";
    case DiskUse::Open: return node + " is in use by another program";
    case DiskUse::ScsiOpen: return node + "'s SCSI node is open exclusively in another program";
    }
    // Reached only for a use value outside the cases above.
    return node + " is in use by another program";
}

}  // namespace

bool BenchDevices::holdDisk(int port, DiskHold hold, std::string& outcome)
{
    // It is declared before the guard, so it is destroyed after the guard has released mutex_.
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    const std::string name = "port " + std::to_string(port);
    // A closed bench refuses every hold, as does a port number that portLocked does not know.
    if (!p || closed_) {
        outcome = "no port " + std::to_string(port);
        return false;
    }
    const uint64_t now = clock_.monotonicMs();
    // Brings the bench up to the current time before the bus and the drive number are read.
    advanceLocked(now);
    PortState& s = p->bridge->state();
    if (!onBusLocked(*p) || s.physicalDrive < 0) {
        outcome = name + " has no disk on the bus for another program to use";
        return false;
    }
    // This process's claim on the disk stands in the other program's way
    // as the kernel's would: an exclusive one refuses every use, any claim
    // the block-device lock.
    if (hold.use != DiskUse::None) {
        const std::optional<DiskTarget> now = diskAtLocked(s.physicalDrive);
        for (const auto& [id, claim] : claims_) {
            // A claim counts only on the same device at the same generation, so a claim taken on a
            // disk that has since left the bus does not block.
            const bool same = now && claim.target.device == now->device && claim.target.generation == now->generation;
            // A claim that has stepped aside (aside above zero) stops counting as exclusive until
            // each stepAside is matched by a stepBack.
            const bool exclusiveNow = claim.exclusive && claim.aside == 0;
            if (same && (exclusiveNow || hold.use == DiskUse::Locked)) {
                outcome = name + ": " + driveName(s.physicalDrive) +
                          (exclusiveNow ? " is open exclusively by the program on the bench: Device or resource busy"
                                           : " is locked by the program on the bench: Resource temporarily unavailable");
                p->log.event(now ? clock_.monotonicMs() : 0, "another program could not take up the disk: " + outcome);
                return false;
            }
        }
    }
    // Releasing drops any location. A mount or device-mapper hold given without one gets a
    // default, so the outcome always names where.
    if (hold.use == DiskUse::None)
        hold.at.clear();
    else if (hold.at.empty() && hold.use == DiskUse::Mounted)
        hold.at = "/media/operator/PORT" + std::to_string(port);
    else if (hold.at.empty() && hold.use == DiskUse::Held)
        hold.at = "dm-0";
    // A new hold replaces the earlier one without looking at it.
    s.hold = hold;
    saveStateLocked(*p);
    const std::string text = useText(s.physicalDrive, hold);
    p->log.event(now, "another program " + (text.empty() ? std::string("let go of the disk") : "took up the disk: " + text));
    outcome = name + ": " + (text.empty() ? driveName(s.physicalDrive) + " is used by no other program" : text);
    return true;
}

// Releasing is a hold of DiskUse::None. It skips the claim check, so it succeeds whenever the port
// has a disk on the bus.
bool BenchDevices::releaseDisk(int port, std::string& outcome) { return holdDisk(port, DiskHold{}, outcome); }

std::string BenchDevices::diskInUse(int number)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    const std::optional<DiskTarget> target = closed_ ? std::nullopt : diskAtLocked(number);
    // A closed bench reports every number as not existing.
    if (!target)
        return driveName(number) + " does not exist";
    if (target->device == kSystemDisk)
        return driveName(number) + " is a disk the system runs from";
    // A SCSI node held exclusively leaves the block device free: the system
    // shows no use of the disk, only the node's open fails.
    if (Port* p = target->device >= 1 && target->device <= kMaxPorts ? portLocked(target->device) : nullptr)
        if (p->bridge->state().hold.use != DiskUse::ScsiOpen)
            return useText(number, p->bridge->state().hold);
    // Empty means no other program uses the disk. That covers a disk outside the ports and a
    // port's disk held only by an exclusive SCSI open.
    return {};
}

uint64_t BenchDevices::claimDisk(int number, bool exclusive)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    const std::optional<DiskTarget> target = closed_ ? std::nullopt : diskAtLocked(number);
    if (!target) {
        // Failures return 0 and leave the reason in the last error: no disk, the system disk, or a
        // disk already in use.
        setLastError(winerr::kFileNotFound);
        return 0;
    }
    if (target->device == kSystemDisk) {
        setLastError(winerr::kAccessDenied);
        return 0;
    }
    Port* p = target->device >= 1 && target->device <= kMaxPorts ? portLocked(target->device) : nullptr;
    const DiskUse use = p ? p->bridge->state().hold.use : DiskUse::None;
    // An exclusive SCSI open does not stand in the way of a claim, matching what diskInUse
    // reports.
    bool taken = use != DiskUse::None && use != DiskUse::ScsiOpen;
    for (const auto& [id, claim] : claims_)
        taken = taken || (claim.target.device == target->device && claim.target.generation == target->generation);
    if (taken) {
        setLastError(winerr::kSharingViolation);
        return 0;
    }
    const uint64_t id = nextClaim_++;
    // The claim records the number together with the device and generation seen now;
    // claimHoldsLocked later compares against these.
    claims_[id] = Claim{number, *target, exclusive};
    return id;
}

bool BenchDevices::claimHoldsLocked(const DiskTarget& target, int number)
{
    // The claim holds only while its number still maps to the same device and generation; a closed
    // bench holds none.
    const std::optional<DiskTarget> now = closed_ ? std::nullopt : diskAtLocked(number);
    return now && now->device == target.device && now->generation == target.generation;
}

bool BenchDevices::claimHolds(uint64_t id)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    auto claim = claims_.find(id);
    // A vanished disk reports not connected before the lost flag is looked at, so a disk that left
    // outranks one taken by another program.
    if (claim == claims_.end() || !claimHoldsLocked(claim->second.target, claim->second.number)) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    if (claim->second.lost) {
        setLastError(winerr::kSharingViolation);
        return false;
    }
    return true;
}

void BenchDevices::releaseClaim(uint64_t id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // An unknown id is ignored.
    claims_.erase(id);
}

bool BenchDevices::claimedLive(int number)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    // True if any claim under this number still holds its disk; lost claims count too, since lost
    // is not looked at here.
    for (const auto& [id, claim] : claims_)
        if (claim.number == number && claimHoldsLocked(claim.target, number))
            return true;
    return false;
}

bool BenchDevices::heldExclusively(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, claim] : claims_)
        if (claim.exclusive && claim.aside == 0 && claim.target.device == device &&
            claimHoldsLocked(claim.target, claim.number))
            return true;
    return false;
}

void BenchDevices::stepAside(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Each call raises aside on every exclusive claim for the device. Calls nest, so two stepAside
    // calls need two stepBack calls.
    for (auto& [id, claim] : claims_)
        if (claim.exclusive && claim.target.device == device)
            ++claim.aside;
}

void BenchDevices::stepBack(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = device >= 1 && device <= kMaxPorts ? portLocked(device) : nullptr;
    // The block-device lock is no exclusive open: only another program's
    // mount, swap, stacked device or exclusive open keeps the disk.
    const DiskUse use = p ? p->bridge->state().hold.use : DiskUse::None;
    // The use is read once, before the loop. Take aside at 2: one stepBack makes it 1 with no
    // effect. The next makes it 0, and if another program has then mounted, swapped, stacked or
    // exclusively opened the disk, the claim is marked lost.
    for (auto& [id, claim] : claims_)
        if (claim.exclusive && claim.target.device == device && claim.aside > 0 && --claim.aside == 0 &&
            use != DiskUse::None && use != DiskUse::Locked) {
            claim.lost = true;
            if (p)
                p->log.event(clock_.monotonicMs(), "the program on the bench could not take its disk back: another "
                                                    "program took it up");
        }
}

void BenchDevices::addClaimedNumbersLocked(std::set<int>& drives) const
{
    // Each claim's number is added, whether or not the claim still holds its disk.
    for (const auto& [id, claim] : claims_)
        drives.insert(claim.number);
}

}  // namespace krv::bench
