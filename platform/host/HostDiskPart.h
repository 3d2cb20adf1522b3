#pragma once
// diskpart on a Linux host: "diskpart /s SCRIPT" carries out on the host's
// disks what a script the platform layer read and checked (DiskPartScript)
// asks. The host answers the check's questions: a disk that is not there
// is refused at `select disk`; the system disk, a disk in use, one the
// write guard refuses and one this process holds no live claim on are
// refused before each clean, convert and create. Then, with the claim,
// the disk's identity and the guard asked again right before each change:
//   clean                         the first and last MiB are zeroed
//   convert mbr | gpt             a new table (libfdisk), the partitions
//                                 as the plan has them (on GPT the 16 MiB
//                                 reserved partition first)
//   create partition primary      MBR type 07 or GPT basic data; its
//                                 first MiB is zeroed
//   assign letter=X               the volume gets the letter once the
//                                 table has been read again
// The backend's mounts of the disk are let go before the first change (one
// in use fails the run); the kernel's partition devices and the backend's
// volumes then follow the new table.
#include <string>
#include <vector>

#include "platform/ConsolePrograms.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

ConsoleResult runHostDiskPart(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                              const std::vector<std::string>& args);

}  // namespace krv
