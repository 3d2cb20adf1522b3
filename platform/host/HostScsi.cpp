#include "platform/host/HostScsi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/LastError.h"
#include "platform/host/HostInquiryChip.h"
#include "platform/host/HostStorageQueries.h"
#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

constexpr uint8_t kBridgeReset = 0xE8;   // the bridge's CPU reset (50) and disconnect (51)
constexpr uint8_t kTestUnitReady = 0x00;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// The device numbers a node must carry: the sg node's from its sysfs class
// entry, the block node's the disk's own.
std::optional<dev_t> expectedNode(const HostRoots& roots, const DiskEntry& disk, bool sg)
{
    unsigned major = disk.major, minor = disk.minor;
    if (sg && std::sscanf(sysfs::read(roots.sys + "/class/scsi_generic/" + sysfs::baseName(disk.sgNode) + "/dev")
                              .value_or("")
                              .c_str(),
                          "%u:%u", &major, &minor) != 2)
        return std::nullopt;
    return makedev(major, minor);
}

class HostScsiDevice : public ScsiDevice {
public:
    // `physicalDrive`: the drive's number, -1 for a CD-ROM unit; `bridge`:
    // the unit was found to be a bridge of ours when the handle was opened;
    // `disks`: the disks a changing command reaches (the drive's own, or
    // those behind a CD-ROM unit's bridge: a reset sent to the unit resets
    // them).
    HostScsiDevice(int fd, HostStorageQueries queries, const SgIoCall& call,
                   std::shared_ptr<HostSafeRemoval> removal, std::shared_ptr<const HostDiskUse> use,
                   std::shared_ptr<HostMachine> machine, int physicalDrive, bool bridge, std::vector<HostDisk> disks)
        : fd_(fd), queries_(std::move(queries)), call_(call), removal_(std::move(removal)), use_(std::move(use)),
          machine_(std::move(machine)), disks_(std::move(disks)), physicalDrive_(physicalDrive), bridge_(bridge)
    {
    }
    ~HostScsiDevice() override { ::close(fd_); }

    bool execute(ScsiCommand& command) override
    {
        if (scsiCommandChanges(command)) {
            command.transferred = 0;
            // Root passes the kernel's read-only filter: the rule is ours.
            if (!bridge_)
                return fail(winerr::kAccessDenied);
            if (!queries_.stillThere())
                return false;
            for (const HostDisk& disk : disks_)
                if (disk.system || !use_->reason(disk).empty())
                    return fail(winerr::kAccessDenied);
        }
        if (removal_ && physicalDrive_ >= 0 && HostSafeRemoval::leavesTheBus(command)) {
            command.transferred = 0;
            return removal_->carry(physicalDrive_, command, [this](ScsiCommand& c) { return send(c); });
        }
        return send(command);
    }
    bool deviceNumber(StorageDeviceNumber& number) override { return queries_.deviceNumber(number); }
    bool deviceDescriptor(StorageDeviceDescriptor& descriptor) override
    {
        return queries_.deviceDescriptor(descriptor);
    }

private:
    bool send(ScsiCommand& command)
    {
        command.transferred = 0;
        if (!queries_.stillThere())
            return false;
        sg_io_hdr_t header;
        buildSgIo(command, header);
        int error = call_(fd_, header);
        // The bridge's CPU reset or disconnect takes its drive off the bus
        // and back: the machine's snapshot no longer holds, even before the
        // kernel's notices of it come.
        if (command.cdbLength > 0 && command.cdb[0] == kBridgeReset)
            machine_->changed();
        return finishSgIo(error, header, command);
    }

    int fd_;
    HostStorageQueries queries_;
    SgIoCall call_;
    std::shared_ptr<HostSafeRemoval> removal_;
    std::shared_ptr<const HostDiskUse> use_;
    std::shared_ptr<HostMachine> machine_;
    std::vector<HostDisk> disks_;
    int physicalDrive_;  // -1 for a CD-ROM unit
    bool bridge_;
};

}  // namespace

bool scsiCommandChanges(const ScsiCommand& command)
{
    const uint8_t opcode = command.cdbLength > 0 ? command.cdb[0] : 0;
    if (opcode == kBridgeReset)
        return true;
    // Data coming back, or TEST UNIT READY: it only reads. Anything else
    // (data out, or a command that carries what it writes in its CDB, as
    // the bridge's register and PD writes do) may change the device.
    const bool readsBack = command.direction == DataDirection::In && command.data && command.dataLength > 0;
    return !readsBack && opcode != kTestUnitReady;
}

HostScsi::HostScsi(std::shared_ptr<HostMachine> machine, SgIoCall call, std::shared_ptr<HostSafeRemoval> removal,
                   std::shared_ptr<const HostDiskUse> use)
    : machine_(std::move(machine)), call_(std::move(call)), removal_(std::move(removal)), use_(std::move(use))
{
    if (!use_)
        use_ = std::make_shared<HostDiskUse>(machine_->roots());
}

std::unique_ptr<ScsiDevice> HostScsi::open(DriveKind kind, int number)
{
    // The snapshot may be older than the drive's arrival or a new disk under
    // the name: a drive it lacks, or one whose node no longer is the disk it
    // names, is looked for once more in the machine as it is now.
    std::unique_ptr<ScsiDevice> device = open(machine_->inventory(), kind, number);
    if (!device && machine_->followsChanges() &&
        (lastError() == winerr::kFileNotFound || lastError() == winerr::kDeviceNotConnected))
        device = open(machine_->freshInventory(), kind, number);
    return device;
}

std::unique_ptr<ScsiDevice> HostScsi::open(const HostInventory& inv, DriveKind kind, int number)
{
    const DiskEntry* disk = kind == DriveKind::CdRom ? inv.cdrom(number) : inv.physicalDrive(number);
    if (!disk) {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    // Only a unit whose INQUIRY names a bridge chip is opened read-write: a
    // USB stick or another maker's enclosure only answers what reads.
    const bool bridge =
        disk->onUsb() && !disk->system && !disk->isVirtual && machine_->bridgeChips().contains(machine_->chipOf(inv, *disk));
    const bool sg = !disk->sgNode.empty();
    const std::string node = sg ? disk->sgNode : disk->devNode;
    int fd = ::open(node.c_str(), (bridge ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    // The node must still be the disk's: a node name can pass to another
    // device between the snapshot and the open.
    HostStorageQueries queries(machine_, inv, *disk);
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && queries.stillThere();
    if (same && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        std::optional<dev_t> want = expectedNode(machine_->roots(), *disk, sg);
        same = want && *want == st.st_rdev;
    }
    if (!same) {
        ::close(fd);
        setLastError(winerr::kDeviceNotConnected);
        return nullptr;
    }
    std::vector<HostDisk> reached;
    for (const DiskEntry& d : inv.disks) {
        const bool same = &d == disk || (kind == DriveKind::CdRom && disk->onUsb() && d.usbDevice == disk->usbDevice);
        if (same && !d.cdrom) {
            HostDisk target;
            target.number = d.physicalDrive;
            target.node = d.devNode;
            target.sysBlock = d.sysPath;
            target.system = d.system;
            reached.push_back(std::move(target));
        }
    }
    return std::make_unique<HostScsiDevice>(fd, std::move(queries), call_, removal_, use_, machine_,
                                            kind == DriveKind::PhysicalDrive ? number : -1, bridge, std::move(reached));
}

}  // namespace krv::host
