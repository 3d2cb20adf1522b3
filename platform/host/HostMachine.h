#pragma once
// The host backend's shared view of the machine: where it reads from, the
// process-long drive numbering, and fresh snapshots with the numbers filled
// in. Every host service holds one (shared) HostMachine.
//
// Typical use by a service that reaches a drive:
//   HostInventory inv = machine.inventory();
//   const DiskEntry* disk = inv.physicalDrive(n);       // null: no such drive
//   DiskIdentity id = machine.identityOf(inv, *disk);   // keep with the handle
//   ... before each call that changes the disk: machine.stillSame(id)
#include <memory>
#include <optional>
#include <string>

#include "platform/host/HostInventory.h"
#include "platform/host/HostNumbering.h"
#include "platform/host/HostRoots.h"

namespace krv::host {

// What a handle remembers of the disk it was opened on, to find out that
// the disk has gone or that its node now belongs to another disk.
struct DiskIdentity {
    std::string name;        // "sdb"
    std::string sysPath;     // resolved block folder
    unsigned major = 0;
    unsigned minor = 0;
    std::optional<uint64_t> diskseq;
    std::string usbSysPath;  // the USB device it sits behind; empty none
    int busnum = 0;
    int devnum = 0;
};

class HostMachine {
public:
    explicit HostMachine(HostRoots roots);

    const HostRoots& roots() const { return roots_; }

    // A fresh snapshot with PhysicalDriveN / CdRomN filled in.
    HostInventory inventory();

    static DiskIdentity identityOf(const HostInventory& inventory, const DiskEntry& disk);
    // True while the disk the identity was taken from is still the one at
    // its place (same folder, numbers, sequence, USB address); reads only
    // that disk's few attributes.
    bool stillSame(const DiskIdentity& identity) const;

private:
    HostRoots roots_;
    HostNumbering numbering_;
};

}  // namespace krv::host
