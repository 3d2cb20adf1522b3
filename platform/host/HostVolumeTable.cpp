/*
 * Keeps, under one mutex, the disks seen at the last refresh with their partition layouts, the
 * volumes placed on them with letters and GUIDs, the errors of disks that could not be read, and
 * the handles that hold each disk or volume. refresh keeps a disk only while its number, node and
 * diskseq stay the same; it drops any other disk with its volumes, then reads each new disk and
 * places its volumes. reread redoes one disk, and a partition with the same start and length keeps
 * its letter and GUID. Look-ups return copies, so callers hold nothing under the lock.
 */
#include "platform/host/HostVolumeTable.h"

#include <algorithm>

#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/Sysfs.h"
#include "platform/host/HostPartitionTable.h"

namespace krv {

namespace {

// Sets the last error and returns false, so a failing path can end in one return.
bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// ASCII only: 'e' becomes 'E', and '3' or 'E' stay as they are.
char upper(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

using Previous = std::map<std::pair<uint64_t, uint64_t>, HostVolume>;

}  // namespace

// refresh takes the last error these calls leave as the reason a disk could not be read.
bool HostVolumeTable::readDisk(const HostDisk& disk, HostDiskView& view)
{
    HostDiskNode node;
    if (!node.open(disk.node, disk.sysBlock, false))
        return false;
    view.disk = disk;
    view.diskseq = node.diskseq();
    return readHostDriveLayout(node, view.layout);
}

// Scans D to Z against every volume of every disk, C included. With D and F taken this gives E,
// and with all 23 taken it gives 0, which placeVolumes stores as no letter.
char HostVolumeTable::lowestFreeLetter() const
{
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (std::none_of(volumes_.begin(), volumes_.end(), [letter](const HostVolume& v) { return v.letter == letter; }))
            return letter;
    return 0;
}

bool HostVolumeTable::guidTaken(const Guid& guid) const
{
    return std::any_of(volumes_.begin(), volumes_.end(), [&guid](const HostVolume& v) { return v.guid == guid; });
}

// A first read of a disk: nothing carries over, so every volume gets a new GUID and letter.
void HostVolumeTable::placeVolumes(const HostDiskView& view, const std::optional<HostRootVolume>& root)
{
    placeVolumes(view, root, {});
}

void HostVolumeTable::placeVolumes(const HostDiskView& view, const std::optional<HostRootVolume>& root,
                                   const Previous& previous)
{
    for (const PartitionInfo& p : view.layout.partitions) {
        if (!hostCarriesVolume(p))
            continue;
        HostVolume v;
        v.diskNumber = view.disk.number;
        v.diskseq = view.diskseq;
        v.partition = p;
        // Both start and length must match, so a resized partition counts as new.
        auto before = previous.find({p.startingOffset, p.length});
        if (before != previous.end()) {
            v.letter = before->second.letter;
            v.guid = before->second.guid;
        } else {
            // Cloned drives carry the same table: a name already given to a
            // present volume is made anew rather than shared.
            uint32_t salt = 0;
            // Each try raises the salt until the GUID is unused. For a clone, salt 0 yields the
            // GUID its original's volume already holds, so salt 1 is tried.
            do
                v.guid = hostVolumeGuid(view.layout, p, salt++);
            while (guidTaken(v.guid));
            // On the system disk only the partition matching the root volume's start gets C. A
            // disk that is neither system nor bridge gets no letter.
            if (view.disk.system) {
                if (root && root->diskNumber == view.disk.number && root->startingOffset == p.startingOffset)
                    v.letter = 'C';
            } else if (view.disk.bridge) {
                v.letter = lowestFreeLetter();
            }
        }
        // Pushed at once, so lowestFreeLetter sees it: two new partitions of a bridge drive get D
        // and then E, in table order.
        volumes_.push_back(v);
    }
}

void HostVolumeTable::refresh()
{
    // The catalog is read before the mutex is taken.
    std::vector<HostDisk> present = catalog_->disks();
    std::optional<HostRootVolume> root = catalog_->rootVolume();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = disks_.begin(); it != disks_.end();) {
        auto now = std::find_if(present.begin(), present.end(), [&it](const HostDisk& d) {
            return d.number == it->first && d.node == it->second.disk.node;
        });
        // The catalog's reading of the disks serves every disk here: read
        // again per disk, each look-up of a scan would read all of them.
        bool same = now != present.end() &&
                    (now->diskseq ? *now->diskseq : host::sysfs::read(now->sysBlock + "/diskseq").value_or("")) ==
                        it->second.diskseq;
        if (same) {
            ++it;
            continue;
        }
        // A changed disk is dropped here and read again as new in the loop below, so its volumes
        // get new letters and GUIDs.
        int number = it->first;
        std::erase_if(volumes_, [number](const HostVolume& v) { return v.diskNumber == number; });
        it = disks_.erase(it);
    }
    // Only errors from this refresh's reads are kept.
    unread_.clear();
    for (const HostDisk& d : present) {
        // A kept disk is not read again; its layout stays as last read until reread.
        if (disks_.count(d.number))
            continue;
        HostDiskView view;
        // A disk that cannot be read now (gone again, no rights) is looked
        // at again by the next refresh; until then its error answers for it.
        if (!readDisk(d, view)) {
            unread_[d.number] = lastError();
            continue;
        }
        placeVolumes(view, root);
        disks_[d.number] = std::move(view);
    }
}

uint32_t HostVolumeTable::missingDiskError(int number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = unread_.find(number);
    // An error recorded as success counts as not found (2).
    return it == unread_.end() || it->second == winerr::kSuccess ? winerr::kFileNotFound : it->second;
}

bool HostVolumeTable::reread(int number)
{
    std::optional<HostRootVolume> root = catalog_->rootVolume();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disks_.find(number);
    if (it == disks_.end())
        return fail(winerr::kDeviceNotConnected);
    HostDiskView view;
    if (!readDisk(it->second.disk, view))
        return false;
    // A different diskseq means different media under the same number; the table is left as it was
    // for refresh to sort out.
    if (view.diskseq != it->second.diskseq)
        return fail(winerr::kDeviceNotConnected);
    Previous previous;
    for (const HostVolume& v : volumes_)
        if (v.diskNumber == number)
            previous[{v.partition.startingOffset, v.partition.length}] = v;
    // The disk's old volumes go before placing, so their letters and GUIDs do not count as taken
    // against its own new volumes.
    std::erase_if(volumes_, [number](const HostVolume& v) { return v.diskNumber == number; });
    placeVolumes(view, root, previous);
    it->second = std::move(view);
    return true;
}

bool HostVolumeTable::assignLetter(int number, uint64_t startingOffset, char letter)
{
    letter = upper(letter);
    std::lock_guard<std::mutex> lock(mutex_);
    auto mine = std::find_if(volumes_.begin(), volumes_.end(), [&](const HostVolume& v) {
        return v.diskNumber == number && v.partition.startingOffset == startingOffset;
    });
    if (mine == volumes_.end())
        return fail(winerr::kFileNotFound);
    // Giving a volume the letter it already has succeeds.
    for (const HostVolume& v : volumes_)
        if (v.letter == letter && &v != &*mine)
            return fail(winerr::kAccessDenied);
    mine->letter = letter;
    return true;
}

std::optional<HostDiskView> HostVolumeTable::disk(int number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disks_.find(number);
    if (it == disks_.end())
        return std::nullopt;
    return it->second;
}

std::vector<HostVolume> HostVolumeTable::volumes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_;
}

std::optional<HostVolume> HostVolumeTable::volumeByLetter(char letter)
{
    letter = upper(letter);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const HostVolume& v : volumes_)
        if (letter >= 'A' && letter <= 'Z' && v.letter == letter)
            return v;
    return std::nullopt;
}

std::optional<HostVolume> HostVolumeTable::volumeByGuid(const Guid& guid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const HostVolume& v : volumes_)
        if (v.guid == guid)
            return v;
    return std::nullopt;
}

// IDs start at 1, so 0 can mean "no lock" in lockedBy.
uint64_t HostVolumeTable::newHandleId()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nextHandle_++;
}

bool HostVolumeTable::addHandle(const Target& target, uint64_t handle, bool exclusive)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Holders& h = holders_[target];
    // An exclusive holder blocks every new handle, and an exclusive request is blocked by any
    // holder. A created entry is empty, so it never fails.
    if (h.exclusive || (exclusive && !h.handles.empty()))
        return fail(winerr::kSharingViolation);
    h.handles.push_back(handle);
    h.exclusive = exclusive;
    return true;
}

void HostVolumeTable::removeHandle(const Target& target, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(target);
    if (it == holders_.end())
        return;
    // Every copy of the handle goes, and a lock it held goes with it; an empty entry is removed
    // along with its lock state.
    std::erase(it->second.handles, handle);
    if (it->second.lockedBy == handle)
        it->second.lockedBy = 0;
    if (it->second.handles.empty())
        holders_.erase(it);
}

bool HostVolumeTable::lock(const Target& target, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Holders& h = holders_[target];
    // Only the caller's own handles may be open on the target, and locking again by the same
    // handle succeeds; a target with no entry gets one here.
    bool others = std::any_of(h.handles.begin(), h.handles.end(), [handle](uint64_t x) { return x != handle; });
    if (others || (h.lockedBy != 0 && h.lockedBy != handle))
        return fail(winerr::kAccessDenied);
    h.lockedBy = handle;
    return true;
}

bool HostVolumeTable::unlock(const Target& target, uint64_t handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(target);
    // Fails when there is no entry, no lock, or another handle's lock.
    if (it == holders_.end() || it->second.lockedBy != handle)
        return fail(158);
    it->second.lockedBy = 0;
    return true;
}

}  // namespace krv
