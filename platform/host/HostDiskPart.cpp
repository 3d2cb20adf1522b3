#include "platform/host/HostDiskPart.h"

#include <libfdisk/libfdisk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/ConsoleCommandLines.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"

namespace krv {

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kReservedBytes = 16 * kMiB;
constexpr uint64_t kGptEntryBytes = 128 * 128;
constexpr const char* kReservedType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Part {
    uint64_t offset = 0;   // bytes
    uint64_t length = 0;
    bool reserved = false;
    uint8_t mbrType = 0x07;
    std::string gptType;   // for partitions kept from the table as it was
};

// The disk as the script leaves it, built up line by line before anything
// is written.
struct Plan {
    HostDisk disk;
    HostDiskIdentity identity;
    std::string diskseq;              // the table's record when selected
    uint64_t size = 0;
    uint64_t sector = 512;
    PartitionStyle style = PartitionStyle::Raw;
    std::vector<Part> parts;          // in partition-number order
    std::vector<size_t> created;
    bool changed = false;
    bool cleaned = false;
    int selected = 0;                 // from 1
    std::vector<std::pair<int, char>> letters;
};

std::string guidString(const Guid& g)
{
    std::string text = guidText(g);   // "{...}"
    return text.size() > 2 ? text.substr(1, text.size() - 2) : text;
}

struct Run {
    HostVolumeTable& table;
    const HostWriteGuard& guard;
    HostVolumeMounts& mounts;
    ConsoleResult result;
    std::optional<Plan> plan;

    bool fail(uint32_t code, const std::string& message)
    {
        result.exitCode = code;
        result.output += "\r\n" + message + "\r\n";
        return false;
    }

    uint64_t gptFirstUsable() const { return 2 + kGptEntryBytes / plan->sector; }

    bool needDisk() { return plan ? true : fail(diskpartexit::kScriptFailed, "There is no disk selected to perform this operation."); }

    bool selectDisk(uint64_t n)
    {
        table.refresh();
        std::optional<HostDiskView> view = n <= 64 ? table.disk(static_cast<int>(n)) : std::nullopt;
        Plan p;
        HostDiskNode node;
        if (view)
            p.identity = HostWriteGuard::identityOf(view->disk);
        // The number must reach the device the table recorded (and the
        // identity the rechecks compare with must be that device's).
        if (!view || !node.open(view->disk.node, view->disk.sysBlock, false) || node.diskseq() != view->diskseq ||
            p.identity.diskseq != view->diskseq)
            return fail(diskpartexit::kScriptFailed, "The disk you specified is not valid.");
        p.diskseq = view->diskseq;
        p.disk = view->disk;
        p.size = node.size();
        p.sector = node.sectorSize();
        p.style = view->layout.style;
        for (const PartitionInfo& e : view->layout.partitions)
            if (e.partitionNumber != 0 && e.length != 0)
                p.parts.push_back({e.startingOffset, e.length, false, e.mbrType, guidString(e.gptType)});
        plan = p;
        result.output += "\r\nDisk " + std::to_string(n) + " is now the selected disk.\r\n";
        return true;
    }

    bool mayChange()
    {
        if (!needDisk())
            return false;
        if (plan->disk.system || plan->disk.number == 0)
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nClean is not allowed on the disk containing "
                                           "the current boot, system, pagefile, crashdump or hibernation volume.");
        if (const std::string why = guard.inUse(plan->disk); !why.empty())
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe disk is in use: " + why + ".");
        if (!guard.mayWrite(plan->disk) || !claimed())
            return fail(diskpartexit::kScriptFailed, "DiskPart has encountered an error: Access is denied.\r\n"
                                           "See the System Event Log for more information.");
        return true;
    }

    // The disk is changed only under this process's claim on its number,
    // and only while the claim still holds the device that was selected:
    // a disk that took the number after a re-link, or a drive swapped in
    // the port, is never written.
    bool claimed() const { return host::HostOwnHolds::process().liveClaimOn(plan->disk.number, plan->diskseq); }

    bool clean()
    {
        if (!mayChange())
            return false;
        plan->style = PartitionStyle::Raw;
        plan->parts.clear();
        plan->created.clear();
        plan->changed = plan->cleaned = true;
        result.output += "\r\nDiskPart succeeded in cleaning the disk.\r\n";
        return true;
    }

    bool convert(PartitionStyle style)
    {
        if (!mayChange())
            return false;
        if (!plan->parts.empty())
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe specified disk is not convertible.");
        plan->style = style;
        plan->changed = true;
        if (style == PartitionStyle::Gpt)
            plan->parts.push_back({gptFirstUsable() * plan->sector, kReservedBytes, true, 0, kReservedType});
        result.output += "\r\nDiskPart successfully converted the selected disk to the requested format.\r\n";
        return true;
    }

    bool create(std::optional<uint64_t> offsetKB)
    {
        if (!mayChange())
            return false;
        if (plan->style == PartitionStyle::Raw)
            plan->style = PartitionStyle::Mbr;  // a new partition initialises a blank disk
        const uint64_t sector = plan->sector, sectors = plan->size / sector;
        const bool gpt = plan->style == PartitionStyle::Gpt;
        const uint64_t end = gpt ? (sectors - gptFirstUsable()) * sector : std::min<uint64_t>(sectors, 0xFFFFFFFFull) * sector;
        uint64_t used = gpt ? gptFirstUsable() * sector : 0;
        for (const Part& p : plan->parts)
            used = std::max(used, p.offset + p.length);
        uint64_t start = offsetKB ? (*offsetKB * 1024 + sector - 1) / sector * sector : (used + kMiB - 1) / kMiB * kMiB;
        if (!offsetKB && start < kMiB)
            start = kMiB;
        if (start < used || start >= end || plan->parts.size() >= (gpt ? 128u : 4u))
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThere is not enough usable space for this "
                                           "operation.");
        plan->parts.push_back({start, end - start, false, 0x07, kBasicDataType});
        plan->created.push_back(plan->parts.size() - 1);
        plan->selected = static_cast<int>(plan->parts.size());
        plan->changed = true;
        result.output += "\r\nDiskPart succeeded in creating the specified partition.\r\n";
        return true;
    }

    bool selectPartition(uint64_t n)
    {
        if (!needDisk())
            return false;
        if (n == 0 || n > plan->parts.size())
            return fail(diskpartexit::kScriptFailed, "The partition you specified is not valid.");
        plan->selected = static_cast<int>(n);
        result.output += "\r\nPartition " + std::to_string(n) + " is now the selected partition.\r\n";
        return true;
    }

    bool assign(char letter)
    {
        if (!needDisk())
            return false;
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (plan->selected == 0)
            return fail(diskpartexit::kScriptFailed, "There is no volume selected.");
        const Part& p = plan->parts[static_cast<size_t>(plan->selected - 1)];
        std::optional<HostVolume> owner = table.volumeByLetter(letter);
        // A letter of this disk's own volumes is free once the disk is cleaned.
        bool ownedHere = owner && owner->diskNumber == plan->disk.number &&
                         (plan->cleaned || owner->partition.startingOffset == p.offset);
        if (letter < 'D' || letter > 'Z' || (owner && !ownedHere) || p.reserved)
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe specified drive letter is not free to "
                                           "be assigned.");
        plan->letters.push_back({plan->selected, letter});
        result.output += "\r\nDiskPart successfully assigned the drive letter or mount point.\r\n";
        return true;
    }

    void listDisks()
    {
        table.refresh();
        result.output += "\r\n  Disk ###  Status         Size     Free     Dyn  Gpt\r\n";
        for (int n = 0; n <= 64; ++n) {
            std::optional<HostDiskView> view = table.disk(n);
            if (!view)
                continue;
            HostDiskNode node;
            uint64_t size = node.open(view->disk.node, view->disk.sysBlock, false) ? node.size() : 0;
            result.output += "  Disk " + std::to_string(n) + "    Online        " + std::to_string(size >> 30) + " GB" +
                             (view->layout.style == PartitionStyle::Gpt ? "            *" : "") + "\r\n";
        }
    }

    // The table as an sfdisk script for libfdisk (sectors of the disk's size).
    std::string tableScript() const
    {
        const uint64_t ss = plan->sector;
        std::string text = plan->style == PartitionStyle::Gpt ? "label: gpt\nfirst-lba: " + std::to_string(2 + kGptEntryBytes / ss) + "\n"
                                                             : "label: dos\n";
        text += "sector-size: " + std::to_string(ss) + "\n";
        for (const Part& p : plan->parts) {
            char type[64];
            if (plan->style == PartitionStyle::Gpt)
                std::snprintf(type, sizeof type, "%s", p.gptType.empty() ? kBasicDataType : p.gptType.c_str());
            else
                std::snprintf(type, sizeof type, "%x", p.mbrType);
            text += "start=" + std::to_string(p.offset / ss) + ", size=" + std::to_string(p.length / ss) + ", type=" + type;
            if (p.reserved)
                text += ", name=\"Microsoft reserved partition\"";
            text += "\n";
        }
        return text;
    }

    bool writeTable(const HostDiskNode& node, std::string& why) const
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
        const std::string text = tableScript();
        std::unique_ptr<FILE, int (*)(FILE*)> in(::fmemopen(const_cast<char*>(text.data()), text.size(), "r"), ::fclose);
        int fd = node.bufferedFd();
        // libfdisk works through this process's descriptor of the checked
        // node, never by opening the name again.
        int rc = !c.cxt || !in || fd < 0 ? -1 : fdisk_save_user_sector_size(c.cxt, plan->sector, plan->sector);
        if (rc == 0)
            rc = fdisk_assign_device_by_fd(c.cxt, fd, plan->disk.node.c_str(), 0);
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

    // Writes what the script asked for.
    bool commit()
    {
        if (!plan || (!plan->changed && plan->letters.empty()))
            return true;
        const auto ioFailed = [this](const std::string& why) {
            return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe I/O operation failed. " + why);
        };
        HostDiskNode node;
        if (plan->changed) {
            // The disk's file systems the backend has mounted go before
            // their partitions do.
            if (!mounts.unmountDisk(plan->disk.number))
                return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe volume is in use.");
            if (!claimed())
                return fail(diskpartexit::kScriptFailed, "DiskPart has encountered an error: Access is denied.\r\n"
                                               "See the System Event Log for more information.");
            // Exclusive while the table and the zeroes are written: no mount
            // or other exclusive user can begin meanwhile, and one there
            // already fails the open (32). Closed before the format
            // programs, which open the new partition exclusively themselves.
            if (!node.open(plan->disk.node, plan->disk.sysBlock, true, true)) {
                if (lastError() == winerr::kSharingViolation)
                    return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe disk is in use: " +
                                                                 plan->disk.node + " is in use by another program.");
                return ioFailed("The disk cannot be opened (error " + std::to_string(lastError()) + ").");
            }
            if (node.diskseq() != plan->diskseq)
                return ioFailed("The disk is not the one selected (error 1167).");
            const uint64_t zeroLength = std::min<uint64_t>(kMiB, plan->size) / plan->sector * plan->sector;
            std::unique_ptr<void, decltype(&std::free)> zeros(std::aligned_alloc(4096, kMiB), &std::free);
            std::memset(zeros.get(), 0, kMiB);
            auto zero = [&](uint64_t at, uint64_t length) {
                return node.stillSame() && guard.recheck(plan->disk, plan->identity) &&
                       node.write(at, zeros.get(), std::min(length, zeroLength));
            };
            if (plan->cleaned && (!zero(0, zeroLength) || !zero(plan->size - zeroLength, zeroLength)))
                return ioFailed("The disk could not be cleaned (error " + std::to_string(lastError()) + ").");
            std::string why;
            if (plan->style != PartitionStyle::Raw) {
                if (!node.stillSame() || !guard.recheck(plan->disk, plan->identity))
                    return ioFailed("The disk is not the one selected (error " + std::to_string(lastError()) + ").");
                if (!writeTable(node, why))
                    return ioFailed(why);
            }
            // A new partition starts blank, so no earlier file system shows through.
            for (size_t i : plan->created)
                if (!zero(plan->parts[i].offset, std::min(kMiB, plan->parts[i].length) / plan->sector * plan->sector))
                    return ioFailed("The new partition could not be cleared (error " + std::to_string(lastError()) + ").");
        }
        if (!table.reread(plan->disk.number))
            return ioFailed("The disk's table could not be read again (error " + std::to_string(lastError()) + ").");
        std::optional<HostDiskView> view = table.disk(plan->disk.number);
        if (plan->changed && view && node.isBlockDevice() &&
            (!guard.recheck(plan->disk, plan->identity) || !syncHostPartitionNodes(node, plan->disk, view->layout)))
            return ioFailed("The partition devices could not be updated (error " + std::to_string(lastError()) + ").");
        for (const auto& [partition, letter] : plan->letters) {
            const Part& p = plan->parts[static_cast<size_t>(partition - 1)];
            if (!table.assignLetter(plan->disk.number, p.offset, letter))
                return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\nThe volume cannot take a letter.");
        }
        return true;
    }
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
    Run run{table, guard, mounts, {}, std::nullopt};
    run.result.started = true;
    run.result.finished = true;
    run.result.output = "\r\nMicrosoft DiskPart version 10.0.19041.964\r\n\r\nOn computer: " + computerName() + "\r\n";
    if (args.size() != 2 || lower(args[0]) != "/s") {
        run.fail(diskpartexit::kBadArguments, "The arguments specified for this command are not valid.");
        return run.result;
    }
    std::ifstream file(args[1], std::ios::binary);
    if (!file) {
        run.fail(diskpartexit::kNoScript, "DiskPart was unable to open or read the script file " + args[1] + ".");
        return run.result;
    }
    for (std::string text; std::getline(file, text);) {
        if (!runDiskPartLine(run, text))
            return run.result;   // nothing has been written yet
    }
    if (run.commit())
        run.result.exitCode = diskpartexit::kOk;
    return run.result;
}

}  // namespace krv
