#include "platform/host/HostSafeRemoval.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"

namespace krv {

namespace {

constexpr uint8_t kBridgeReset = 0xE8;
constexpr uint8_t kDisconnectCode = 0x51;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kLoadEject = 0x02;  // LoEj set, Start clear: stop and eject
constexpr uint32_t kEjectSeconds = 30;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// Only an attribute the kernel shows is written: the open never creates.
// (O_TRUNC as the shell's echo does it: sysfs ignores it.)
bool writeAttribute(const std::string& path, const char* value)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t length = std::strlen(value);
    const bool ok = ::write(fd, value, length) == ssize_t(length);
    ::close(fd);
    return ok;
}

}  // namespace

bool HostSafeRemoval::leavesTheBus(const ScsiCommand& command)
{
    return command.cdbLength >= 2 && command.cdb[0] == kBridgeReset && command.cdb[1] == kDisconnectCode;
}

void HostSafeRemoval::note(const std::string& text) const
{
    if (note_)
        note_("host: " + text + "\n");
}

bool HostSafeRemoval::carry(int number, ScsiCommand& command, const Send& send)
{
    std::optional<HostDisk> found;
    for (const HostDisk& d : table_->catalog().disks())
        if (d.number == number)
            found = d;
    if (!found)
        return fail(winerr::kDeviceNotConnected);
    const HostDisk& disk = *found;
    const std::string name = "PhysicalDrive" + std::to_string(number);
    // Not a bridge drive: none of this backend's business to remove.
    if (!guard_->changeable(disk))
        return send(command);
    const HostDiskIdentity identity = HostWriteGuard::identityOf(disk);
    if (const std::string why = guard_->inUse(disk); !why.empty()) {
        note(name + " stays: " + why);
        return fail(winerr::kBusy);
    }
    if (!mounts_->unmountDisk(number)) {
        note(name + " stays: a volume of it is in use");
        return fail(winerr::kBusy);
    }
    if (!flush(disk)) {
        note(name + " stays: its data could not be written out (" + std::strerror(errno) + ")");
        return fail(winerr::kBusy);
    }
    if (!guard_->recheck(disk, identity))
        return false;
    if (!eject(send))
        note(name + ": the bridge did not eject the medium; its own disconnect follows");
    if (!send(command))
        return false;
    leaveTheBus(disk, identity);
    return true;
}

bool HostSafeRemoval::flush(const HostDisk& disk) const
{
    int fd = ::open(disk.node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    // A regular file (a test's image) has no buffers of its own to drop.
    if (ok && ::ioctl(fd, BLKFLSBUF, 0) != 0 && errno != ENOTTY && errno != EINVAL)
        ok = false;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool HostSafeRemoval::eject(const Send& send) const
{
    ScsiCommand stop;
    stop.cdb[0] = kStartStopUnit;
    stop.cdb[4] = kLoadEject;
    stop.cdbLength = 6;
    stop.direction = DataDirection::None;
    stop.timeoutSeconds = kEjectSeconds;
    return send(stop) && stop.scsiStatus == 0;
}

void HostSafeRemoval::leaveTheBus(const HostDisk& disk, const HostDiskIdentity& identity) const
{
    // The bridge may have left already, and its place may hold another
    // device by now: only the device the removal began with is taken off.
    if (HostWriteGuard::identityOf(disk) != identity)
        return;
    if (writeAttribute(disk.usbSysPath + "/remove", "1") || writeAttribute(disk.usbSysPath + "/authorized", "0"))
        return;
    note("PhysicalDrive" + std::to_string(disk.number) + ": the kernel did not take " + disk.usbSysPath +
         " off the bus; the bridge leaves by itself");
}

}  // namespace krv
