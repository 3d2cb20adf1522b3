/*
 * Reconciles the kernel's partition devices of a disk with a DriveLayout. hostKernelPartitions
 * reads what sysfs lists now, and hostWantedPartitions turns the layout into the same number,
 * start and size form. syncHostPartitionNodes then deletes the kernel partitions the layout lacks
 * and adds the missing ones through BLKPG on the disk's open node. Both lists are in 512-byte
 * units.
 */
#include "platform/host/HostPartitionNodes.h"

#include <linux/blkpg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/LastError.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

constexpr uint64_t kSysfsSector = 512;

bool isContainer(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool blkpg(int fd, int op, const HostKernelPartition& p)
{
    blkpg_partition part{};
    part.pno = p.number;
    // Converts sysfs units to the bytes BLKPG takes: a start of 2048 becomes offset 1048576.
    part.start = static_cast<long long>(p.start * kSysfsSector);
    part.length = static_cast<long long>(p.sectors * kSysfsSector);
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof part;
    arg.data = &part;
    if (::ioctl(fd, BLKPG, &arg) == 0)
        return true;
    // EBUSY, a partition still open, is reported as access denied; other errno values are mapped.
    setLastError(errno == EBUSY ? winerr::kAccessDenied : winErrorFromErrno(errno));
    return false;
}

}  // namespace

std::vector<HostKernelPartition> hostKernelPartitions(const HostDisk& disk)
{
    std::vector<HostKernelPartition> list;
    for (const std::string& name : host::sysfs::list(disk.sysBlock)) {
        const std::string folder = disk.sysBlock + "/" + name;
        auto number = host::sysfs::readNumber(folder + "/partition");
        auto start = host::sysfs::readNumber(folder + "/start");
        auto size = host::sysfs::readNumber(folder + "/size");
        // Subfolders lacking any of the three files are not partitions and are skipped.
        if (number && start && size)
            list.push_back({static_cast<int>(*number), static_cast<uint64_t>(*start), static_cast<uint64_t>(*size), name});
    }
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<HostKernelPartition> hostWantedPartitions(const DriveLayout& layout)
{
    std::vector<HostKernelPartition> list;
    const auto& entries = layout.partitions;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PartitionInfo& p = entries[i];
        // Empty slots, the per-group link and unused entries, and extended containers get no
        // device of their own.
        if (p.length == 0 || (layout.style == PartitionStyle::Mbr && isContainer(p.mbrType)))
            continue;
        int number = static_cast<int>(p.partitionNumber);
        // The kernel numbers the primaries by their entry and the logical
        // partitions from 5, one per extended boot record (a group of four).
        if (layout.style == PartitionStyle::Mbr)
            number = i < 4 ? static_cast<int>(i) + 1 : 5 + static_cast<int>(i / 4 - 1);
        list.push_back({number, p.startingOffset / kSysfsSector, p.length / kSysfsSector, {}});
    }
    std::sort(list.begin(), list.end());
    return list;
}

std::string hostPartitionNode(const HostDisk& disk, uint64_t startingOffset)
{
    for (const HostKernelPartition& p : hostKernelPartitions(disk))
        if (p.start * kSysfsSector == startingOffset)
            return host::sysfs::parentOf(disk.node) + "/" + p.name;
    return {};
}

bool syncHostPartitionNodes(const HostDiskNode& node, const HostDisk& disk, const DriveLayout& layout)
{
    if (!node.isBlockDevice())
        return true;
    const std::vector<HostKernelPartition> now = hostKernelPartitions(disk), wanted = hostWantedPartitions(layout);
    // Deletes come before adds, so an added partition never overlaps or shares a number with one
    // still present. The name is ignored in the comparison, so a changed size means one delete
    // plus one add. The first failure returns with earlier changes left in place.
    for (const HostKernelPartition& p : now)
        if (std::find(wanted.begin(), wanted.end(), p) == wanted.end() && !blkpg(node.fd(), BLKPG_DEL_PARTITION, p))
            return false;
    for (const HostKernelPartition& p : wanted)
        if (std::find(now.begin(), now.end(), p) == now.end() && !blkpg(node.fd(), BLKPG_ADD_PARTITION, p))
            return false;
    return true;
}

}  // namespace krv
