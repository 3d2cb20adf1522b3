#pragma once
// The kernel's partition devices of a disk (sdb1, sdb2 ...) kept in step
// with a partition table the backend wrote: partitions the table no longer
// has are deleted and new ones added with BLKPG, as partx does. That works
// while other partitions of the disk are open, and on kernels that parse no
// tables themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/BlockDevices.h"
#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostDiskNode.h"

namespace krv {

// One partition device as the kernel numbers it (MBR logical partitions
// from 5), in 512-byte units as sysfs gives them.
struct HostKernelPartition {
    int number = 0;
    uint64_t start = 0;
    uint64_t sectors = 0;
    std::string name;   // "sdb1"; empty for one the table asks for
    auto operator<=>(const HostKernelPartition& other) const
    {
        return std::tie(number, start, sectors) <=> std::tie(other.number, other.start, other.sectors);
    }
    bool operator==(const HostKernelPartition& other) const { return (*this <=> other) == 0; }
};

// The partition devices the kernel has for the disk now (sysfs).
std::vector<HostKernelPartition> hostKernelPartitions(const HostDisk& disk);
// The partition devices a layout asks for.
std::vector<HostKernelPartition> hostWantedPartitions(const DriveLayout& layout);
// The node of the disk's partition device starting at `startingOffset`
// (bytes); empty when the kernel has none there.
std::string hostPartitionNode(const HostDisk& disk, uint64_t startingOffset);
// Deletes and adds partition devices until the kernel's match the layout.
// Does nothing for a node that is no block device. False with the last
// error: 5 when a partition to delete is in use, else from errno.
bool syncHostPartitionNodes(const HostDiskNode& node, const HostDisk& disk, const DriveLayout& layout);

}  // namespace krv
