#pragma once
// The host backend's shared view of the machine: where it reads from, the
// process-long drive numbering, and snapshots with the numbers filled in.
// Every host service holds one (shared) HostMachine.
//
// A scan asks the machine hundreds of questions (every hub port, every
// descriptor, every drive it opens); reading sysfs for each costs more than
// the scan's own device traffic. So once the kernel's device notices are
// heard (followChanges), one snapshot serves every look-up until a notice,
// a reset sent to a bridge or a change of the mount table drops it; a
// look-up that misses in it reads the machine again once (freshInventory).
// What guards a change never comes from a snapshot: stillSame, the write
// guard and the in-use test read the machine afresh right before each one.
//
// Typical use by a service that reaches a drive:
//   HostInventory inv = machine.inventory();
//   const DiskEntry* disk = inv.physicalDrive(n);       // null: look afresh once
//   DiskIdentity id = machine.identityOf(inv, *disk);   // keep with the handle
//   ... before each call that changes the disk: machine.stillSame(id)
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Guid.h"
#include "platform/host/HostInquiryChip.h"
#include "platform/host/HostInventory.h"
#include "platform/host/HostNumbering.h"
#include "platform/host/HostRoots.h"
#include "platform/host/HostSerialNames.h"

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
    // `bridgeChips`: the chips of the bridges the system drives, as it
    // handed them in (none: no disk is a bridge); `inquiry`: how the chip
    // INQUIRY reaches the kernel.
    explicit HostMachine(HostRoots roots, BridgeChips bridgeChips = {}, SgIoCall inquiry = kernelSgIo());
    ~HostMachine();

    const HostRoots& roots() const { return roots_; }
    const BridgeChips& bridgeChips() const { return bridgeChips_; }

    // The machine with PhysicalDriveN / CdRomN filled in: the kept snapshot
    // while changes are followed and none came since, else read now.
    HostInventory inventory();
    // Read now, and kept in place of the snapshot: for a look-up that
    // missed in the snapshot.
    HostInventory freshInventory();
    // `find(inv)` on the snapshot, and when it finds nothing there once more
    // on the machine read now (a device may have come, or left and come
    // back, since the snapshot was read). Without kept snapshots the first
    // look was at the machine as it is already.
    template <typename Find>
    bool lookUp(HostInventory& inv, Find find)
    {
        inv = inventory();
        if (find(static_cast<const HostInventory&>(inv)))
            return true;
        if (!followsChanges())
            return false;
        inv = freshInventory();
        return find(static_cast<const HostInventory&>(inv));
    }
    // From now on a snapshot is kept until changed() drops it. Only for a
    // caller that hears every change of the devices (the kernel's uevents):
    // a change nobody reports would stay unseen. A change of this process's
    // mount table or of the swap areas drops it too (the kernel flags both
    // files on poll). `noticeSocket`: where the notices come in; one that
    // waits there unread counts as a change already (the kernel queues it
    // before the call that made the change returns, the listener reads it a
    // moment later). `follow` false: changes are no longer heard, every
    // look-up reads the machine again.
    void followChanges(bool follow = true, int noticeSocket = -1);
    bool followsChanges() const { return following_.load(); }
    // The devices changed (a uevent, a reset or removal sent to a bridge):
    // the next look-up reads the machine again.
    void changed();

    static DiskIdentity identityOf(const HostInventory& inventory, const DiskEntry& disk);
    // True while the disk the identity was taken from is still the one at
    // its place (same folder, numbers, sequence, USB address); reads only
    // that disk's few attributes.
    bool stillSame(const DiskIdentity& identity) const;
    // The same for a question that changes nothing (a handle's device
    // number or descriptor, asked many times in a scan): answered from the
    // snapshot while changes are followed (the kernel's notices keep it
    // current), else as stillSame. Never the check before a change.
    bool stillListed(const DiskIdentity& identity);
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
    HostInventory readNow();
    std::shared_ptr<const HostInventory> current();
    void dropOnChange();

    HostRoots roots_;
    BridgeChips bridgeChips_;
    SgIoCall inquiry_;
    HostNumbering numbering_;
    HostSerialNames serialNames_;
    std::atomic<bool> following_{false};
    // Bumped by every change; a snapshot counts only for the generation it
    // began reading in, so a change during a read is never lost.
    std::atomic<uint64_t> generation_{0};
    std::mutex readMutex_;   // one reader at a time: the others take its snapshot
    std::mutex snapshotMutex_;
    std::shared_ptr<const HostInventory> snapshot_;
    uint64_t snapshotGeneration_ = 0;
    int mountsFd_ = -1;   // <proc>/self/mountinfo, polled for a change of the mount table
    int swapsFd_ = -1;    // <proc>/swaps, the same for the swap areas
    int noticeFd_ = -1;   // the listener's socket (not ours): unread notices
    struct KnownChip {
        DiskIdentity identity;
        std::string chip;
    };
    std::mutex chipsMutex_;
    std::map<std::string, KnownChip> chips_;   // by block folder: one entry per place
};

}  // namespace krv::host
