#pragma once
// diskpart on a Linux host: "diskpart /s SCRIPT" reads the script the
// system wrote and carries out its lines on the host's disks. The whole
// script is checked first (a line it does not know, a disk that is not
// there or that the write guard refuses, a letter in use, a partition that
// does not fit end the run with a non-zero exit code and nothing written);
// then, with the guard asked again right before each change:
//   clean                         the first and last MiB are zeroed
//   convert mbr | gpt             a new, empty table; on GPT a 16 MiB
//                                 reserved partition comes first, so the
//                                 first partition of the system's own is 2
//   create partition primary [offset=KB]
//                                 from 1 MiB (or the offset) to the end,
//                                 MBR type 07 or GPT basic data; its first
//                                 MiB is zeroed
//   select partition N, assign letter=X
//                                 the volume gets the letter once the table
//                                 has been read again
//   online disk, attributes disk clear readonly    accepted, nothing to do
// The backend's mounts of the disk are let go before the first change (one
// in use fails the run). The table is written with libfdisk; the kernel's partition devices and
// the backend's volumes then follow it. The output reads like diskpart's.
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
