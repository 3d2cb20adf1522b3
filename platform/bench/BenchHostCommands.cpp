// What a host's own storage stack sends a bench device over its USB link,
// as the device answers it.
#include <limits>

#include "platform/LastError.h"
#include "platform/bench/BenchDevices.h"
#include "platform/bench/bridge/BlockCommands.h"

namespace krv::bench {

BlockDisk BenchDevices::blockDiskLocked(int device) const
{
    BlockDisk disk;
    if (const DiskImage* image = disks_->image(device))
        disk.bytes = image->size();
    disk.sectorSize = disks_->sectorSize(device);
    if (auto sense = hostSense_.find(device); sense != hostSense_.end())
        disk.lastSense = sense->second;
    return disk;
}

bool BenchDevices::hostTransfer(const DeviceTarget& target, ScsiCommand& command, const StopSource* stop)
{
    BlockTransfer transfer;
    decodeBlockTransfer(command, transfer);
    BlockDisk disk;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        disk = blockDiskLocked(target.port);
    }
    const uint64_t bytes = uint64_t{transfer.blocks} * disk.sectorSize;
    const DataDirection wanted = transfer.write ? DataDirection::Out : DataDirection::In;
    // The drive moves the blocks the CDB names and no others: a host that
    // made room for fewer, or sends them the other way, gets nothing moved.
    if (bytes > 0 && (command.direction != wanted || command.dataLength < bytes)) {
        endWithCheckCondition(command, kInvalidField);
        return true;
    }
    const uint64_t sectors = disk.bytes / disk.sectorSize;
    if (transfer.lba > sectors || transfer.blocks > sectors - transfer.lba) {
        endWithCheckCondition(command, kLbaOutOfRange);
        return true;
    }
    command.scsiStatus = scsi::kGood;
    command.senseLength = 0;
    command.transferred = 0;
    if (bytes == 0)
        return true;
    if (this->transfer(DiskTarget{target.port, target.generation}, transfer.lba * disk.sectorSize, command.data,
                       static_cast<size_t>(bytes), transfer.write, false, nullptr, stop)) {
        endGood(command, static_cast<uint32_t>(bytes));
        return true;
    }
    if (lastError() != transport::kIoDeviceError)
        return false;
    endWithCheckCondition(command, transfer.write ? kWriteError : kUnrecoveredReadError);
    return true;
}

bool BenchDevices::executeHost(const DeviceTarget& target, ScsiCommand& command, const StopSource* stop)
{
    BlockTransfer transfer;
    bool answered = decodeBlockTransfer(command, transfer) ? hostTransfer(target, command, stop)
                                                           : run(target, command, isBlockCommand(command), stop);
    // A command that failed in its transfer (1117) stays a failure of the
    // link, which the transport shows the host as such; only a refusal the
    // device gives (a check fault) carries sense.
    if (!answered) {
        if (lastError() != transport::kInvalidParameter)
            return false;
        endWithCheckCondition(command, kInvalidField);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    hostSense_[target.port] = command.scsiStatus == scsi::kCheckCondition
                                  ? SenseCode{command.sense[2], command.sense[12], command.sense[13]}
                                  : SenseCode{};
    return true;
}

}  // namespace krv::bench
