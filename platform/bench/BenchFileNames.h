#pragma once
// The names a volume's file system takes for a new file or folder, as the
// Linux kernel's drivers decide them when a drive of the line is mounted
// (vfat for FAT12, FAT16 and FAT32, and exfat; NTFS, mounted by ntfs3 or
// ntfs-3g without windows_names, takes every name the host folder takes).
// The bench's volumes keep their files in folders of the host, whose own
// file system takes nearly any name; without these rules a preload that no
// drive could hold would pass on the bench.
#include <string_view>

#include "platform/bench/disk/FileSystems.h"

namespace krv::bench {

// 0 when a volume of `kind` takes `name` (one name of a path, UTF-8) for a
// new file or folder; else the errno its driver gives. On FAT and exFAT:
// EINVAL for a control character or one of " * / : < > ? \ | and for a
// space at the end (FAT only); for bytes that are not UTF-8 EINVAL on FAT,
// EILSEQ on exFAT; ENAMETOOLONG past 255 UTF-16 units; ENOENT for a name of
// dots alone. Dots at the end are dropped before the name is judged, as
// those drivers drop them.
int newNameError(FileSystemKind kind, std::string_view name);

// The same for every name of `path`, relative to the volume's root and
// separated by '/': a folder the driver would not have made holds nothing.
int newPathError(FileSystemKind kind, std::string_view path);

}  // namespace krv::bench
