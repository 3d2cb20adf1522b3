#include "platform/host/HostDiskClaim.h"

#include <cerrno>

#include "platform/LastError.h"

namespace krv {

namespace {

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
    // A mount or another holder that came since the in-use test makes the
    // exclusive open fail with 32.
    if (!claim->node_.open(disk.node, disk.sysBlock, exclusive))
        return nullptr;
    if (claim->node_.diskseq() != view.diskseq || claim->identity_.diskseq != view.diskseq)
        return refuse(winerr::kDeviceNotConnected);
    if (int error = hostLockDisk(claim->node_.fd()); error != 0)
        return refuse(error == EWOULDBLOCK ? winerr::kSharingViolation : winErrorFromErrno(error));
    HostDiskClaim* self = claim.get();
    if (!host::HostOwnHolds::process().addClaim(disk.number, *device, [self] { return self->held(); }))
        return refuse(winerr::kSharingViolation);
    claim->registered_ = true;
    return claim;
}

HostDiskClaim::~HostDiskClaim()
{
    // The lock goes with the descriptor (the node's own destructor).
    if (registered_)
        host::HostOwnHolds::process().removeClaim(device_);
}

bool HostDiskClaim::held() const
{
    return node_.stillSame() && HostWriteGuard::identityOf(disk_) == identity_;
}

bool HostDiskClaim::stillHeld()
{
    if (held())
        return true;
    setLastError(winerr::kDeviceNotConnected);
    return false;
}

}  // namespace krv
