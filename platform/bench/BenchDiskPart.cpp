/*
 * Adapts the bench's devices to the disk interface that the platform's diskpart runner works
 * through: runBenchDiskPart wraps the devices in a BenchDiskPartDisks and hands it to runDiskPart.
 * selectDisk records the chosen device and disk number in the object. refuseChange, letterHolder
 * and carryOut all work on that recorded disk, so they rely on a successful selectDisk first.
 * carryOut writes the plan straight into the device's DiskImage, then has BenchDisks read the
 * table again and assigns the plan's letters by volume key.
 */
#include "platform/bench/BenchDiskPart.h"

#include <algorithm>

#include "platform/DiskPartScript.h"
#include "platform/bench/BenchDevices.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/disk/PartitionTable.h"

namespace krv::bench {

namespace {

// One MiB (1,048,576 bytes), the span cleared at each end of a cleaned disk and at the start of
// each new partition.
constexpr uint64_t kMiB = 1 << 20;

// The host's diskpart works on a disk only through this process's claim on
// it (a disk another program uses, or one that took the number of a disk
// gone from the bus, is never the one the caller made sure of).
constexpr const char* kUnclaimed =
    "DiskPart has encountered an error: The requested resource is in use.\r\n"
    "See the System Event Log for more information.";

std::string volumeKey(int device, uint64_t offset) { return deviceName(device) + "@" + std::to_string(offset); }

// A partition of the plan as the bench's table writer takes it.
NewPartition tableEntry(const DiskPartPartition& p)
{
    // Kept partitions keep their own table types and name, and reserved ones get the fixed GPT
    // reserved type and name. Data partitions get both an MBR and a GPT type, so the entry fits
    // either table style.
    NewPartition n;
    n.offset = p.offset;
    n.length = p.length;
    switch (p.kind) {
    case DiskPartPartition::Kind::Kept:
        n.mbrType = p.table.mbrType;
        n.gptType = p.table.gptType;
        n.name = p.table.gptName;
        break;
    case DiskPartPartition::Kind::Reserved:
        n.gptType = kGptMicrosoftReserved;
        n.name = "Microsoft reserved partition";
        break;
    case DiskPartPartition::Kind::Data:
        n.mbrType = 0x07;
        n.gptType = kGptBasicData;
        break;
    }
    return n;
}

class BenchDiskPartDisks final : public DiskPartDisks {
public:
    explicit BenchDiskPartDisks(BenchDevices& devices) : devices_(devices) {}

    std::vector<DiskPartListedDisk> listDisks() override
    {
        std::vector<DiskPartListedDisk> list;
        for (const DeviceView& v : devices_.views()) {
            // Devices without a drive number are left out of the list.
            if (v.physicalDrive < 0)
                continue;
            auto layout = devices_.disks().layout(v.device);
            list.push_back({static_cast<uint64_t>(v.physicalDrive), devices_.disks().size(v.device),
                            layout && layout->style == PartitionStyle::Gpt});
        }
        return list;
    }

    bool selectDisk(uint64_t n, DiskPartDisk& disk, std::string& refusal) override
    {
        // Numbers beyond the int range become -1 and are refused as not valid; for example,
        // 4294967296 is refused.
        const int number = n <= 0x7FFFFFFF ? static_cast<int>(n) : -1;
        auto target = number >= 0 ? devices_.openDisk(number) : std::nullopt;
        if (!target)
            return refusal = "The disk you specified is not valid.", false;
        // A disk that exists but carries no live claim of this process is refused with the in-use
        // message.
        if (!devices_.claimedLive(number))
            return refusal = kUnclaimed, false;
        device_ = target->device;
        number_ = number;
        disk.size = devices_.disks().size(device_);
        disk.sectorSize = devices_.disks().sectorSize(device_);
        if (auto layout = devices_.disks().layout(device_)) {
            disk.style = layout->style;
            // Table entries with number 0 or length 0 are skipped, so only real partitions reach
            // the plan.
            for (const PartitionInfo& p : layout->partitions)
                if (p.partitionNumber != 0 && p.length != 0) {
                    DiskPartPartition kept;
                    kept.offset = p.startingOffset;
                    kept.length = p.length;
                    // Only GPT partitions of the reserved type become Reserved; all others, MBR
                    // ones included, are Kept.
                    kept.kind = p.style == PartitionStyle::Gpt && p.gptType == kGptMicrosoftReserved
                                    ? DiskPartPartition::Kind::Reserved
                                    : DiskPartPartition::Kind::Kept;
                    kept.table = p;
                    disk.partitions.push_back(kept);
                }
        }
        return true;
    }

    std::string refuseChange() override
    {
        if (device_ == kSystemDisk)
            return "Virtual Disk Service error:\r\nClean is not allowed on the disk containing the current boot, "
                   "system, pagefile, crashdump or hibernation volume.";
        // Another program took the disk up after this process claimed it
        // (a desktop mounted its volume): the system keeps its partitions.
        if (const std::string why = devices_.diskInUse(number_); !why.empty())
            return "Virtual Disk Service error:\r\nThe disk is in use: " + why + ".";
        return {};
    }

    std::optional<DiskPartLetterHolder> letterHolder(char letter) override
    {
        auto owner = devices_.disks().volumeByLetter(letter);
        if (!owner)
            return std::nullopt;
        DiskPartLetterHolder holder;
        holder.selectedDisk = owner->device == device_;
        holder.offset = owner->partition.startingOffset;
        return holder;
    }

    std::string carryOut(const DiskPartPlan& plan) override
    {
        // The claim must still hold the disk the script was checked on.
        const auto target = devices_.openDisk(number_);
        // Since selectDisk ran, the number may have come to name another device, or the claim may
        // have lapsed.
        if (!target || target->device != device_ || !devices_.claimedLive(number_))
            return kUnclaimed;
        // An unchanged plan writes nothing but still rereads the table and assigns letters.
        if (plan.changed)
            if (std::string error = write(plan); !error.empty())
                return "Virtual Disk Service error:\r\nThe I/O operation failed. " + error;
        devices_.disks().reread(device_);
        for (const auto& [index, letter] : plan.letters)
            if (!devices_.disks().assignLetter(volumeKey(device_, plan.disk.partitions[index].offset), letter))
                return "Virtual Disk Service error:\r\nThe volume cannot take a letter.";
        return {};
    }

private:
    // The disk's bytes as the plan leaves them; the error, if any.
    std::string write(const DiskPartPlan& plan)
    {
        const DiskImage* image = devices_.disks().image(device_);
        if (!image)
            return "The disk is gone.";
        std::string error;
        static const std::vector<uint8_t> zeros(kMiB, 0);
        // edge is 1 MiB, or the whole disk if that is smaller; for example, a 512 KiB disk gets
        // both writes over its full 524,288 bytes.
        const uint64_t size = image->size(), edge = std::min<uint64_t>(kMiB, size);
        bool ok = true;
        if (plan.cleaned)
            ok = image->write(0, zeros.data(), edge) && image->write(size - edge, zeros.data(), edge);
        std::vector<NewPartition> entries;
        for (const DiskPartPartition& p : plan.disk.partitions)
            entries.push_back(tableEntry(p));
        // The counter is shared by every instance and only counts up, so each write in the process
        // passes a different seed, even for the same image. For MBR, only the Data1 field of the
        // GUID made from the seed is passed.
        const std::string seed = image->path() + "/" + std::to_string(++generation());
        if (ok && plan.disk.style == PartitionStyle::Mbr)
            ok = writeMbr(*image, guidFromText(seed).Data1, entries, error, plan.disk.sectorSize);
        else if (ok && plan.disk.style == PartitionStyle::Gpt)
            ok = writeGpt(*image, seed, entries, error, plan.disk.sectorSize);
        // A new partition starts blank, so no earlier file system shows through.
        for (size_t i : plan.created) {
            const DiskPartPartition& p = plan.disk.partitions[i];
            ok = ok && image->write(p.offset, zeros.data(), std::min<uint64_t>(kMiB, p.length));
        }
        // A failure without a message from the table writers gets a general one.
        return ok ? std::string() : error.empty() ? std::string("The disk could not be written.") : error;
    }

    static uint64_t& generation()
    {
        static uint64_t counter = 0;
        return counter;
    }

    BenchDevices& devices_;
    // -1 until selectDisk succeeds; carryOut and refuseChange read these values.
    int device_ = -1;
    int number_ = -1;
};

}  // namespace

ConsoleResult runBenchDiskPart(BenchDevices& devices, const std::vector<std::string>& args)
{
    BenchDiskPartDisks disks(devices);
    return runDiskPart(disks, args, "KRVBENCH");
}

}  // namespace krv::bench
