/*
 * Answers every kernel I/O request with failure and a fixed last error. The service calls report
 * denied access or a missing service, opening a device gives null, and the firmware-table calls
 * return zero bytes.
 */
#include "platform/NoKernelIo.h"

#include "platform/LastError.h"

namespace krv {

bool NoKernelIo::createService(const std::string&, const std::string&)
{
    setLastError(winerr::kAccessDenied);
    return false;
}

// Starting and deleting reuse stopService's answer, so all three report the missing service alike.
bool NoKernelIo::startService(const std::string& name) { return stopService(name); }

bool NoKernelIo::stopService(const std::string&)
{
    setLastError(winerr::kServiceDoesNotExist);
    return false;
}

bool NoKernelIo::deleteService(const std::string& name) { return stopService(name); }

std::unique_ptr<KernelIoDevice> NoKernelIo::openDevice(const std::string&)
{
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

bool NoKernelIo::acceptPcieBridge(uint64_t, uint16_t, uint16_t)
{
    setLastError(winerr::kInvalidHandle);
    return false;
}

uint32_t NoKernelIo::enumFirmwareTables(uint32_t, void*, uint32_t)
{
    setLastError(winerr::kNotFound);
    return 0;
}

uint32_t NoKernelIo::getFirmwareTable(uint32_t, uint32_t, void*, uint32_t)
{
    setLastError(winerr::kNotFound);
    return 0;
}

}  // namespace krv
