/*
 * Hands out sysfs inventories with window-system numbering filled in: each read runs
 * `HostInventory::read`, then `numbering_` and `serialNames_` apply their process-long numbering
 * and serial names. When not following changes, every request reads anew; after
 * `followChanges(true)` one snapshot is shared until a generation counter moves. `changed` bumps
 * that counter, as does `dropOnChange` when the mount table, the swap areas or the notice socket
 * report something. `readMutex_` serialises reads and follow switches, while `snapshotMutex_`
 * guards the cached pointer. Disk identities tell whether a disk is still the same one and key a
 * cache of INQUIRY chip names.
 */
#include "platform/host/HostMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"

#include "platform/host/HostInquiryChip.h"
#include "platform/host/Sysfs.h"

namespace krv::host {

HostMachine::HostMachine(HostRoots roots, BridgeChips bridgeChips, SgIoCall inquiry)
    : roots_(std::move(roots)), bridgeChips_(std::move(bridgeChips)), inquiry_(std::move(inquiry))
{
}

HostMachine::~HostMachine()
{
    // Open only while following changes; -1 otherwise.
    for (int fd : {mountsFd_, swapsFd_})
        if (fd >= 0)
            ::close(fd);
}

HostInventory HostMachine::readNow()
{
    HostInventory inv = HostInventory::read(roots_);
    numbering_.apply(inv);
    serialNames_.apply(inv);
    return inv;
}

std::shared_ptr<const HostInventory> HostMachine::current()
{
    std::lock_guard<std::mutex> reading(readMutex_);
    if (!following_.load())
        return std::make_shared<const HostInventory>(readNow());
    // Checked before the cache, so a change since the last call forces a new read.
    dropOnChange();
    {
        std::lock_guard<std::mutex> lock(snapshotMutex_);
        if (snapshot_ && snapshotGeneration_ == generation_.load())
            return snapshot_;
    }
    // Captured before reading: if a change bumps 4 to 5 mid-read, the snapshot is stored as 4, and
    // the next call sees 4 ≠ 5 and reads again.
    const uint64_t generation = generation_.load();
    auto inv = std::make_shared<const HostInventory>(readNow());
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = inv;
    snapshotGeneration_ = generation;
    return inv;
}

HostInventory HostMachine::inventory()
{
    return *current();
}

HostInventory HostMachine::freshInventory()
{
    // Moving the generation stops a cached snapshot from being reused.
    changed();
    return inventory();
}

void HostMachine::followChanges(bool follow, int noticeSocket)
{
    std::lock_guard<std::mutex> reading(readMutex_);
    // The cache is dropped and the notice socket replaced even when the mode stays as it is.
    changed();
    noticeFd_ = follow ? noticeSocket : -1;
    if (follow == following_.load())
        return;
    following_.store(follow);
    // Each descriptor is set to -1 before closing, so after a stop both read as closed.
    for (int* fd : {&mountsFd_, &swapsFd_})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    if (!follow)
        return;
    // Opened now, so that the first poll reports only what changes after.
    mountsFd_ = ::open((roots_.proc + "/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    swapsFd_ = ::open((roots_.proc + "/swaps").c_str(), O_RDONLY | O_CLOEXEC);
}

void HostMachine::changed()
{
    generation_.fetch_add(1);
}

void HostMachine::dropOnChange()
{
    // The kernel flags these files with POLLERR|POLLPRI once after each
    // change of the mount table or the swap areas (a regular file, as a
    // test's tree has, never is); a notice not read yet is a change the
    // listener has not told of yet.
    pollfd fds[3] = {{mountsFd_, POLLPRI, 0}, {swapsFd_, POLLPRI, 0}, {noticeFd_, POLLIN, 0}};
    // A zero timeout never blocks; poll ignores negative descriptors, and an error or no event
    // counts as no change.
    if (::poll(fds, 3, 0) <= 0)
        return;
    if ((fds[0].revents | fds[1].revents) & (POLLPRI | POLLERR) || fds[2].revents & POLLIN)
        changed();
}

DiskIdentity HostMachine::identityOf(const HostInventory& inventory, const DiskEntry& disk)
{
    DiskIdentity id;
    id.name = disk.name;
    id.sysPath = disk.sysPath;
    id.major = disk.major;
    id.minor = disk.minor;
    id.diskseq = disk.diskseq;
    if (disk.usbDevice >= 0) {
        // `usbDevice` indexes the same inventory the disk came from, so both must come from one
        // snapshot.
        const UsbDeviceEntry& usb = inventory.usbDevices[static_cast<size_t>(disk.usbDevice)];
        id.usbSysPath = usb.sysPath;
        id.busnum = usb.busnum;
        id.devnum = usb.devnum;
    }
    return id;
}

bool HostMachine::stillSame(const DiskIdentity& id) const
{
    // Reads only this disk's files rather than a whole inventory: the link must still lead to the
    // same folder.
    std::optional<std::string> folder = sysfs::resolve(roots_.sys + "/class/block/" + id.name);
    if (!folder || *folder != id.sysPath)
        return false;
    unsigned major = 0, minor = 0;
    // A missing `dev` file reads as empty, so sscanf fails and the disk counts as changed.
    if (std::sscanf(sysfs::read(*folder + "/dev").value_or("").c_str(), "%u:%u", &major, &minor) != 2 ||
        major != id.major || minor != id.minor)
        return false;
    std::optional<long long> seq = sysfs::readNumber(*folder + "/diskseq");
    // A diskseq that appeared, vanished or changed means another disk.
    if (id.diskseq.has_value() != seq.has_value() || (seq && static_cast<uint64_t>(*seq) != *id.diskseq))
        return false;
    if (!id.usbSysPath.empty()) {
        // A missing file reads -1; a different bus or device number means the USB device is not
        // the one seen before.
        if (sysfs::readNumber(id.usbSysPath + "/busnum").value_or(-1) != id.busnum ||
            sysfs::readNumber(id.usbSysPath + "/devnum").value_or(-1) != id.devnum)
            return false;
    }
    return true;
}

bool HostMachine::stillListed(const DiskIdentity& identity)
{
    if (!followsChanges())
        return stillSame(identity);
    // When following, the cached snapshot answers; the disk must still be listed with an equal
    // identity.
    std::shared_ptr<const HostInventory> inv = current();
    const DiskEntry* disk = inv->disk(identity.name);
    return disk && identityOf(*inv, *disk) == identity;
}

std::optional<int> HostMachine::numberOf(const DiskIdentity& identity, bool cdrom)
{
    return numbering_.numberOf(identity.major, identity.minor, identity.diskseq, cdrom);
}

std::string HostMachine::driverKey(const Guid& setupClass, const std::string& instanceId)
{
    return krv::driverKey(setupClass, numbering_.driverKeyNumber(guidText(setupClass, true), instanceId));
}

std::string HostMachine::chipOf(const HostInventory& inventory, const DiskEntry& disk)
{
    const DiskIdentity identity = identityOf(inventory, disk);
    {
        std::lock_guard<std::mutex> lock(chipsMutex_);
        auto known = chips_.find(disk.sysPath);
        // A hit counts only if the identity still matches, so another disk at the same path is
        // read again.
        if (known != chips_.end() && known->second.identity == identity)
            return known->second.chip;
    }
    // Queried outside the lock, so a slow query never holds `chipsMutex_`; two callers may both
    // query, and the later store wins.
    std::string chip = readInquiryChip(disk, inquiry_);
    // An empty answer is not cached, so the next call tries again.
    if (!chip.empty()) {
        std::lock_guard<std::mutex> lock(chipsMutex_);
        chips_[disk.sysPath] = KnownChip{identity, chip};
    }
    return chip;
}

}  // namespace krv::host
