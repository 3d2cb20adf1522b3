/*
 * Plays both the service control manager and the KrvIo driver inside the process. Services are
 * only names in `services_` with a running flag, guarded by `mutex_`, and the shared `Driver`
 * counts the running ones, so `openDevice` and every open device can tell whether any service
 * still runs. Starting a service parses the MCFG table into a fresh ECAM window list and empties
 * the accepted bridges. The firmware-table calls follow the size-query convention: they return the
 * size needed and copy only into a buffer that is large enough.
 */
#include "platform/host/HostKernelIo.h"

#include <cstring>

#include "platform/KrvIoProtocol.h"
#include "platform/LastError.h"
#include "platform/host/HostKrvIoDevice.h"

namespace krv {

namespace {
// Sets the last error and returns false, so callers can write `return fail(code)` or `ok ||
// fail(code)`.
bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}
}  // namespace

HostKernelIo::HostKernelIo() : HostKernelIo("/sys", host::processReadsWholeConfigSpace()) {}

// `driver_` and `tables_` each take their own copy of the root; `privileged_` alone decides
// whether any service call gets past `mayControlServices`.
HostKernelIo::HostKernelIo(std::string sysRoot, bool readsWholeConfigSpace)
    : driver_(std::make_shared<Driver>(sysRoot)), privileged_(readsWholeConfigSpace), tables_(sysRoot)
{
}

// The service control manager lets only an administrator install or run a
// kernel driver; here that is whoever may read configuration space whole.
bool HostKernelIo::mayControlServices() { return privileged_ || fail(winerr::kAccessDenied); }

bool HostKernelIo::createService(const std::string& name, const std::string&)
{
    if (!mayControlServices())
        return false;
    std::lock_guard<std::mutex> guard(mutex_);
    // A name may be created only once; a new service starts out stopped.
    if (services_.count(name))
        return fail(1073);  // the service exists already
    services_[name] = false;
    return true;
}

// The privilege check comes before the lock, and `change` runs with `mutex_` held, so it must not
// call another service method (the mutex is not recursive).
template <typename Change>
bool HostKernelIo::withService(const std::string& name, Change change)
{
    if (!mayControlServices())
        return false;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = services_.find(name);
    if (it == services_.end())
        return fail(winerr::kServiceDoesNotExist);
    return change(it);
}

bool HostKernelIo::startService(const std::string& name)
{
    return withService(name, [&](auto it) {
        if (it->second)
            return fail(winerr::kServiceAlreadyRunning);
        // The driver learns the ECAM windows as it loads; a machine without an
        // MCFG table (or one this process cannot read) has none, and every
        // memory request then meets no configuration space.
        std::vector<uint8_t> mcfg;
        // A new vector on each start, not an edit of the shared one, so devices opened earlier
        // keep the windows they copied when they opened.
        auto windows = std::make_shared<std::vector<host::EcamAllocation>>();
        // When the table cannot be read, the list stays empty rather than null.
        if (tables_.readAcpiTable(firmwareTableId("MCFG"), mcfg))
            *windows = host::parseMcfg(mcfg);
        {
            std::lock_guard<std::mutex> driverGuard(driver_->mutex);
            driver_->windows = std::move(windows);
        }
        // Bridges accepted during an earlier run do not carry over into this one.
        driver_->bridges.clear();
        it->second = true;
        // A count rather than a flag: with two services started, stopping one still leaves devices
        // usable.
        ++driver_->running;
        return true;
    });
}

bool HostKernelIo::stopService(const std::string& name)
{
    return withService(name, [&](auto it) {
        if (!it->second)
            return fail(1062);  // the service has not been started
        it->second = false;
        --driver_->running;
        return true;
    });
}

bool HostKernelIo::deleteService(const std::string& name)
{
    // Deleting a running service also takes it out of the running count.
    return withService(name, [&](auto it) {
        // Marked for deletion, a running service goes once it stops: at once here.
        if (it->second)
            --driver_->running;
        services_.erase(it);
        return true;
    });
}

std::unique_ptr<KernelIoDevice> HostKernelIo::openDevice(const std::string& path)
{
    // Only the KrvIo path opens, and only while at least one service runs.
    if (path != krvio::kDevicePath || driver_->running.load() == 0) {
        setLastError(winerr::kFileNotFound);
        return nullptr;
    }
    return std::make_unique<HostKrvIoDevice>(driver_);
}

bool HostKernelIo::acceptPcieBridge(uint64_t ecamAddress, uint16_t vendorId, uint16_t deviceId)
{
    // The pointer is copied under the lock, so the list stays alive even if a restart swaps it
    // meanwhile; it is null until the first start.
    std::shared_ptr<const std::vector<host::EcamAllocation>> windows;
    {
        std::lock_guard<std::mutex> guard(driver_->mutex);
        windows = driver_->windows;
    }
    if (driver_->running.load() == 0 || !windows)
        return fail(winerr::kInvalidHandle);
    std::optional<host::ConfigLocation> at = host::locateEcam(*windows, ecamAddress);
    if (!at)
        return fail(krvio::kInvalidAddress);
    return driver_->bridges.accept(*at, vendorId, deviceId) || fail(winerr::kAccessDenied);
}

uint32_t HostKernelIo::enumFirmwareTables(uint32_t provider, void* buffer, uint32_t size)
{
    if (provider != firmwareProvider("ACPI")) {
        setLastError(winerr::kInvalidFunction);
        return 0;
    }
    std::vector<uint32_t> ids;
    if (!tables_.acpiTableIds(ids))
        return 0;
    // Three tables need 12 bytes; with no buffer or a smaller one nothing is copied, yet 12 is
    // still returned so the caller can size its buffer.
    const uint32_t need = uint32_t(ids.size() * sizeof(uint32_t));
    if (buffer && size >= need && need)
        std::memcpy(buffer, ids.data(), need);
    return need;
}

uint32_t HostKernelIo::getFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size)
{
    if (provider != firmwareProvider("ACPI")) {
        setLastError(winerr::kInvalidFunction);
        return 0;
    }
    std::vector<uint8_t> table;
    if (!tables_.readAcpiTable(tableId, table))
        return 0;
    // Same convention: a buffer that is too small gets nothing, but the table's size is returned.
    if (buffer && size >= table.size())
        std::memcpy(buffer, table.data(), table.size());
    return uint32_t(table.size());
}

}  // namespace krv
