#pragma once
// The file system a volume's own bytes carry, read with libblkid's
// superblock probe over the volume's range of the disk: its window-system
// name ("FAT32", "FAT", "exFAT", "NTFS"), label and serial number.
#include <cstdint>

#include "platform/Volumes.h"
#include "platform/host/HostDiskNode.h"

namespace krv {

// False with last error 1005 when the range carries no file system the
// window system recognises, another error when it cannot be read.
bool probeHostFileSystem(const HostDiskNode& disk, uint64_t offset, uint64_t length, VolumeInformation& info);

}  // namespace krv
