#pragma once
// The partition table of an open disk node in the window system's layout
// form, read with libblkid's partition probe: GPT behind its protective MBR,
// or an MBR (primaries in groups of four, then four entries per logical
// partition), or Raw. An MBR counts only when sector 0 really is one: a boot
// signature 55 AA, valid boot flags, and no file-system boot sector there
// (an exFAT or FAT volume written over the whole disk carries 55 AA too).
#include "platform/BlockDevices.h"
#include "platform/host/HostDiskNode.h"

namespace krv {

// False with the last error set when the disk cannot be read.
bool readHostDriveLayout(const HostDiskNode& disk, DriveLayout& layout);

// True when a layout entry carries a volume: an MBR entry of a type other
// than 0, the extended containers and GPT-protective EE; a GPT basic-data
// partition.
bool hostCarriesVolume(const PartitionInfo& partition);

// A volume name's id for a partition: the GPT partition's own id, or one
// made from the MBR signature and the partition's offset; `salt` gives
// another id for the same partition when the first is taken.
Guid hostVolumeGuid(const DriveLayout& layout, const PartitionInfo& partition, uint32_t salt = 0);

}  // namespace krv
