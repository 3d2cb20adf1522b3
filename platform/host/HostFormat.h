#pragma once
// format.com and label.exe on a Linux host, carried out on the volume's
// partition device by the machine's own tools:
//   format X: /FS:NTFS|EXFAT /Q [/V:label] [/Y]  -> mkntfs -F -Q / mkfs.exfat
//   label X: label words                         -> ntfslabel, tune.exfat -L, fatlabel
// ("X:/Q" is read as "X: /Q"). The file system is made the way the window
// system's format picks by default: NTFS clusters of 4 KiB up to 16 TiB (8,
// 16 KiB above), exFAT clusters of 4 KiB up to 256 MiB, 32 KiB up to 32 GiB,
// 128 KiB above; the NTFS boot sector counts the sectors before the volume.
// Only the quick format is offered. A volume whose disk the write guard
// refuses, that another handle of this process holds, or whose partition
// device the kernel does not show is not touched; the backend's mounts of
// the disk are let go first (one in use: the volume cannot be locked); the
// guard is asked again right before the tool starts.
//
// Exit codes as format's: 0 done, 1 bad parameters, 4 failed, 5 declined;
// label's: 0 done, 1 failed.
#include <string>
#include <vector>

#include "platform/ConsolePrograms.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class StopSource;

ConsoleResult runHostFormat(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                            const std::vector<std::string>& args, const std::string& input, uint64_t timeoutMs,
                            const StopSource* stop);
ConsoleResult runHostLabel(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                           const std::vector<std::string>& args, uint64_t timeoutMs, const StopSource* stop);

}  // namespace krv
