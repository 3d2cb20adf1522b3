#pragma once
// One open disk node (a whole disk; an image file in tests) for reading:
// its size and logical sector size, reads that bypass the page cache, and a
// check that the node still holds the device it held when it was opened.
// Nothing here writes: the node is always opened read-only.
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

    // Opens `node` read-only (O_EXCL when `exclusive`; a busy node fails
    // with 32). `sysBlock` is the disk's sysfs folder: its diskseq names the
    // device, and on a regular file standing in for a node its
    // queue/logical_block_size gives the sector size. False with the last
    // error set.
    bool open(const std::string& node, const std::string& sysBlock, bool exclusive);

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

    int fd() const { return fd_; }
    // A descriptor of the same open device without O_DIRECT, for libraries
    // that read into buffers of their own (libblkid); -1 when none.
    int bufferedFd() const;

private:
    int fd_ = -1;
    mutable int bufferedFd_ = -1;
    bool direct_ = false;
    uint64_t size_ = 0;
    uint32_t sectorSize_ = 512;
    std::string node_, sysBlock_, diskseq_;
    uint64_t nodeDev_ = 0, nodeIno_ = 0, nodeRdev_ = 0;
};

}  // namespace krv
