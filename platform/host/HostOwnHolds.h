#pragma once
// What this process itself holds of the machine's disks, kept process-wide
// because every host service (and every HostMachine a test makes) meets the
// same kernel: the disks it has open exclusively (O_EXCL on the whole disk
// or on one of its partitions), the disks its ports have claimed, and the
// mounts it made itself.
//
// The in-use test asks here so that this process's own holds never make
// its own disks look used by another program: an exclusive open of ours
// explains a busy whole disk, a claim of ours is the block-device lock the
// test would otherwise find taken, and a mount of ours is no other
// program's. A mount is ours by the ID the kernel gave it when this process
// made it, never by where it stands: anyone may mount under our folder. The numbering asks here so that a
// claimed number is never given to another disk while the claim lives, and
// diskpart, format, label and mount ask whether the claim on their disk
// still holds the device it was taken on.
//
// A claim that holds its whole disk open exclusively steps aside while this
// process opens the disk or one of its partitions exclusively some other
// way (its own partition table writes, a volume lock, a mount, a format or
// label program): the kernel grants one exclusive holder at a time, and
// refuses a partition's claim under another holder's claim of the whole
// disk. It takes the disk back as soon as the last of those ends.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace krv::host {

// A disk device: its major:minor and disk sequence number (0 where the
// kernel gives none), as the numbering keys disks.
struct DiskDevice {
    unsigned major = 0;
    unsigned minor = 0;
    uint64_t diskseq = 0;
    auto operator<=>(const DiskDevice&) const = default;
};

// The device of the disk whose sysfs folder is `sysBlock`, as sysfs shows it
// now; none when the folder is gone.
std::optional<DiskDevice> diskDeviceOf(const std::string& sysBlock);

class HostOwnHolds {
public:
    static HostOwnHolds& process();

    // An exclusive open of the whole disk with device number `disk`, or of
    // one of its partitions, begins or ends.
    void addExclusive(dev_t disk);
    void removeExclusive(dev_t disk);
    bool holdsExclusive(dev_t disk) const;

    // A mount this process made (its mount ID, from the mount table right
    // after the mount) begins or ends.
    void addMount(unsigned long id);
    void removeMount(unsigned long id);
    bool ownsMount(unsigned long id) const;

    // A claim on PhysicalDrive `number`, the disk `device`; `stillHeld`
    // tells whether the claim still holds that device (called under this
    // registry's lock, so the claim cannot go meanwhile). False when the
    // device or the number is claimed already.
    bool addClaim(int number, const DiskDevice& device, std::function<bool()> stillHeld);
    void removeClaim(const DiskDevice& device);
    bool claimed(const DiskDevice& device) const;
    // The numbers claimed for devices other than `device`.
    std::set<int> claimedNumbersBut(const DiskDevice& device) const;
    // True when a claim on `number` still holds its device, and that is
    // the device with the disk sequence number `diskseq` (sysfs's text).
    bool liveClaimOn(int number, const std::string& diskseq) const;
    bool hasClaim(int number) const;
    // What format, label and mount ask before they start: no claim on the
    // number, or one that still holds that device.
    bool claimAllows(int number, const std::string& diskseq) const
    {
        return !hasClaim(number) || liveClaimOn(number, diskseq);
    }

    // A claim's exclusive open of the whole disk `disk`: `release` lets it
    // go, `retake` takes it again, both called outside this registry's
    // locks. One per disk.
    void addYielding(dev_t disk, std::function<void()> release, std::function<void()> retake);
    void removeYielding(dev_t disk);
    // Nested: the first step aside releases, the last step back retakes.
    void stepAside(dev_t disk);
    void stepBack(dev_t disk);

private:
    struct Yielding {
        std::function<void()> release;
        std::function<void()> retake;
        int depth = 0;
    };
    struct Claim {
        int number = -1;
        std::function<bool()> stillHeld;
    };
    mutable std::mutex mutex_;
    std::map<dev_t, int> exclusive_;
    std::set<unsigned long> mounts_;
    std::map<DiskDevice, Claim> claims_;
    // Its own lock: release and retake register and drop exclusive opens
    // under mutex_.
    std::mutex yieldMutex_;
    std::map<dev_t, Yielding> yielding_;
};

// This process's exclusive claim on a whole disk steps aside while the
// object lives (nothing when the disk has none). `diskNode`: the whole
// disk's node; anything but a block device is nothing to step aside for.
class HostStepAside {
public:
    explicit HostStepAside(const std::string& diskNode);
    explicit HostStepAside(dev_t disk);
    ~HostStepAside();
    HostStepAside(const HostStepAside&) = delete;
    HostStepAside& operator=(const HostStepAside&) = delete;

private:
    dev_t disk_ = 0;
};

}  // namespace krv::host
