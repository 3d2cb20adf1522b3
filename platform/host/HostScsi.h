#pragma once
// SCSI pass-through on a Linux host: SG_IO on the drive's sg node (the
// block node when it has none). A bridge drive (a unit behind a USB device
// that the machine does not run from, whose INQUIRY data names one of the
// bridge chips the system handed in: HostMachine::bridgeChips) is opened
// read-write, which lets any command through; every other drive read-only,
// where the kernel lets only commands that change nothing through. A handle remembers the disk it was opened on
// and fails with 1167 once that disk has gone or its place holds another
// one, so a command never reaches a drive it was not meant for. The
// bridge's disconnect command to a PhysicalDrive goes through the safe
// removal (HostSafeRemoval) when the platform gives one.
//
// A command that can change a drive (one with a data-out phase, vendor
// writes included, one that writes with its CDB alone, the bridge's CPU
// reset and disconnect) is sent only to a bridge drive, and only while the
// drive, or for a CD-ROM unit every disk behind the same bridge, is no disk
// the machine runs from and nothing but this process uses it (HostDiskUse,
// which also refuses every disk while the machine's own disks cannot be
// told apart), asked right before each such command; otherwise nothing is
// sent and the answer is last error 5. A read (data in, TEST UNIT READY)
// always goes. Being root lets every command through a read-only node too,
// so this is the backend's own rule, not the kernel's. Each command goes to
// the kernel as its record says (HostSgIo), its time-out included.
#include <functional>
#include <memory>

#include "platform/ScsiPassThrough.h"
#include "platform/host/HostDiskUse.h"
#include "platform/host/HostMachine.h"
#include "platform/host/HostSafeRemoval.h"
#include "platform/host/HostSgIo.h"

namespace krv::host {

// True for a command that can change the device or its bridge (above).
bool scsiCommandChanges(const ScsiCommand& command);

class HostScsi : public ScsiPassThrough {
public:
    // `use`: the in-use test (by default over the machine's roots and the
    // backend's own mount root).
    explicit HostScsi(std::shared_ptr<HostMachine> machine, SgIoCall call = kernelSgIo(),
                      std::shared_ptr<HostSafeRemoval> removal = nullptr,
                      std::shared_ptr<const HostDiskUse> use = nullptr);
    std::unique_ptr<ScsiDevice> open(DriveKind kind, int number) override;

private:
    std::unique_ptr<ScsiDevice> open(const HostInventory& inventory, DriveKind kind, int number);

    std::shared_ptr<HostMachine> machine_;
    SgIoCall call_;
    std::shared_ptr<HostSafeRemoval> removal_;
    std::shared_ptr<const HostDiskUse> use_;
};

}  // namespace krv::host
