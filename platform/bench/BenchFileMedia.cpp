/*
 * Routes the bench's file accesses to their devices: deviceOf maps a path to a port's device
 * through the disks' volume folders, transfers and flushes go to that device, and takesNames
 * checks each new name against the rules of the file system holding it.
 */
#include "platform/bench/BenchFileMedia.h"

#include "platform/LastError.h"
#include "platform/bench/BenchDisks.h"
#include "platform/bench/BenchFileNames.h"
#include "platform/bench/BenchLayout.h"

namespace krv::bench {

int BenchFileMedia::deviceOf(const std::string& path)
{
    // Only the ports' drives go through a bridge; the system disk and the
    // USB disk have no faults to give.
    const int device = devices_->disks().deviceOfFilesPath(path);
    // Any device outside 1..kMaxPorts, and a path in no volume's folder, gives 0.
    return device >= 1 && device <= kMaxPorts ? device : 0;
}

bool BenchFileMedia::readTransfer(int device, uint8_t* data, size_t size)
{
    return devices_->fileRead(device, data, size);
}

bool BenchFileMedia::writeTransfer(int device, const uint8_t* data, size_t size, std::vector<uint8_t>& stored)
{
    return devices_->fileWrite(device, data, size, stored);
}

bool BenchFileMedia::flush(int device)
{
    if (devices_->onBus(device))
        return true;
    setLastError(winerr::kDeviceNotConnected);
    return false;
}

bool BenchFileMedia::takesNames(const std::string& path)
{
    std::string inside;
    const std::optional<FileSystemKind> kind = devices_->disks().fileSystemOfFilesPath(path, inside);
    // A path in no present volume's folder is the host's, so no name rules apply.
    if (!kind)
        return true;
    if (const int error = newPathError(*kind, inside)) {
        // The check returns an errno, so it is set as that errno's last error.
        setLastErrorFromErrno(error);
        return false;
    }
    return true;
}

}  // namespace krv::bench
