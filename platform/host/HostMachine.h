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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Guid.h"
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
    bool operator==(const DiskIdentity&) const = default;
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
    // The PhysicalDriveN (or CdRomN) the numbering gave the disk; none once
    // a snapshot has seen it gone.
    std::optional<int> numberOf(const DiskIdentity& identity, bool cdrom);
    // "{36fc9e60-c465-11cf-8056-444553540000}\0007" for the device node
    // with that instance id, the same for the life of the process.
    std::string driverKey(const Guid& setupClass, const std::string& instanceId);
    // The chip the disk's INQUIRY data names (readInquiryChip), read once
    // per device: kept while the disk keeps its identity (identityOf), so
    // that opening a drive again sends it no INQUIRY of the backend's own.
    // An unread chip (empty) is asked again next time.
    std::string chipOf(const HostInventory& inventory, const DiskEntry& disk);

private:
    HostRoots roots_;
    HostNumbering numbering_;
    struct KnownChip {
        DiskIdentity identity;
        std::string chip;
    };
    std::mutex chipsMutex_;
    std::map<std::string, KnownChip> chips_;   // by block folder: one entry per place
};

}  // namespace krv::host
