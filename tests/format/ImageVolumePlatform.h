/*
 * Simulates a host volume, D:, backed by a sparse image file, so the FAT32 writer can run against
 * plain files and the checkers can read the result directly. ImageVolumeSpec says what to build,
 * and ImageVolumeState holds the open file, counters and lock flags, shared through a shared_ptr
 * by ImageVolumes and each ImageVolume it opens. ImageVolumePlatform installs itself as the
 * current platform while it lives, with a virtual clock and a debug capture. attach must run
 * before D: opens, since each attach replaces the state with a new truncated file, and close drops
 * it.
 */
#pragma once
// A platform whose only volume, D:, is a sparse image file of any sector
// size: the whole file is the partition. The FAT32 writer's sweep formats
// thousands of sizes through it without a bench, and the outside checkers
// (fsck.fat, mtools) read the file as it is. A write over a chosen byte can
// be made to fail, or to move fewer bytes than asked.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/CaptureDebugOutput.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/VirtualClock.h"

namespace krv::test {

struct ImageVolumeSpec {
    std::string path;
    uint64_t bytes = 0;
    uint32_t bytesPerSector = 512;
    // 1 MiB: it gives the disk size in geometry and, for MBR, hidden sectors 2048 at 512-byte
    // sectors.
    uint64_t startingOffset = 1 << 20;   // where the partition would sit on its disk
    PartitionStyle style = PartitionStyle::Mbr;
    // A write over this byte fails (or, with shortWrite, reports fewer bytes).
    uint64_t faultOffset = UINT64_MAX;
    bool shortWrite = false;
};

struct ImageVolumeState {
    ImageVolumeSpec spec;
    int fd = -1;
    uint8_t partitionType = 0x07;
    // Counted for every write that passes the range and lock checks, including one that the fault
    // then fails.
    uint64_t writes = 0;
    // Writes from memory that is not page-aligned: a host volume opened
    // without buffering copies such memory again, a piece at a time.
    uint64_t unalignedWrites = 0;
    bool locked = false;
    bool dismounted = false;
};

class ImageVolume : public BlockDevice {
public:
    // Every ImageVolume opened between two attaches shares the same state, so counters and lock
    // flags add up across opens.
    explicit ImageVolume(std::shared_ptr<ImageVolumeState> s) : s_(std::move(s)) {}
    bool read(uint64_t offset, void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        // Reads need no lock; done is what pread returned, and a short or failed read returns
        // false.
        if (!inside(offset, length))
            return false;
        done = static_cast<size_t>(::pread(s_->fd, buffer, length, static_cast<off_t>(offset)));
        return done == length;
    }
    bool write(uint64_t offset, const void* buffer, size_t length, size_t& done) override
    {
        done = 0;
        if (!inside(offset, length))
            return false;
        // Writing needs a prior lock or dismount; otherwise the write fails with access denied.
        if (!s_->locked && !s_->dismounted) {
            setLastError(winerr::kAccessDenied);
            return false;
        }
        ++s_->writes;
        if (reinterpret_cast<uintptr_t>(buffer) % 4096 != 0)
            ++s_->unalignedWrites;
        // A hit means the write's byte range covers faultOffset, wherever in the range it falls.
        const bool hit = s_->spec.faultOffset >= offset && s_->spec.faultOffset < offset + length;
        if (hit && !s_->spec.shortWrite) {
            setLastError(winerr::kIoDevice);
            return false;
        }
        // A short write moves one sector less than asked and still returns true, with done telling
        // the truth. For example, a 65,536-byte write at 512-byte sectors puts down 65,024.
        size_t n = hit ? length - s_->spec.bytesPerSector : length;
        ssize_t w = ::pwrite(s_->fd, buffer, n, static_cast<off_t>(offset));
        done = w < 0 ? 0 : static_cast<size_t>(w);
        return w >= 0;
    }
    bool geometry(DiskGeometry& g) override
    {
        g = DiskGeometry{};
        g.bytesPerSector = s_->spec.bytesPerSector;
        g.tracksPerCylinder = 255;
        g.sectorsPerTrack = 63;
        // The disk is reported as the partition plus the space before it, as if the partition ran
        // to the disk's end.
        g.diskSize = s_->spec.bytes + s_->spec.startingOffset;
        g.mediaType = mediatype::kFixed;
        return true;
    }
    bool partitionInfo(PartitionInfo& info) override
    {
        info = PartitionInfo{};
        info.style = s_->spec.style;
        info.startingOffset = s_->spec.startingOffset;
        info.length = s_->spec.bytes;
        info.partitionNumber = 1;
        info.mbrType = s_->partitionType;
        // Only MBR reports hidden sectors, namely the partition's start in sectors; GPT reports 0.
        info.hiddenSectors =
            s_->spec.style == PartitionStyle::Mbr ? uint32_t(s_->spec.startingOffset / s_->spec.bytesPerSector) : 0;
        return true;
    }
    bool setPartitionType(uint8_t type) override
    {
        if (s_->spec.style != PartitionStyle::Mbr) {
            setLastError(winerr::kInvalidFunction);
            return false;
        }
        s_->partitionType = type;
        return true;
    }
    bool driveLayout(DriveLayout&) override { return false; }
    bool updateProperties() override { return true; }
    // The assignment makes lock and dismount always succeed and set their flags.
    bool lock() override { return s_->locked = true; }
    bool unlock() override
    {
        if (!s_->locked) {
            setLastError(158);
            return false;
        }
        s_->locked = false;
        return true;
    }
    bool dismount() override { return s_->dismounted = true; }
    bool volumeDiskExtents(std::vector<DiskExtent>&) override { return false; }
    bool deviceNumber(StorageDeviceNumber&) override { return false; }
    bool deviceDescriptor(StorageDeviceDescriptor&) override { return false; }

private:
    bool inside(uint64_t offset, size_t length)
    {
        const uint32_t bps = s_->spec.bytesPerSector;
        // Offset and length must both be whole sectors before the bounds check.
        if (offset % bps || length % bps) {
            setLastError(winerr::kInvalidParameter);
            return false;
        }
        // Comparing length with bytes minus offset keeps the end of the range from overflowing;
        // offset equal to bytes passes only for length 0.
        if (offset > s_->spec.bytes || length > s_->spec.bytes - offset) {
            setLastError(27);
            return false;
        }
        return true;
    }
    std::shared_ptr<ImageVolumeState> s_;
};

class ImageVolumes : public BlockDevices {
public:
    std::shared_ptr<ImageVolumeState> state;
    std::unique_ptr<BlockDevice> openDisk(int, BlockAccess, BlockShare) override { return none(); }
    std::unique_ptr<BlockDevice> openVolume(char letter, BlockAccess, BlockShare) override
    {
        // Before attach, or for any letter but D or d, there is no volume: null with file not
        // found.
        if (!state || (letter != 'D' && letter != 'd'))
            return none();
        return std::make_unique<ImageVolume>(state);
    }
    std::unique_ptr<BlockDevice> open(const std::string&, BlockAccess, BlockShare) override { return none(); }
    // Only D: is here, no disk by number.
    std::string diskInUse(int number) override { return "PhysicalDrive" + std::to_string(number) + " does not exist"; }
    // No disk can be claimed, so anything that partitions a whole disk fails here.
    std::unique_ptr<DiskClaim> claimDisk(int, DiskClaimHold) override
    {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }

private:
    static std::unique_ptr<BlockDevice> none()
    {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
};

class ImageVolumePlatform : public Platform {
public:
    ImageVolumePlatform() : Platform("test", services()), previous_(Platform::currentOrNull())
    {
        // services() put an ImageVolumes in the block-devices slot, which makes this cast valid;
        // the platform makes itself current only after that.
        volumes_ = static_cast<ImageVolumes*>(&blockDevices());
        Platform::setCurrent(this);
    }
    ~ImageVolumePlatform() override
    {
        close();
        // The image is closed first, and then the platform that was current at construction is put
        // back.
        Platform::setCurrent(previous_);
    }
    // Makes the image (sparse, `spec.bytes` long) and shows it as D:.
    bool attach(const ImageVolumeSpec& spec)
    {
        // Any earlier image is closed first; O_TRUNC plus ftruncate give a sparse file of all
        // zeros, exactly spec.bytes long.
        close();
        auto s = std::make_shared<ImageVolumeState>();
        s->spec = spec;
        s->fd = ::open(spec.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (s->fd < 0 || ::ftruncate(s->fd, static_cast<off_t>(spec.bytes)) != 0)
            return false;
        volumes_->state = s;
        return true;
    }
    void close()
    {
        // Only the fd is closed; ImageVolume objects still holding the old state keep its
        // now-closed number.
        if (volumes_->state && volumes_->state->fd >= 0)
            ::close(volumes_->state->fd);
        volumes_->state.reset();
    }
    // Valid only between attach and close, because the state pointer is otherwise null.
    ImageVolumeState& state() { return *volumes_->state; }
    CaptureDebugOutput& capture() { return static_cast<CaptureDebugOutput&>(debugOutput()); }
    VirtualClock& virtualClock() { return static_cast<VirtualClock&>(clock()); }

private:
    static PlatformServices services()
    {
        PlatformServices s;
        s.clock = std::make_unique<VirtualClock>();
        s.debugOutput = std::make_unique<CaptureDebugOutput>();
        s.volumes = std::make_unique<LetterTable>();
        s.blockDevices = std::make_unique<ImageVolumes>();
        return s;
    }
    ImageVolumes* volumes_ = nullptr;
    Platform* previous_;
};

}  // namespace krv::test
