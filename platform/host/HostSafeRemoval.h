#pragma once
// A bridge drive leaving the bus, on a Linux host. The system parks a drive
// (flush, standby) and then tells its bridge to disconnect itself; the
// window system's storage stack holds nothing back by then, but the kernel
// here still does: the page cache, this backend's own mounts of the drive's
// volumes, and the sd device the bridge is about to pull away. So the
// bridge's disconnect command, on its way to an identified bridge drive
// (the write guard's rule), is carried as a removal:
//   1. the backend's own mounts of the disk are let go (their data flushed
//      by the unmount) and the disk's node is synced and its buffers
//      dropped (fsync, BLKFLSBUF);
//   2. START STOP UNIT with LoEj and no Start ejects the medium (a failure
//      is noted; the disk is clean already and the bridge's command follows);
//   3. the bridge's own command goes out, and its answer is the answer;
//   4. the USB device is taken off the bus the way Linux lets a program do
//      it: 1 to its `remove` attribute, or 0 to `authorized` on a kernel
//      without it, unless the device has left (or another took its place)
//      already.
// Right before steps 2 and 4 the disk must still be the one the removal
// began with. A drive whose volume is in use, or that anything but this
// process uses (HostDiskUse: a mount outside the backend's mount root in any
// namespace, swap, a holder, another program's lock), vetoes the removal:
// nothing is sent, the answer is last error 170, and a note says why. A system disk or a disk that is no
// bridge drive gets the command passed on untouched, none of the above.
#include <functional>
#include <memory>
#include <string>

#include "platform/ScsiPassThrough.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostSafeRemoval {
public:
    using Send = std::function<bool(ScsiCommand&)>;
    using Note = std::function<void(const std::string&)>;

    HostSafeRemoval(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<const HostWriteGuard> guard,
                    std::shared_ptr<HostVolumeMounts> mounts, Note note = {})
        : table_(std::move(table)), guard_(std::move(guard)), mounts_(std::move(mounts)), note_(std::move(note))
    {
    }

    // True for the bridge's disconnect command.
    static bool leavesTheBus(const ScsiCommand& command);

    // Carries `command` to PhysicalDrive `number` as above, sending through
    // `send` (the open handle's pass-through). Its result is the bridge's
    // answer, or false with the last error: 170 for a veto, 1167 when the
    // disk has gone.
    bool carry(int number, ScsiCommand& command, const Send& send);

private:
    void note(const std::string& text) const;
    bool flush(const HostDisk& disk) const;
    bool eject(const Send& send) const;
    void leaveTheBus(const HostDisk& disk, const HostDiskIdentity& identity) const;

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<const HostWriteGuard> guard_;
    std::shared_ptr<HostVolumeMounts> mounts_;
    Note note_;
};

}  // namespace krv
