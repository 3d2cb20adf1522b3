#include "platform/host/HostPartitionTable.h"

#include <blkid/blkid.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"

namespace krv {

namespace {

// {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}
constexpr Guid kBasicData{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr uint64_t kBlkidSector = 512;  // libblkid counts starts and sizes in 512-byte units

bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// Sector 0 is a partition table only when it has the boot signature, every
// entry's boot flag is 00 or 80, and it is not a file system's boot sector.
bool isMbr(const std::vector<uint8_t>& s)
{
    if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA)
        return false;
    for (int i = 0; i < 4; ++i) {
        uint8_t flag = s[446 + 16 * i];
        if (flag != 0x00 && flag != 0x80)
            return false;
    }
    auto at = [&s](size_t offset, const char* text) { return std::memcmp(&s[offset], text, std::strlen(text)) == 0; };
    return !(at(3, "EXFAT   ") || at(3, "NTFS    ") || at(82, "FAT32   ") || at(54, "FAT12   ") ||
             at(54, "FAT16   ") || at(54, "FAT     "));
}

Guid guidOf(const char* text)
{
    if (!text)
        return {};
    return parseGuid("{" + std::string(text) + "}").value_or(Guid{});
}

PartitionInfo entryOf(blkid_partition p, PartitionStyle style, uint32_t sectorSize)
{
    PartitionInfo info;
    info.style = style;
    info.startingOffset = static_cast<uint64_t>(blkid_partition_get_start(p)) * kBlkidSector;
    info.length = static_cast<uint64_t>(blkid_partition_get_size(p)) * kBlkidSector;
    if (style == PartitionStyle::Gpt) {
        info.gptType = guidOf(blkid_partition_get_type_string(p));
        info.gptId = guidOf(blkid_partition_get_uuid(p));
        info.gptAttributes = blkid_partition_get_flags(p);
        if (const char* name = blkid_partition_get_name(p))
            info.gptName = name;
        info.recognizedPartition = info.gptType == kBasicData;
    } else {
        info.mbrType = static_cast<uint8_t>(blkid_partition_get_type(p));
        info.bootIndicator = (blkid_partition_get_flags(p) & 0x80) != 0;
        info.hiddenSectors = static_cast<uint32_t>(info.startingOffset / sectorSize);
        info.recognizedPartition = info.mbrType != 0 && !isExtended(info.mbrType) && info.mbrType != 0xEE;
    }
    return info;
}

// MBR: the four primary slots (blkid numbers them 1..4 by slot), then one
// group of four per logical partition: the partition and, while another
// follows, the link to the next extended boot record.
void mbrLayout(blkid_partlist list, uint32_t sectorSize, DriveLayout& layout)
{
    std::vector<PartitionInfo> primaries(4), logicals;
    for (auto& p : primaries)
        p.style = PartitionStyle::Mbr;
    int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition p = blkid_partlist_get_partition(list, i);
        int number = blkid_partition_get_partno(p);
        PartitionInfo info = entryOf(p, PartitionStyle::Mbr, sectorSize);
        if (number >= 1 && number <= 4)
            primaries[number - 1] = info;
        else if (blkid_partition_is_logical(p))
            logicals.push_back(info);
    }
    uint32_t next = 0;
    for (auto& p : primaries) {
        if (p.recognizedPartition && p.length)
            p.partitionNumber = ++next;
        layout.partitions.push_back(p);
    }
    for (size_t i = 0; i < logicals.size(); ++i) {
        PartitionInfo p = logicals[i];
        if (p.recognizedPartition && p.length)
            p.partitionNumber = ++next;
        layout.partitions.push_back(p);
        PartitionInfo link;
        link.style = PartitionStyle::Mbr;
        if (i + 1 < logicals.size())
            link.mbrType = 0x05;
        layout.partitions.push_back(link);
        PartitionInfo unused;
        unused.style = PartitionStyle::Mbr;
        layout.partitions.push_back(unused);
        layout.partitions.push_back(unused);
    }
}

}  // namespace

bool readHostDriveLayout(const HostDiskNode& disk, DriveLayout& layout)
{
    layout = DriveLayout{};
    std::vector<uint8_t> sector0(disk.sectorSize());
    if (disk.size() < sector0.size())
        return true;
    if (!disk.read(0, sector0.data(), sector0.size()))
        return false;
    if (!isMbr(sector0))
        return true;

    // The table is read through the disk's page cache as it stands: the
    // table's sectors are written through the disk's own node only (libfdisk
    // through its buffered descriptor, the same cache; the clears and type
    // changes by direct writes, which the kernel drops from the cache as it
    // writes), and a disk that came back from a reset or a media change is a
    // new device or had its cache let go by the kernel.
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                                            &blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), disk.bufferedFd(), 0, static_cast<blkid_loff_t>(disk.size())) != 0)
        return setLastError(winerr::kIoDevice), false;
    blkid_probe_set_sectorsize(probe.get(), disk.sectorSize());
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    blkid_parttable table = list ? blkid_partlist_get_table(list) : nullptr;
    const char* type = table ? blkid_parttable_get_type(table) : nullptr;
    if (type && std::strcmp(type, "gpt") == 0) {
        layout.style = PartitionStyle::Gpt;
        layout.gptDiskId = guidOf(blkid_parttable_get_id(table));
        int count = blkid_partlist_numof_partitions(list);
        uint32_t next = 0;
        for (int i = 0; i < count; ++i) {
            PartitionInfo p = entryOf(blkid_partlist_get_partition(list, i), PartitionStyle::Gpt, disk.sectorSize());
            p.partitionNumber = ++next;
            layout.partitions.push_back(p);
        }
        return true;
    }
    // A table libblkid does not take for DOS (a damaged GPT behind its
    // protective entry, say) still shows its raw primary entries.
    layout.style = PartitionStyle::Mbr;
    layout.mbrSignature = le32(&sector0[440]);
    if (type && std::strcmp(type, "dos") == 0) {
        mbrLayout(list, disk.sectorSize(), layout);
        return true;
    }
    uint32_t next = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = &sector0[446 + 16 * i];
        PartitionInfo p;
        p.style = PartitionStyle::Mbr;
        p.bootIndicator = e[0] == 0x80;
        p.mbrType = e[4];
        if (p.mbrType != 0 && le32(e + 12) != 0) {
            p.startingOffset = uint64_t{le32(e + 8)} * disk.sectorSize();
            p.length = uint64_t{le32(e + 12)} * disk.sectorSize();
            p.hiddenSectors = le32(e + 8);
        }
        p.recognizedPartition = p.mbrType != 0 && !isExtended(p.mbrType) && p.mbrType != 0xEE;
        if (p.recognizedPartition && p.length)
            p.partitionNumber = ++next;
        layout.partitions.push_back(p);
    }
    return true;
}

bool hostCarriesVolume(const PartitionInfo& p)
{
    if (p.length == 0)
        return false;
    if (p.style == PartitionStyle::Gpt)
        return p.gptType == kBasicData;
    return p.style == PartitionStyle::Mbr && p.recognizedPartition;
}

Guid hostVolumeGuid(const DriveLayout& layout, const PartitionInfo& partition, uint32_t salt)
{
    if (partition.style == PartitionStyle::Gpt && !(partition.gptId == Guid{}) && salt == 0)
        return partition.gptId;
    std::string key = (partition.style == PartitionStyle::Gpt ? guidText(partition.gptId)
                                                              : std::to_string(layout.mbrSignature)) +
                      ":" + std::to_string(partition.startingOffset) + ":" + std::to_string(salt);
    // Two FNV-1a rounds give the 128 bits; version 5-style and variant bits set.
    uint64_t a = 0xcbf29ce484222325ULL, b = 0x9e3779b97f4a7c15ULL;
    for (unsigned char c : key) {
        a = (a ^ c) * 0x100000001b3ULL;
        b = (b ^ c) * 0x100000001b3ULL + 0x51ed27;
    }
    Guid g;
    g.Data1 = static_cast<uint32_t>(a >> 32);
    g.Data2 = static_cast<uint16_t>(a >> 16);
    g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(b >> (8 * (7 - i)));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

}  // namespace krv
