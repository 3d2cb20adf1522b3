#pragma once
// What the block-device and volume services need to know of the machine's
// disks: which PhysicalDrive number each present disk has, where its node
// and sysfs folder are, whether it is the system disk, and the storage
// descriptor its handles answer with. The host inventory answers it; tests
// answer it from a fixture tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/StorageInfo.h"

namespace krv {

struct HostDisk {
    int number = -1;            // the N of PhysicalDriveN
    std::string node;           // "/dev/sdb" (a regular image file in tests)
    std::string sysBlock;       // "/sys/block/sdb"; its diskseq, removable and queue/ files
    bool system = false;        // holds /, /boot, /usr, /var, /home or swap: never written
    bool bridge = false;        // an identified bridge drive: its volumes get letters
    std::string usbSysPath;     // the USB device it sits behind (busnum, devnum, serial); empty: not on USB
    std::string chip;           // INQUIRY bytes 37, 36 as "%02X%02X" ("8574"); empty when not read
    // The disk's diskseq as the catalog read it with the rest ("" where the
    // kernel shows none); unset: the catalog did not read it, sysBlock has it.
    std::optional<std::string> diskseq;
};

// The partition holding "/" (the volume that is C:), as the disk it lies on
// and its byte range there.
struct HostRootVolume {
    int diskNumber = 0;
    uint64_t startingOffset = 0;
    uint64_t length = 0;
};

class HostDiskCatalog {
public:
    virtual ~HostDiskCatalog() = default;
    // The disks present now, by number.
    virtual std::vector<HostDisk> disks() = 0;
    // None when "/" is on no plain partition of a numbered disk.
    virtual std::optional<HostRootVolume> rootVolume() = 0;
    // The storage descriptor of the disk (vendor, product, revision, serial,
    // bus type): false with the last error set when it cannot be read.
    virtual bool descriptor(const HostDisk& disk, StorageDeviceDescriptor& descriptor) = 0;
};

}  // namespace krv
