/*
 * Implements the bench's block-device service. BenchBlockDevices turns a path, a disk number or a
 * drive letter into a BenchBlockDevice. Each read or write on that object is checked for access,
 * sector alignment, bounds and the device's continued presence, then passed to
 * BenchDevices::diskTransfer at the volume's starting offset plus the given offset. A device
 * opened on a volume holds a handle from the bench disks; that handle governs locking, dismounting
 * and write permission and is closed when the object goes. A whole-disk device has handle 0 and
 * keeps its lock as a flag of its own. Failures set the last error and return false or null.
 */
#include "platform/bench/BenchBlockDevices.h"

#include <cctype>
#include <charconv>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchStorageQueries.h"
#include "platform/bench/disk/PartitionTable.h"

namespace krv::bench {

namespace {

constexpr uint32_t kSectorNotFound = 27;
constexpr uint32_t kNotLocked = 158;
// Fixed geometry reported for every disk, whatever its size; only the cylinder count follows the
// disk's size.
constexpr uint64_t kHeads = 255, kSectorsPerTrack = 63;

// Sets the thread's last error to `error` and returns false, so a failing check can end with
// `return fail(...)`.
bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

class BenchBlockDevice : public BlockDevice {
public:
    // A whole disk (no volume), or the volume `volume` of it.
    BenchBlockDevice(std::shared_ptr<BenchDevices> devices, BenchDevices::DiskTarget target, BlockAccess access,
                     std::optional<BenchVolume> volume, uint64_t handle)
        : devices_(std::move(devices)), target_(target), access_(access), volume_(std::move(volume)), handle_(handle)
    {
    }
    // Only a volume holds a handle; a whole disk was built with handle 0 and has nothing to close.
    ~BenchBlockDevice() override
    {
        if (volume_)
            devices_->disks().closeHandle(handle_);
    }

    bool read(uint64_t offset, void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        // A Query-access device may ask for geometry and layout but may not read data.
        if (access_ == BlockAccess::Query)
            return fail(winerr::kAccessDenied);
        if (!transferOk(offset, length))
            return false;
        // The offset is relative to the volume, so the volume's starting offset is added to reach
        // the disk position.
        if (!devices_->diskTransfer(target_, base() + offset, buffer, length, false))
            return false;
        done = length;
        return true;
    }

    bool write(uint64_t offset, const void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        if (access_ != BlockAccess::ReadWrite)
            return fail(winerr::kAccessDenied);
        if (!transferOk(offset, length))
            return false;
        // Besides ReadWrite access, a volume's handle must itself be allowed to write, which the
        // bench disks decide.
        if (volume_ && !devices_->disks().mayWrite(handle_))
            return fail(winerr::kAccessDenied);
        // diskTransfer takes one non-const buffer for both directions; with the write flag set,
        // the buffer is only read from.
        if (!devices_->diskTransfer(target_, base() + offset, const_cast<void*>(buffer), length, true))
            return false;
        done = length;
        return true;
    }

    bool geometry(DiskGeometry& g) override
    {
        if (!present())
            return false;
        g = DiskGeometry{};
        g.diskSize = devices_->disks().size(target_.device);
        g.bytesPerSector = sectorSize();
        g.tracksPerCylinder = kHeads;
        g.sectorsPerTrack = kSectorsPerTrack;
        // For example, a 1 GiB disk (1073741824 bytes) with 512-byte sectors gives 1073741824 /
        // (255 × 63 × 512 = 8225280) = 130 cylinders; the remainder is dropped.
        g.cylinders = g.diskSize / (kHeads * kSectorsPerTrack * g.bytesPerSector);
        g.mediaType = target_.device == kUsbDisk ? mediatype::kRemovable : mediatype::kFixed;
        return true;
    }

    bool partitionInfo(PartitionInfo& info) override
    {
        if (!present())
            return false;
        if (volume_) {
            info = volume_->partition;
            return true;
        }
        // A disk with no readable layout is reported as Raw, with its full size as the length.
        std::optional<DriveLayout> layout = devices_->disks().layout(target_.device);
        info = PartitionInfo{};
        info.style = layout ? layout->style : PartitionStyle::Raw;
        info.length = devices_->disks().size(target_.device);
        return true;
    }

    bool setPartitionType(uint8_t mbrType) override
    {
        if (!present())
            return false;
        // Only a volume on an MBR disk has a one-byte type to change; whole disks and other styles
        // are refused.
        if (!volume_ || volume_->partition.style != PartitionStyle::Mbr)
            return fail(winerr::kInvalidFunction);
        if (access_ != BlockAccess::ReadWrite)
            return fail(winerr::kAccessDenied);
        // The entry is one of the primary ones: find it in sector 0.
        std::vector<uint8_t> mbr(sectorSize());
        if (!devices_->diskTransfer(target_, 0, mbr.data(), mbr.size(), false))
            return false;
        // Scans the four primary entries at byte 446, 16 bytes each. Byte 4 is the type and bytes
        // 8–11 are the little-endian starting sector. An entry matches when it is in use and its
        // start times the sector size equals the volume's offset, for example sector 2048 × 512 =
        // 1048576.
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = &mbr[446 + 16 * i];
            uint64_t start = uint64_t{e[8]} | uint64_t{e[9]} << 8 | uint64_t{e[10]} << 16 | uint64_t{e[11]} << 24;
            if (e[4] != 0 && start * sectorSize() == volume_->partition.startingOffset) {
                mbr[446 + 16 * i + 4] = mbrType;
                if (!devices_->diskTransfer(target_, 0, mbr.data(), mbr.size(), true))
                    return false;
                // The disk is reread after the write so that this object's copy of the partition
                // picks up the new type.
                devices_->disks().reread(target_.device);
                if (auto fresh = devices_->disks().volumeByKey(volume_->key))
                    volume_->partition = fresh->partition;
                return true;
            }
        }
        return fail(winerr::kInvalidFunction);
    }

    bool driveLayout(DriveLayout& layout) override
    {
        if (!present())
            return false;
        std::optional<DriveLayout> current = devices_->disks().layout(target_.device);
        if (!current)
            return fail(winerr::kDeviceNotConnected);
        layout = *current;
        return true;
    }

    bool updateProperties() override
    {
        if (!present())
            return false;
        devices_->disks().reread(target_.device);
        return true;
    }

    bool lock() override
    {
        if (!present())
            return false;
        // A whole-disk lock is only this object's flag; nothing is recorded in the bench disks.
        if (!volume_) {
            diskLocked_ = true;
            return true;
        }
        return devices_->disks().lock(handle_);
    }

    bool unlock() override
    {
        // Unlock does not check presence, so a lock can still be dropped after the device has
        // gone.
        if (!volume_) {
            if (!diskLocked_)
                return fail(kNotLocked);
            diskLocked_ = false;
            return true;
        }
        return devices_->disks().unlock(handle_);
    }

    bool dismount() override
    {
        if (!present())
            return false;
        // Dismounting a whole disk has nothing to do and succeeds.
        return volume_ ? devices_->disks().dismount(handle_) : true;
    }

    bool volumeDiskExtents(std::vector<DiskExtent>& extents) override
    {
        if (!present())
            return false;
        if (!volume_)
            return fail(winerr::kInvalidFunction);
        extents = {DiskExtent{static_cast<uint32_t>(volume_->diskNumber), volume_->partition.startingOffset,
                              volume_->partition.length}};
        return true;
    }

    bool deviceNumber(StorageDeviceNumber& number) override
    {
        if (!storageNumberOf(devices_->view(target_.device), target_.generation, false, number))
            return false;
        // The device number comes from the disk; a volume adds its own partition number to it.
        if (volume_)
            number.partitionNumber = volume_->partition.partitionNumber;
        return true;
    }

    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) override
    {
        return storageDescriptorOf(devices_->view(target_.device), target_.generation, false, descriptor);
    }

private:
    uint64_t base() const { return volume_ ? volume_->partition.startingOffset : 0; }
    uint32_t sectorSize() const { return devices_->disks().sectorSize(target_.device); }

    // The device, and for a volume the volume, are still the ones opened.
    bool present()
    {
        if (!devices_->diskPresent(target_))
            return fail(winerr::kDeviceNotConnected);
        if (volume_) {
            auto now = devices_->disks().volumeByKey(volume_->key);
            if (!now || now->arrival != volume_->arrival)
                return fail(winerr::kDeviceNotConnected);
        }
        return true;
    }

    bool transferOk(uint64_t offset, size_t length)
    {
        // Alignment is checked before presence, so a misaligned request fails with
        // InvalidParameter even on a missing device.
        if (offset % sectorSize() || length % sectorSize())
            return fail(winerr::kInvalidParameter);
        if (!present())
            return false;
        uint64_t limit = volume_ ? volume_->partition.length : devices_->disks().size(target_.device);
        // Written so that offset + length cannot overflow. With a 1 MiB limit, offset 1 MiB and
        // length 0 pass, while offset 1 MiB − 512 with length 1024 fails.
        if (offset > limit || length > limit - offset)
            return fail(kSectorNotFound);
        return true;
    }

    std::shared_ptr<BenchDevices> devices_;
    BenchDevices::DiskTarget target_;
    BlockAccess access_;
    std::optional<BenchVolume> volume_;
    uint64_t handle_ = 0;
    bool diskLocked_ = false;
};

// A claim is let go of when its object goes.
class BenchDiskClaim : public DiskClaim {
public:
    BenchDiskClaim(std::shared_ptr<BenchDevices> devices, int number, uint64_t id)
        : devices_(std::move(devices)), number_(number), id_(id)
    {
    }
    // Destroying the claim object releases the claim in the devices, so a claim lasts exactly as
    // long as this object.
    ~BenchDiskClaim() override { devices_->releaseClaim(id_); }
    int number() const override { return number_; }
    bool stillHeld() override { return devices_->claimHolds(id_); }

private:
    std::shared_ptr<BenchDevices> devices_;
    int number_;
    uint64_t id_;
};

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string BenchBlockDevices::diskInUse(int number) { return devices_->diskInUse(number); }

std::unique_ptr<DiskClaim> BenchBlockDevices::claimDisk(int number, DiskClaimHold hold)
{
    const uint64_t id = devices_->claimDisk(number, hold == DiskClaimHold::Exclusive);
    // An id of 0 means the devices refused the claim, and no object is made.
    if (id == 0)
        return nullptr;
    return std::make_unique<BenchDiskClaim>(devices_, number, id);
}

std::unique_ptr<BlockDevice> BenchBlockDevices::openDisk(int number, BlockAccess access, BlockShare)
{
    auto target = devices_->openDisk(number);
    if (!target)
        return nullptr;
    // A whole-disk device has no volume and handle 0, so it takes no volume handle.
    return std::make_unique<BenchBlockDevice>(devices_, *target, access, std::nullopt, 0);
}

std::unique_ptr<BlockDevice> BenchBlockDevices::openVolumeRecord(const BenchVolume& volume, BlockAccess access,
                                                                 BlockShare share)
{
    auto target = devices_->openDisk(volume.diskNumber);
    uint64_t handle = 0;
    // The volume's disk must still be present and belong to the same device as the volume record.
    // Only when the handle itself is opened does a share of None ask for an exclusive handle.
    if (!target || target->device != volume.device ||
        !devices_->disks().openHandle(volume.key, volume.arrival, share == BlockShare::None, handle)) {
        // Only a missing or changed disk sets FileNotFound here; a failure in openHandle sets no
        // error in this function.
        if (!target || target->device != volume.device)
            setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    return std::make_unique<BenchBlockDevice>(devices_, *target, access, volume, handle);
}

std::unique_ptr<BlockDevice> BenchBlockDevices::openVolume(char letter, BlockAccess access, BlockShare share)
{
    // The devices are polled before the letter lookup.
    devices_->poll();
    auto volume = devices_->disks().volumeByLetter(letter);
    if (!volume) {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    return openVolumeRecord(*volume, access, share);
}

std::unique_ptr<BlockDevice> BenchBlockDevices::open(const std::string& given, BlockAccess access, BlockShare share)
{
    // Slashes are turned into backslashes and the result is upper-cased, so "//./physicaldrive2"
    // becomes "\\.\PHYSICALDRIVE2" and opens disk 2.
    std::string path = given;
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    std::string u = upper(path);
    const std::string drive = "\\\\.\\PHYSICALDRIVE";
    if (u.rfind(drive, 0) == 0) {
        int number = -1;
        auto [end, ec] = std::from_chars(u.data() + drive.size(), u.data() + u.size(), number);
        // Everything after the prefix must parse as one number; an empty or trailing part is an
        // invalid name.
        if (ec != std::errc() || end != u.data() + u.size() || u.size() == drive.size()) {
            setLastError(winerr::kInvalidName);
            return nullptr;
        }
        return openDisk(number, access, share);
    }
    // A drive path such as "\\.\C:" is exactly six characters: the prefix, a letter and a colon.
    if (u.size() == 6 && u.rfind("\\\\.\\", 0) == 0 && std::isalpha(static_cast<unsigned char>(u[4])) && u[5] == ':')
        return openVolume(u[4], access, share);
    const std::string volume = "\\\\?\\VOLUME";
    if (u.rfind(volume, 0) == 0) {
        // The GUID is parsed from the path before upper-casing, keeping its original case.
        std::optional<Guid> guid = parseGuid(std::string_view(path).substr(volume.size()));
        if (!guid) {
            setLastError(winerr::kInvalidName);
            return nullptr;
        }
        devices_->poll();
        auto record = devices_->disks().volumeByGuid(*guid);
        if (!record) {
            setLastError(winerr::kFileNotFound);
            return nullptr;
        }
        return openVolumeRecord(*record, access, share);
    }
    setLastError(winerr::kInvalidName);
    return nullptr;
}

}  // namespace krv::bench
