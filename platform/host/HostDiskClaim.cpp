#include "platform/host/HostDiskClaim.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/LastError.h"

namespace krv {

namespace {

// How long a retake waits for a disk that is busy for a moment: the
// program that stepped in has just closed it, or a probe opens it briefly.
constexpr auto kRetakeWait = std::chrono::milliseconds(1'000);
constexpr auto kRetakeStep = std::chrono::milliseconds(20);

std::unique_ptr<HostDiskClaim> refuse(uint32_t error)
{
    setLastError(error);
    return nullptr;
}

}  // namespace

std::unique_ptr<HostDiskClaim> HostDiskClaim::take(const HostDiskView& view, const HostWriteGuard& guard,
                                                   bool exclusive)
{
    const HostDisk& disk = view.disk;
    if (!guard.changeable(disk))
        return refuse(winerr::kAccessDenied);
    std::optional<host::DiskDevice> device = host::diskDeviceOf(disk.sysBlock);
    if (!device || std::to_string(device->diskseq) != (view.diskseq.empty() ? "0" : view.diskseq))
        return refuse(winerr::kDeviceNotConnected);
    if (host::HostOwnHolds::process().claimed(*device) || host::HostOwnHolds::process().hasClaim(disk.number) ||
        !guard.inUse(disk).empty())
        return refuse(winerr::kSharingViolation);
    std::unique_ptr<HostDiskClaim> claim(new HostDiskClaim);
    claim->disk_ = disk;
    claim->device_ = *device;
    // The identity before the open: a device that takes the name in between
    // fails the comparisons below.
    claim->identity_ = HostWriteGuard::identityOf(disk);
    if (!claim->node_.open(disk.node, disk.sysBlock, false))
        return nullptr;
    if (claim->node_.diskseq() != view.diskseq || claim->identity_.diskseq != view.diskseq)
        return refuse(winerr::kDeviceNotConnected);
    // A mount or another holder that came since the in-use test makes the
    // exclusive open fail with 32.
    claim->exclusive_ = exclusive;
    if (exclusive && !claim->holdExclusive())
        return refuse(errno == EBUSY ? winerr::kSharingViolation : winErrorFromErrno(errno));
    if (int error = hostLockDisk(claim->node_.fd()); error != 0)
        return refuse(error == EWOULDBLOCK ? winerr::kSharingViolation : winErrorFromErrno(error));
    HostDiskClaim* self = claim.get();
    if (!host::HostOwnHolds::process().addClaim(disk.number, *device, [self] { return self->held(); }))
        return refuse(winerr::kSharingViolation);
    claim->registered_ = true;
    if (exclusive && claim->node_.isBlockDevice()) {
        host::HostOwnHolds::process().addYielding(
            static_cast<dev_t>(claim->node_.rdev()), [self] { self->releaseExclusive(); },
            [self] { self->retakeExclusive(); });
        claim->yielding_ = true;
    }
    return claim;
}

HostDiskClaim::~HostDiskClaim()
{
    if (yielding_)
        host::HostOwnHolds::process().removeYielding(static_cast<dev_t>(node_.rdev()));
    releaseExclusive();
    // The lock goes with the descriptor (the node's own destructor).
    if (registered_)
        host::HostOwnHolds::process().removeClaim(device_);
}

bool HostDiskClaim::holdExclusive()
{
    // Through the descriptor, never the name: the device the claim holds.
    exclusiveFd_ = node_.reopenExclusive();
    if (exclusiveFd_ < 0)
        return false;
    if (node_.isBlockDevice())
        host::HostOwnHolds::process().addExclusive(static_cast<dev_t>(node_.rdev()));
    return true;
}

void HostDiskClaim::releaseExclusive()
{
    if (exclusiveFd_ < 0)
        return;
    ::close(exclusiveFd_);
    exclusiveFd_ = -1;
    if (node_.isBlockDevice())
        host::HostOwnHolds::process().removeExclusive(static_cast<dev_t>(node_.rdev()));
}

void HostDiskClaim::retakeExclusive()
{
    if (lost_ || exclusiveFd_ >= 0)
        return;
    const auto until = std::chrono::steady_clock::now() + kRetakeWait;
    while (!holdExclusive()) {
        // A device that left fails held() too, which stillHeld tells first.
        if (errno != EBUSY || std::chrono::steady_clock::now() >= until) {
            lost_ = true;
            return;
        }
        std::this_thread::sleep_for(kRetakeStep);
    }
}

bool HostDiskClaim::held() const
{
    return node_.stillSame() && HostWriteGuard::identityOf(disk_) == identity_;
}

bool HostDiskClaim::stillHeld()
{
    if (!held()) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    if (lost_) {
        setLastError(winerr::kSharingViolation);
        return false;
    }
    return true;
}

}  // namespace krv
