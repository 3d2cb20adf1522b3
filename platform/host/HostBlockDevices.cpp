#include "platform/host/HostBlockDevices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskClaim.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

constexpr uint32_t kSectorNotFound = 27;
constexpr uint32_t kNotLocked = 158;
constexpr uint64_t kHeads = 255, kSectorsPerTrack = 63;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

class HostBlockDevice : public BlockDevice {
public:
    HostBlockDevice(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<const HostWriteGuard> guard,
                    std::shared_ptr<HostVolumeMounts> mounts, HostDisk disk, std::string diskseq,
                    std::optional<HostVolume> volume, BlockAccess access)
        : table_(std::move(table)), guard_(std::move(guard)), mounts_(std::move(mounts)), disk_(std::move(disk)),
          diskseq_(std::move(diskseq)), volume_(std::move(volume)), access_(access), handle_(table_->newHandleId())
    {
    }
    ~HostBlockDevice() override
    {
        releasePartitionNode();
        if (registered_)
            table_->removeHandle(target_, handle_);
    }

    bool open(BlockShare share)
    {
        bool exclusive = share == BlockShare::None;
        // The identity is taken before the node is opened, so a device that
        // takes the name in between fails the first check.
        identity_ = HostWriteGuard::identityOf(disk_);
        // The node is opened for writing only on a disk the guard lets be
        // written; on any other, a read-write handle opens and refuses its
        // writes, as the window system does for the system disk.
        writable_ = access_ == BlockAccess::ReadWrite && guard_->mayWrite(disk_);
        // An exclusive whole-disk handle also keeps out other programs and
        // mounts; a volume's exclusiveness is kept among this process's handles.
        // The backend's own mounts would keep it out: they go first (one in
        // use stays, and the open fails as busy).
        if (exclusive && !volume_)
            mounts_->unmountDisk(disk_.number);
        exclusive_ = exclusive && !volume_;
        // A port's exclusive claim on the disk makes room while this handle lives.
        if (exclusive_)
            diskAside_.emplace(disk_.node);
        if (!node_.open(disk_.node, disk_.sysBlock, exclusive_, writable_))
            return false;
        target_ = {disk_.number, node_.diskseq(), volume_ ? volume_->partition.startingOffset : ~uint64_t{0}};
        if (volume_ && volume_->diskseq != node_.diskseq())
            return fail(winerr::kFileNotFound);
        // The guard judged the table's record of the disk: the node opened
        // (and the identity the rechecks compare with) must be that device.
        if (node_.diskseq() != diskseq_ || identity_.diskseq != diskseq_)
            return fail(winerr::kDeviceNotConnected);
        if (!table_->addHandle(target_, handle_, exclusive))
            return false;
        registered_ = true;
        return true;
    }

    bool read(uint64_t offset, void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        if (access_ == BlockAccess::Query)
            return fail(winerr::kAccessDenied);
        if (!node_.stillSame())
            return false;
        if (offset % node_.sectorSize() || length % node_.sectorSize())
            return fail(winerr::kInvalidParameter);
        if (offset > span() || length > span() - offset)
            return fail(kSectorNotFound);
        if (!node_.read(base() + offset, buffer, length))
            return false;
        done = length;
        return true;
    }

    bool write(uint64_t offset, const void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        if (access_ != BlockAccess::ReadWrite)
            return fail(winerr::kAccessDenied);
        if (!node_.stillSame())
            return false;
        // Raw writes under a mounted file system are refused.
        if (volume_ && !locked_ && !dismounted_)
            return fail(winerr::kAccessDenied);
        if (offset % node_.sectorSize() || length % node_.sectorSize())
            return fail(winerr::kInvalidParameter);
        if (offset > span() || length > span() - offset)
            return fail(kSectorNotFound);
        if (!changeHeld([&] { return node_.write(base() + offset, buffer, length); }))
            return false;
        done = length;
        return true;
    }

    bool geometry(DiskGeometry& g) override
    {
        if (!node_.stillSame())
            return false;
        g = DiskGeometry{};
        g.diskSize = node_.size();
        g.bytesPerSector = node_.sectorSize();
        g.tracksPerCylinder = kHeads;
        g.sectorsPerTrack = kSectorsPerTrack;
        g.cylinders = g.diskSize / (kHeads * kSectorsPerTrack * g.bytesPerSector);
        g.mediaType = host::sysfs::read(disk_.sysBlock + "/removable").value_or("") == "1" ? mediatype::kRemovable
                                                                              : mediatype::kFixed;
        return true;
    }

    bool partitionInfo(PartitionInfo& info) override
    {
        if (!node_.stillSame())
            return false;
        if (volume_) {
            info = volume_->partition;
            return true;
        }
        std::optional<HostDiskView> view = table_->disk(disk_.number);
        info = PartitionInfo{};
        info.style = view ? view->layout.style : PartitionStyle::Raw;
        info.length = node_.size();
        return true;
    }

    bool setPartitionType(uint8_t mbrType) override
    {
        if (!node_.stillSame())
            return false;
        if (!volume_ || volume_->partition.style != PartitionStyle::Mbr)
            return fail(winerr::kInvalidFunction);
        if (access_ != BlockAccess::ReadWrite)
            return fail(winerr::kAccessDenied);
        std::vector<uint8_t> sector(node_.sectorSize());
        std::optional<size_t> entry = mbrEntryOf(volume_->partition.startingOffset, sector);
        if (!entry)
            return false;
        sector[*entry + 4] = mbrType;
        if (!changeHeld([&] { return node_.write(entrySector_ * node_.sectorSize(), sector.data(), sector.size()); }))
            return false;
        return table_->reread(disk_.number);
    }

    bool driveLayout(DriveLayout& layout) override
    {
        std::optional<HostDiskView> view;
        if (!node_.stillSame() || !(view = current()))
            return false;
        layout = view->layout;
        return true;
    }

    bool updateProperties() override
    {
        if (!node_.stillSame() || !table_->reread(disk_.number))
            return false;
        // The kernel's partition devices follow the table only on a disk this
        // handle may change.
        std::optional<HostDiskView> view;
        if (!writable_ || !node_.isBlockDevice() || !(view = current()))
            return true;
        return changeHeld([&] { return syncHostPartitionNodes(node_, disk_, view->layout); });
    }

    bool lock() override
    {
        if (!node_.stillSame())
            return false;
        if (!mounts_->unmountDisk(disk_.number))
            return false;
        if (!volume_)
            return locked_ = true;
        if (locked_)
            return true;
        if (!table_->lock(target_, handle_))
            return false;
        // Where the volume has a partition device, an exclusive open of it
        // keeps out mounts and other programs' exclusive opens while locked
        // (and fails while someone has it mounted).
        const std::string part = hostPartitionNode(disk_, volume_->partition.startingOffset);
        if (!part.empty() && node_.isBlockDevice()) {
            // A port's claim on the whole disk makes room while it is locked.
            aside_.emplace(static_cast<dev_t>(node_.rdev()));
            partitionFd_ = ::open(part.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (partitionFd_ < 0) {
                int err = errno;
                aside_.reset();
                table_->unlock(target_, handle_);
                return fail(err == EBUSY ? winerr::kAccessDenied : winErrorFromErrno(err));
            }
            // The whole disk is busy to exclusive opens now: this process's own doing.
            host::HostOwnHolds::process().addExclusive(static_cast<dev_t>(node_.rdev()));
        }
        return locked_ = true;
    }

    bool unlock() override
    {
        if (!locked_)
            return fail(kNotLocked);
        locked_ = false;
        releasePartitionNode();
        return !volume_ || table_->unlock(target_, handle_);
    }

    bool dismount() override
    {
        if (!node_.stillSame() || !mounts_->unmountDisk(disk_.number))
            return false;
        return dismounted_ = true;
    }

    bool volumeDiskExtents(std::vector<DiskExtent>& extents) override
    {
        if (!node_.stillSame())
            return false;
        if (!volume_)
            return fail(winerr::kInvalidFunction);
        extents = {DiskExtent{static_cast<uint32_t>(disk_.number), volume_->partition.startingOffset,
                              volume_->partition.length}};
        return true;
    }

    bool deviceNumber(StorageDeviceNumber& number) override
    {
        if (!node_.stillSame())
            return false;
        number = StorageDeviceNumber{devicetype::kDisk, static_cast<uint32_t>(disk_.number),
                                     volume_ ? volume_->partition.partitionNumber : 0};
        return true;
    }

    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) override
    {
        if (!node_.stillSame())
            return false;
        return table_->catalog().descriptor(disk_, descriptor);
    }

private:
    void releasePartitionNode()
    {
        if (partitionFd_ >= 0) {
            ::close(partitionFd_);
            host::HostOwnHolds::process().removeExclusive(static_cast<dev_t>(node_.rdev()));
        }
        partitionFd_ = -1;
        aside_.reset();
    }

    // Makes a change of the disk (after the guard's check) while holding its
    // device exclusively, so no mount or other exclusive user can begin on
    // it meanwhile; a disk someone else holds so refuses it (5). Where this
    // process holds it exclusively already (this handle, a volume lock, a
    // whole-disk handle), that hold serves.
    template <typename Change>
    bool changeHeld(Change change) const
    {
        if (!mayChange())
            return false;
        int hold = -1;
        if (node_.isBlockDevice() && !exclusive_) {
            hold = node_.reopenExclusive();
            const int err = errno;
            if (hold < 0 && err != EBUSY)
                return fail(winErrorFromErrno(err));
            if (hold < 0 && !host::HostOwnHolds::process().holdsExclusive(static_cast<dev_t>(node_.rdev())))
                return fail(winerr::kAccessDenied);
        }
        const bool done = change();
        if (hold >= 0)
            ::close(hold);
        return done;
    }

    // The guard's check right before a change of the disk; a file system
    // the backend has mounted there is let go first, so the change never
    // lands under it.
    bool mayChange() const
    {
        if (!writable_)
            return fail(winerr::kAccessDenied);
        return mounts_->unmountDisk(disk_.number) && guard_->recheck(disk_, identity_);
    }

    // Reads the sector holding the MBR entry of the partition starting at
    // `start` (the first sector, or an extended boot record for a logical
    // partition) into `sector`; the entry's byte offset in it, or none (1).
    std::optional<size_t> mbrEntryOf(uint64_t start, std::vector<uint8_t>& sector)
    {
        const uint64_t ss = node_.sectorSize();
        uint64_t at = 0, extendedStart = 0;
        for (int hops = 0; hops < 128; ++hops) {
            if (!node_.read(at * ss, sector.data(), sector.size()))
                return std::nullopt;
            if (sector[510] != 0x55 || sector[511] != 0xAA)
                break;
            std::optional<uint64_t> next;
            for (size_t e = 0; e < 4; ++e) {
                const uint8_t* entry = &sector[446 + 16 * e];
                const uint64_t lba = entry[8] | entry[9] << 8 | entry[10] << 16 | uint64_t{entry[11]} << 24;
                const uint8_t type = entry[4];
                if (type == 0x05 || type == 0x0F || type == 0x85) {
                    next = (at == 0 ? 0 : extendedStart) + lba;
                    if (at == 0)
                        extendedStart = lba;
                } else if (type != 0 && (at + lba) * ss == start) {
                    entrySector_ = at;
                    return 446 + 16 * e;
                }
            }
            if (!next)
                break;
            at = *next;
        }
        setLastError(winerr::kInvalidFunction);
        return std::nullopt;
    }

    uint64_t base() const { return volume_ ? volume_->partition.startingOffset : 0; }
    uint64_t span() const { return volume_ ? volume_->partition.length : node_.size(); }

    // The table's view of this handle's disk, when it is still that disk.
    std::optional<HostDiskView> current()
    {
        std::optional<HostDiskView> view = table_->disk(disk_.number);
        if (!view || view->diskseq != node_.diskseq()) {
            setLastError(winerr::kDeviceNotConnected);
            return std::nullopt;
        }
        return view;
    }

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<const HostWriteGuard> guard_;
    std::shared_ptr<HostVolumeMounts> mounts_;
    HostDisk disk_;
    std::string diskseq_;   // the table's record of the disk's device
    std::optional<HostVolume> volume_;
    BlockAccess access_;
    uint64_t handle_;
    // Before the node: the claim takes the disk back once the node has closed.
    std::optional<host::HostStepAside> diskAside_;
    HostDiskNode node_;
    HostVolumeTable::Target target_;
    bool registered_ = false;
    bool writable_ = false;
    bool exclusive_ = false;
    bool locked_ = false;
    bool dismounted_ = false;
    int partitionFd_ = -1;
    std::optional<host::HostStepAside> aside_;
    uint64_t entrySector_ = 0;
    HostDiskIdentity identity_;
};

std::string normalised(const std::string& path)
{
    std::string u = path;
    for (char& c : u)
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

}  // namespace

std::unique_ptr<BlockDevice> HostBlockDevices::openOn(int number, std::optional<HostVolume> volume,
                                                      BlockAccess access, BlockShare share)
{
    std::optional<HostDiskView> view = table_->disk(number);
    if (!view) {
        setLastError(table_->missingDiskError(number));
        return nullptr;
    }
    auto device = std::make_unique<HostBlockDevice>(table_, guard_, mounts_, view->disk, view->diskseq,
                                                    std::move(volume), access);
    if (!device->open(share))
        return nullptr;
    return device;
}

void HostBlockDevices::refresh()
{
    table_->refresh();
    mounts_->dropVanished(*table_);
}

std::unique_ptr<BlockDevice> HostBlockDevices::openDisk(int number, BlockAccess access, BlockShare share)
{
    refresh();
    return openOn(number, std::nullopt, access, share);
}

std::string HostBlockDevices::diskInUse(int number)
{
    refresh();
    std::optional<HostDiskView> view = table_->disk(number);
    if (!view) {
        const uint32_t error = table_->missingDiskError(number);
        if (error == winerr::kFileNotFound)
            return "PhysicalDrive" + std::to_string(number) + " does not exist";
        return "PhysicalDrive" + std::to_string(number) + " cannot be read, " + errorInWords(error);
    }
    return guard_->inUse(view->disk);
}

std::unique_ptr<DiskClaim> HostBlockDevices::claimDisk(int number, DiskClaimHold hold)
{
    refresh();
    std::optional<HostDiskView> view = table_->disk(number);
    if (!view) {
        setLastError(table_->missingDiskError(number));
        return nullptr;
    }
    // This program's own mounts of the disk (an earlier run's files) go
    // first: an exclusive hold leaves room for none, and the reset that
    // follows would break them.
    if (hold == DiskClaimHold::Exclusive && !mounts_->unmountDisk(number)) {
        setLastError(winerr::kSharingViolation);
        return nullptr;
    }
    return HostDiskClaim::take(*view, *guard_, hold == DiskClaimHold::Exclusive);
}

std::unique_ptr<BlockDevice> HostBlockDevices::openVolume(char letter, BlockAccess access, BlockShare share)
{
    refresh();
    std::optional<HostVolume> volume = table_->volumeByLetter(letter);
    if (!volume) {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    int number = volume->diskNumber;
    return openOn(number, std::move(volume), access, share);
}

std::unique_ptr<BlockDevice> HostBlockDevices::open(const std::string& given, BlockAccess access, BlockShare share)
{
    const std::string path = normalised(given);
    const std::string drive = "\\\\.\\PHYSICALDRIVE", volumeName = "\\\\?\\VOLUME";
    if (path.starts_with(drive)) {
        std::string_view digits = std::string_view(path).substr(drive.size());
        int number = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || number < 0) {
            setLastError(winerr::kInvalidName);
            return nullptr;
        }
        return openDisk(number, access, share);
    }
    if (path.size() == 6 && path.starts_with("\\\\.\\") && path[5] == ':' && std::isalpha(static_cast<unsigned char>(path[4])))
        return openVolume(path[4], access, share);
    if (path.starts_with(volumeName)) {
        std::optional<Guid> guid = parseGuid(std::string_view(path).substr(volumeName.size()));
        if (!guid) {
            setLastError(winerr::kInvalidName);
            return nullptr;
        }
        refresh();
        std::optional<HostVolume> volume = table_->volumeByGuid(*guid);
        if (!volume) {
            setLastError(winerr::kFileNotFound);
            return nullptr;
        }
        int number = volume->diskNumber;
        return openOn(number, std::move(volume), access, share);
    }
    setLastError(winerr::kInvalidName);
    return nullptr;
}

}  // namespace krv
