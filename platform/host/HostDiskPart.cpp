#include "platform/host/HostDiskPart.h"

#include <libfdisk/libfdisk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/DeviceClasses.h"
#include "platform/DiskPartScript.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"

namespace krv {

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGptEntryBytes = 128 * 128;
constexpr const char* kReservedType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// The disk the script selected, as the table recorded it.
struct Selected {
    HostDisk disk;
    HostDiskIdentity identity;
    std::string diskseq;              // the table's record when selected
};

std::string guidString(const Guid& g)
{
    std::string text = guidText(g);   // "{...}"
    return text.size() > 2 ? text.substr(1, text.size() - 2) : text;
}

class HostDiskPartDisks final : public DiskPartDisks {
public:
    HostDiskPartDisks(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts)
        : table(table), guard(guard), mounts(mounts)
    {
    }

    std::vector<DiskPartListedDisk> listDisks() override
    {
        table.refresh();
        std::vector<DiskPartListedDisk> list;
        for (int n = 0; n <= 64; ++n) {
            std::optional<HostDiskView> view = table.disk(n);
            if (!view)
                continue;
            HostDiskNode node;
            uint64_t size = node.open(view->disk.node, view->disk.sysBlock, false) ? node.size() : 0;
            list.push_back({static_cast<uint64_t>(n), size, view->layout.style == PartitionStyle::Gpt});
        }
        return list;
    }

    bool selectDisk(uint64_t n, DiskPartDisk& disk, std::string& refusal) override
    {
        table.refresh();
        std::optional<HostDiskView> view = n <= 64 ? table.disk(static_cast<int>(n)) : std::nullopt;
        Selected s;
        HostDiskNode node;
        if (view)
            s.identity = HostWriteGuard::identityOf(view->disk);
        // The number must reach the device the table recorded (and the
        // identity the rechecks compare with must be that device's).
        if (!view || !node.open(view->disk.node, view->disk.sysBlock, false) || node.diskseq() != view->diskseq ||
            s.identity.diskseq != view->diskseq)
            return refusal = "The disk you specified is not valid.", false;
        s.diskseq = view->diskseq;
        s.disk = view->disk;
        disk.size = node.size();
        disk.sectorSize = static_cast<uint32_t>(node.sectorSize());
        disk.style = view->layout.style;
        for (const PartitionInfo& e : view->layout.partitions)
            if (e.partitionNumber != 0 && e.length != 0) {
                DiskPartPartition kept;
                kept.offset = e.startingOffset;
                kept.length = e.length;
                kept.kind = e.style == PartitionStyle::Gpt && guidString(e.gptType) == kReservedType
                                ? DiskPartPartition::Kind::Reserved
                                : DiskPartPartition::Kind::Kept;
                kept.table = e;
                disk.partitions.push_back(kept);
            }
        selected = s;
        return true;
    }

    std::string refuseChange() override
    {
        if (selected->disk.system || selected->disk.number == 0)
            return "Virtual Disk Service error:\r\nClean is not allowed on the disk containing the current boot, "
                   "system, pagefile, crashdump or hibernation volume.";
        if (const std::string why = guard.inUse(selected->disk); !why.empty())
            return "Virtual Disk Service error:\r\nThe disk is in use: " + why + ".";
        if (!guard.mayWrite(selected->disk) || !claimed())
            return kAccessDenied;
        return {};
    }

    std::optional<DiskPartLetterHolder> letterHolder(char letter) override
    {
        std::optional<HostVolume> owner = table.volumeByLetter(letter);
        if (!owner)
            return std::nullopt;
        DiskPartLetterHolder holder;
        holder.selectedDisk = owner->diskNumber == selected->disk.number;
        holder.offset = owner->partition.startingOffset;
        return holder;
    }

    // Writes what the script asked for.
    std::string carryOut(const DiskPartPlan& plan) override
    {
        const auto ioFailed = [](const std::string& why) {
            return "Virtual Disk Service error:\r\nThe I/O operation failed. " + why;
        };
        const HostDisk& disk = selected->disk;
        const uint64_t sector = plan.disk.sectorSize, size = plan.disk.size;
        // Declared before the node, so the port's claim takes the disk back
        // only once the node below has closed.
        std::optional<host::HostStepAside> aside;
        HostDiskNode node;
        if (plan.changed) {
            // The disk's file systems the backend has mounted go before
            // their partitions do.
            if (!mounts.unmountDisk(disk.number))
                return "Virtual Disk Service error:\r\nThe volume is in use.";
            if (!claimed())
                return kAccessDenied;
            // Exclusive while the table and the zeroes are written: no mount
            // or other exclusive user can begin meanwhile, and one there
            // already fails the open (32). Closed before the format
            // programs, which open the new partition exclusively themselves.
            aside.emplace(disk.node);
            if (!node.open(disk.node, disk.sysBlock, true, true)) {
                if (lastError() == winerr::kSharingViolation)
                    return "Virtual Disk Service error:\r\nThe disk is in use: " + disk.node + " is in use by another program.";
                return ioFailed("The disk cannot be opened (error " + std::to_string(lastError()) + ").");
            }
            if (node.diskseq() != selected->diskseq)
                return ioFailed("The disk is not the one selected (error 1167).");
            const uint64_t zeroLength = std::min<uint64_t>(kMiB, size) / sector * sector;
            std::unique_ptr<void, decltype(&std::free)> zeros(std::aligned_alloc(4096, kMiB), &std::free);
            std::memset(zeros.get(), 0, kMiB);
            auto zero = [&](uint64_t at, uint64_t length) {
                return node.stillSame() && guard.recheck(disk, selected->identity) &&
                       node.write(at, zeros.get(), std::min(length, zeroLength));
            };
            if (plan.cleaned && (!zero(0, zeroLength) || !zero(size - zeroLength, zeroLength)))
                return ioFailed("The disk could not be cleaned (error " + std::to_string(lastError()) + ").");
            std::string why;
            if (plan.disk.style != PartitionStyle::Raw) {
                if (!node.stillSame() || !guard.recheck(disk, selected->identity))
                    return ioFailed("The disk is not the one selected (error " + std::to_string(lastError()) + ").");
                if (!writeTable(node, plan.disk, why))
                    return ioFailed(why);
            }
            // A new partition starts blank, so no earlier file system shows through.
            for (size_t i : plan.created)
                if (!zero(plan.disk.partitions[i].offset, std::min(kMiB, plan.disk.partitions[i].length) / sector * sector))
                    return ioFailed("The new partition could not be cleared (error " + std::to_string(lastError()) + ").");
        }
        if (!table.reread(disk.number))
            return ioFailed("The disk's table could not be read again (error " + std::to_string(lastError()) + ").");
        std::optional<HostDiskView> view = table.disk(disk.number);
        if (plan.changed && view && node.isBlockDevice() &&
            (!guard.recheck(disk, selected->identity) || !syncHostPartitionNodes(node, disk, view->layout)))
            return ioFailed("The partition devices could not be updated (error " + std::to_string(lastError()) + ").");
        for (const auto& [index, letter] : plan.letters)
            if (!table.assignLetter(disk.number, plan.disk.partitions[index].offset, letter))
                return "Virtual Disk Service error:\r\nThe volume cannot take a letter.";
        return {};
    }

private:
    static constexpr const char* kAccessDenied =
        "DiskPart has encountered an error: Access is denied.\r\nSee the System Event Log for more information.";

    // The disk is changed only under this process's claim on its number,
    // and only while the claim still holds the device that was selected:
    // a disk that took the number after a re-link, or a drive swapped in
    // the port, is never written.
    bool claimed() const { return host::HostOwnHolds::process().liveClaimOn(selected->disk.number, selected->diskseq); }

    // The table as an sfdisk script for libfdisk (sectors of the disk's size).
    static std::string tableScript(const DiskPartDisk& plan)
    {
        const uint64_t ss = plan.sectorSize;
        std::string text = plan.style == PartitionStyle::Gpt
                               ? "label: gpt\nfirst-lba: " + std::to_string(2 + kGptEntryBytes / ss) + "\n"
                               : "label: dos\n";
        text += "sector-size: " + std::to_string(ss) + "\n";
        for (const DiskPartPartition& p : plan.partitions) {
            const bool reserved = p.kind == DiskPartPartition::Kind::Reserved;
            const bool kept = p.kind == DiskPartPartition::Kind::Kept;
            char type[64];
            if (plan.style == PartitionStyle::Gpt)
                std::snprintf(type, sizeof type, "%s",
                              reserved ? kReservedType : kept ? guidString(p.table.gptType).c_str() : kBasicDataType);
            else
                std::snprintf(type, sizeof type, "%x", kept ? p.table.mbrType : 0x07);
            text += "start=" + std::to_string(p.offset / ss) + ", size=" + std::to_string(p.length / ss) + ", type=" + type;
            if (reserved)
                text += ", name=\"Microsoft reserved partition\"";
            text += "\n";
        }
        return text;
    }

    bool writeTable(const HostDiskNode& node, const DiskPartDisk& plan, std::string& why) const
    {
        struct Context {
            fdisk_context* cxt = fdisk_new_context();
            fdisk_script* script = nullptr;
            ~Context()
            {
                if (script)
                    fdisk_unref_script(script);
                if (cxt) {
                    fdisk_deassign_device(cxt, 1);
                    fdisk_unref_context(cxt);
                }
            }
        } c;
        const std::string text = tableScript(plan);
        std::unique_ptr<FILE, int (*)(FILE*)> in(::fmemopen(const_cast<char*>(text.data()), text.size(), "r"), ::fclose);
        // libfdisk writes the table through the page cache a page at a
        // time: no page of the disk cached before the clears and the volumes'
        // own writes (through their partition devices) may be left to be
        // written back with it.
        node.dropCached(0, 0);
        int fd = node.bufferedFd();
        // libfdisk works through this process's descriptor of the checked
        // node, never by opening the name again.
        int rc = !c.cxt || !in || fd < 0 ? -1 : fdisk_save_user_sector_size(c.cxt, plan.sectorSize, plan.sectorSize);
        if (rc == 0)
            rc = fdisk_assign_device_by_fd(c.cxt, fd, selected->disk.node.c_str(), 0);
        if (rc == 0 && !(c.script = fdisk_new_script(c.cxt)))
            rc = -1;
        if (rc == 0)
            rc = fdisk_script_read_file(c.script, in.get());
        if (rc == 0)
            rc = fdisk_apply_script(c.cxt, c.script);
        if (rc == 0)
            rc = fdisk_write_disklabel(c.cxt);
        if (rc == 0 && ::fdatasync(fd) != 0)
            rc = -errno;
        if (rc != 0)
            why = "libfdisk: error " + std::to_string(-rc);
        return rc == 0;
    }

    HostVolumeTable& table;
    const HostWriteGuard& guard;
    HostVolumeMounts& mounts;
    std::optional<Selected> selected;
};

std::string computerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "LOCALHOST";
    std::string text = name;
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ConsoleResult runHostDiskPart(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                              const std::vector<std::string>& args)
{
    HostDiskPartDisks disks(table, guard, mounts);
    return runDiskPart(disks, args, computerName());
}

}  // namespace krv
