#pragma once
// SCSI pass-through on a Linux host: SG_IO on the drive's sg node (the
// block node when it has none). A bridge drive (a unit behind a USB device
// that the machine does not run from, whose INQUIRY data names a bridge
// chip: host::bridgeChip) is opened read-write, which lets any command
// through; every other drive read-only, where the kernel lets only commands
// that change nothing through. A handle remembers the disk it was opened on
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
// so this is the backend's own rule, not the kernel's.
#include <scsi/sg.h>

#include <functional>
#include <memory>

#include "platform/ScsiPassThrough.h"
#include "platform/host/HostDiskUse.h"
#include "platform/host/HostMachine.h"
#include "platform/host/HostSafeRemoval.h"

namespace krv::host {

// The one call into the kernel: 0, or the errno of a failed ioctl. Tests
// put a fake in its place.
using SgIoCall = std::function<int(int fd, sg_io_hdr_t& header)>;
SgIoCall kernelSgIo();

// The request for one command.
void buildSgIo(ScsiCommand& command, sg_io_hdr_t& header);

// The time-out the kernel is handed for a command: the caller's, except for
// the bridge's EEPROM image writes (configuration and firmware), which get
// at most kImageWriteAnswerSeconds. The caller's time-out is how long it
// waits for an answer; the kernel's is also how long it goes on sending a
// command again by itself: usb-storage has it resend every command its
// device answers with HARDWARE ERROR until that time-out has passed, so a
// bridge that kept refusing its image held its port a minute per write,
// about 21 minutes over the ten tries of two writes of a firmware update.
// A bridge answers an image write as soon as the data is in (it programs
// its EEPROM afterwards, during the pauses its host makes), and it is given
// 3 s to send the same image back: a bridge that answers needs no more than
// the bound to take one in. Past it, a bridge that kept refusing fails the
// write with its last sense, one that never answered as timed out (121).
constexpr uint32_t kImageWriteAnswerSeconds = 4;
uint32_t kernelTimeoutSeconds(const ScsiCommand& command);

// Judges the answer: true with the SCSI status, sense and bytes moved filled
// in, or false with the last error (the ioctl's errno through the errno
// table; the target gone 1167; a time-out 121; another transport fault 1117).
bool finishSgIo(int error, const sg_io_hdr_t& header, ScsiCommand& command);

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
