#pragma once
// One open disk node (a whole disk; an image file in tests): its size and
// logical sector size, reads and writes that bypass the page cache, and a
// check that the node still holds the device it held when it was opened.
// The node is opened for writing only when asked; whether a disk may be
// written at all is the write guard's decision, made by the callers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace krv {

class HostDiskNode {
public:
    HostDiskNode() = default;
    ~HostDiskNode();
    HostDiskNode(const HostDiskNode&) = delete;
    HostDiskNode& operator=(const HostDiskNode&) = delete;

    // Opens `node` read-only, or read-write when `writable` (O_EXCL when
    // `exclusive`; a busy node fails with 32; the exclusive open is noted as
    // this process's own hold, HostOwnHolds, while it lasts). `sysBlock` is
    // the disk's sysfs folder: its diskseq names the device, and on a
    // regular file standing in for a node its queue/logical_block_size gives
    // the sector size. False with the last error set.
    bool open(const std::string& node, const std::string& sysBlock, bool exclusive, bool writable = false);

    uint64_t size() const { return size_; }
    uint32_t sectorSize() const { return sectorSize_; }
    // The sysfs diskseq text read at open ("" where the kernel has none).
    const std::string& diskseq() const { return diskseq_; }

    // True while the node and the sysfs folder still name the device that
    // was opened; else false with last error 1167.
    bool stillSame() const;

    // Reads whole sectors at `offset` (bytes from the disk's start) into
    // `buffer`; a buffer that is not sector-aligned goes through an aligned
    // bounce buffer. The caller checks bounds and sector multiples. EIO ->
    // 1117, a device that left -> 1167.
    bool read(uint64_t offset, void* buffer, size_t length) const;

    // Writes whole sectors the same way; the bytes are on the medium when
    // it returns (a node without direct I/O is flushed with fdatasync).
    bool write(uint64_t offset, const void* buffer, size_t length) const;

    bool isBlockDevice() const { return nodeRdev_ != 0; }
    // The device number of the opened block device (0 for a regular file).
    uint64_t rdev() const { return nodeRdev_; }
    // A second, exclusive (O_EXCL) open of the same device through the
    // descriptor, never the name: -1 with errno (EBUSY while someone
    // else holds it exclusively or has a partition of it mounted). The
    // caller closes it.
    int reopenExclusive() const;
    int fd() const { return fd_; }
    // A descriptor of the same open device without O_DIRECT, for libraries
    // that read into buffers of their own (libblkid, libfdisk); -1 when
    // none. It reads through the disk's page cache, which lives while anyone
    // holds the disk open (a port's claim does) and is the disk's own, apart
    // from each partition's: a caller whose bytes may have been written
    // through another path drops them first (dropCached).
    int bufferedFd() const;
    // Lets go of the disk's cached pages of `length` bytes at `offset` (0:
    // to the end), so that the next read through bufferedFd() comes from
    // the medium. Pages written and not yet on the medium stay.
    void dropCached(uint64_t offset, uint64_t length) const;

private:
    bool transfer(uint64_t offset, uint8_t* data, size_t length, bool toDisk) const;

    int fd_ = -1;
    mutable int bufferedFd_ = -1;
    bool direct_ = false;
    bool writable_ = false;
    bool exclusiveHeld_ = false;
    uint64_t size_ = 0;
    uint32_t sectorSize_ = 512;
    std::string node_, sysBlock_, diskseq_;
    uint64_t nodeDev_ = 0, nodeIno_ = 0, nodeRdev_ = 0;
};

}  // namespace krv
