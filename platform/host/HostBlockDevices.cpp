#include "platform/host/HostBlockDevices.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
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
    HostBlockDevice(std::shared_ptr<HostVolumeTable> table, HostDisk disk, std::optional<HostVolume> volume,
                    BlockAccess access)
        : table_(std::move(table)), disk_(std::move(disk)), volume_(std::move(volume)), access_(access),
          handle_(table_->newHandleId())
    {
    }
    ~HostBlockDevice() override
    {
        if (registered_)
            table_->removeHandle(target_, handle_);
    }

    bool open(BlockShare share)
    {
        bool exclusive = share == BlockShare::None;
        // An exclusive whole-disk handle also keeps out other programs and
        // mounts; a volume's exclusiveness is kept among this process's handles.
        if (!node_.open(disk_.node, disk_.sysBlock, exclusive && !volume_))
            return false;
        target_ = {disk_.number, node_.diskseq(), volume_ ? volume_->partition.startingOffset : ~uint64_t{0}};
        if (volume_ && volume_->diskseq != node_.diskseq())
            return fail(winerr::kFileNotFound);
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

    bool write(uint64_t, const void*, size_t, size_t& done) override
    {
        done = 0;
        if (!node_.stillSame())
            return false;
        // Writing is not offered by this backend yet; the system disk never is.
        return fail(winerr::kAccessDenied);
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

    bool setPartitionType(uint8_t) override
    {
        if (!node_.stillSame())
            return false;
        if (!volume_ || volume_->partition.style != PartitionStyle::Mbr)
            return fail(winerr::kInvalidFunction);
        return fail(winerr::kAccessDenied);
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
        if (!node_.stillSame())
            return false;
        return table_->reread(disk_.number);
    }

    bool lock() override
    {
        if (!node_.stillSame())
            return false;
        if (!volume_)
            return diskLocked_ = true;
        return table_->lock(target_, handle_);
    }

    bool unlock() override
    {
        if (!volume_) {
            if (!diskLocked_)
                return fail(kNotLocked);
            diskLocked_ = false;
            return true;
        }
        return table_->unlock(target_, handle_);
    }

    // This backend mounts nothing, so it holds no file system to let go of.
    bool dismount() override { return node_.stillSame(); }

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
    HostDisk disk_;
    std::optional<HostVolume> volume_;
    BlockAccess access_;
    uint64_t handle_;
    HostDiskNode node_;
    HostVolumeTable::Target target_;
    bool registered_ = false;
    bool diskLocked_ = false;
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
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    auto device = std::make_unique<HostBlockDevice>(table_, view->disk, std::move(volume), access);
    if (!device->open(share))
        return nullptr;
    return device;
}

std::unique_ptr<BlockDevice> HostBlockDevices::openDisk(int number, BlockAccess access, BlockShare share)
{
    table_->refresh();
    return openOn(number, std::nullopt, access, share);
}

std::unique_ptr<BlockDevice> HostBlockDevices::openVolume(char letter, BlockAccess access, BlockShare share)
{
    table_->refresh();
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
        table_->refresh();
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
