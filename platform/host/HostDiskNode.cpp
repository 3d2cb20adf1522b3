#include "platform/host/HostDiskNode.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/LastError.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

std::string readSysAttribute(const std::string& path) { return host::sysfs::read(path).value_or(""); }

constexpr size_t kBounceChunk = 1 << 20;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// A device that has gone answers ENODEV/ENXIO; a node that vanished from
// under its name ENOENT: both mean the disk has left.
uint32_t errorOfIo(int err)
{
    if (err == ENOENT)
        return winerr::kDeviceNotConnected;
    return winErrorFromErrno(err);
}

}  // namespace

HostDiskNode::~HostDiskNode()
{
    if (exclusiveHeld_)
        host::HostOwnHolds::process().removeExclusive(static_cast<dev_t>(nodeRdev_));
    if (fd_ >= 0)
        ::close(fd_);
    if (bufferedFd_ >= 0)
        ::close(bufferedFd_);
}

int HostDiskNode::bufferedFd() const
{
    if (!direct_)
        return fd_;
    // Reopened through the descriptor, not the name: the same device even if
    // the name has been taken by another since.
    if (bufferedFd_ < 0 && fd_ >= 0)
        bufferedFd_ = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return bufferedFd_;
}

void HostDiskNode::dropCached(uint64_t offset, uint64_t length) const
{
    const int fd = bufferedFd();
    if (fd >= 0)
        (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

bool HostDiskNode::open(const std::string& node, const std::string& sysBlock, bool exclusive, bool writable)
{
    writable_ = writable;
    node_ = node;
    sysBlock_ = sysBlock;
    // The name is read before the open: a device that takes the name between
    // the two shows a different diskseq at the first check and is refused.
    diskseq_ = readSysAttribute(sysBlock + "/diskseq");
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    fd_ = ::open(node.c_str(), flags | O_DIRECT);
    direct_ = fd_ >= 0;
    // File systems without direct I/O (tmpfs) refuse O_DIRECT: an image file
    // there is read through the cache instead.
    if (fd_ < 0 && errno == EINVAL)
        fd_ = ::open(node.c_str(), flags);
    if (fd_ < 0)
        return fail(errno == EBUSY ? winerr::kSharingViolation : errorOfIo(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail(errorOfIo(errno));
    nodeDev_ = st.st_dev;
    nodeIno_ = st.st_ino;
    nodeRdev_ = st.st_rdev;
    if (S_ISBLK(st.st_mode)) {
        if (exclusive) {
            host::HostOwnHolds::process().addExclusive(st.st_rdev);
            exclusiveHeld_ = true;
        }
        int sector = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &size_) != 0 || ::ioctl(fd_, BLKSSZGET, &sector) != 0 || sector <= 0)
            return fail(errorOfIo(errno));
        sectorSize_ = static_cast<uint32_t>(sector);
#ifdef BLKGETDISKSEQ
        uint64_t seq = 0;
        if (!diskseq_.empty() && ::ioctl(fd_, BLKGETDISKSEQ, &seq) == 0 && std::to_string(seq) != diskseq_)
            return fail(winerr::kDeviceNotConnected);
#endif
    } else if (S_ISREG(st.st_mode)) {
        size_ = static_cast<uint64_t>(st.st_size);
        unsigned long sector = std::strtoul(readSysAttribute(sysBlock + "/queue/logical_block_size").c_str(), nullptr, 10);
        sectorSize_ = sector >= 512 && (sector & (sector - 1)) == 0 ? static_cast<uint32_t>(sector) : 512;
    } else {
        return fail(winerr::kInvalidFunction);
    }
    return true;
}

int HostDiskNode::reopenExclusive() const
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
}

bool HostDiskNode::stillSame() const
{
    struct stat st {};
    if (fd_ < 0 || ::stat(node_.c_str(), &st) != 0 || st.st_dev != nodeDev_ || st.st_ino != nodeIno_ ||
        st.st_rdev != nodeRdev_ || readSysAttribute(sysBlock_ + "/diskseq") != diskseq_)
        return fail(winerr::kDeviceNotConnected);
    return true;
}

bool HostDiskNode::read(uint64_t offset, void* buffer, size_t length) const
{
    return transfer(offset, static_cast<uint8_t*>(buffer), length, false);
}

bool HostDiskNode::write(uint64_t offset, const void* buffer, size_t length) const
{
    if (!writable_)
        return fail(winerr::kAccessDenied);
    // The buffer is only read from on this path.
    if (!transfer(offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, true))
        return false;
    if (!direct_ && ::fdatasync(fd_) != 0)
        return fail(errorOfIo(errno));
    return true;
}

bool HostDiskNode::transfer(uint64_t offset, uint8_t* data, size_t length, bool toDisk) const
{
    auto moveAll = [this, toDisk](uint64_t at, uint8_t* bytes, size_t count) {
        while (count > 0) {
            ssize_t n = toDisk ? ::pwrite(fd_, bytes, count, static_cast<off_t>(at))
                               : ::pread(fd_, bytes, count, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errorOfIo(errno));
            if (n == 0)  // the medium shrank under the handle
                return fail(winerr::kIoDevice);
            bytes += n;
            at += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    };
    if (!direct_ || reinterpret_cast<uintptr_t>(data) % sectorSize_ == 0)
        return moveAll(offset, data, length);
    // Direct I/O needs a sector-aligned buffer: a caller's unaligned one goes
    // through an aligned copy, a chunk at a time.
    std::unique_ptr<void, decltype(&std::free)> bounce(std::aligned_alloc(4096, kBounceChunk), &std::free);
    if (!bounce)
        return fail(winerr::kNotEnoughMemory);
    auto* aligned = static_cast<uint8_t*>(bounce.get());
    for (size_t doneBytes = 0; doneBytes < length;) {
        size_t chunk = std::min(kBounceChunk, length - doneBytes);
        if (toDisk)
            std::memcpy(aligned, data + doneBytes, chunk);
        if (!moveAll(offset + doneBytes, aligned, chunk))
            return false;
        if (!toDisk)
            std::memcpy(data + doneBytes, aligned, chunk);
        doneBytes += chunk;
    }
    return true;
}

}  // namespace krv
