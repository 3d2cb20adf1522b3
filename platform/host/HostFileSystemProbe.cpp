#include "platform/host/HostFileSystemProbe.h"

#include <blkid/blkid.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/LastError.h"

namespace krv {

namespace {

std::string valueOf(blkid_probe probe, const char* name)
{
    const char* data = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data)
        return {};
    return std::string(data, strnlen(data, length));
}

// FAT and exFAT serials read "1234-ABCD"; NTFS's 64-bit serial
// "0123456789ABCDEF", of which the window system shows the low 32 bits.
uint32_t serialOf(const std::string& uuid)
{
    std::string hex;
    for (char c : uuid)
        if (c != '-')
            hex += c;
    if (hex.empty() || hex.size() > 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return 0;
    return static_cast<uint32_t>(std::stoull(hex, nullptr, 16));
}

}  // namespace

bool probeHostFileSystem(const HostDiskNode& disk, uint64_t offset, uint64_t length, VolumeInformation& info)
{
    // The volume is written through its partition device (the format and
    // label programs, the mounts), whose page cache is not the disk's: what
    // the disk read of it before may be out of date. Only its range is let
    // go; the table and the other volumes stay cached.
    disk.dropCached(offset, length);
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                                            &blkid_free_probe);
    if (!probe ||
        blkid_probe_set_device(probe.get(), disk.bufferedFd(), static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(length)) != 0) {
        setLastError(winerr::kIoDevice);
        return false;
    }
    blkid_probe_set_sectorsize(probe.get(), disk.sectorSize());
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    // Only the file systems the window system recognises are looked for: a
    // volume of any other answers 1005 either way, as one with none does, and
    // trying every type reads about 1 MiB of the volume (a ZFS member's four
    // 256 KiB labels, two of them at its end) where these three read a few
    // KiB from its start.
    char vfat[] = "vfat", exfat[] = "exfat", ntfs[] = "ntfs";
    char* recognised[] = {vfat, exfat, ntfs, nullptr};
    blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, recognised);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                       BLKID_SUBLKS_VERSION);
    int rc = blkid_do_safeprobe(probe.get());
    if (rc < 0) {
        setLastError(winerr::kIoDevice);
        return false;
    }
    std::string type = rc == 0 ? valueOf(probe.get(), "TYPE") : std::string{};
    VolumeInformation found;
    if (type == "vfat")
        found.fileSystem = valueOf(probe.get(), "VERSION") == "FAT32" ? "FAT32" : "FAT";
    else if (type == "exfat")
        found.fileSystem = "exFAT";
    else if (type == "ntfs")
        found.fileSystem = "NTFS";
    else {
        setLastError(winerr::kUnrecognizedVolume);
        return false;
    }
    found.label = valueOf(probe.get(), "LABEL");
    found.label.erase(found.label.find_last_not_of(' ') + 1);
    found.serialNumber = serialOf(valueOf(probe.get(), "UUID"));
    info = found;
    return true;
}

}  // namespace krv
