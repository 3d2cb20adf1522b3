#include "platform/host/HostKrvIoDevice.h"

#include <cstring>

#include "platform/KrvIoProtocol.h"
#include "platform/LastError.h"

namespace krv {

namespace {

constexpr uint64_t kFunctionSpan = 4096;

bool refuse(uint32_t error)
{
    setLastError(error);
    return false;
}

uint64_t functionOf(uint64_t address) { return address & ~(kFunctionSpan - 1); }

}  // namespace

HostKrvIoDevice::HostKrvIoDevice(std::shared_ptr<HostKernelIo::Driver> driver) : driver_(std::move(driver))
{
    std::lock_guard<std::mutex> guard(driver_->mutex);
    windows_ = driver_->windows;
    if (!windows_)
        windows_ = std::make_shared<std::vector<host::EcamAllocation>>();
}

bool HostKrvIoDevice::control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                              uint32_t& returned)
{
    returned = 0;
    // A handle outlives the service that offered it, but not its use.
    if (driver_->running.load() == 0)
        return refuse(winerr::kInvalidHandle);
    switch (code) {
    case krvio::kMapPhysical: return map(in, inLength, out, outLength, returned);
    case krvio::kUnmapPhysical: return unmap(in, inLength);
    case krvio::kReadMemory: return readMemory(in, inLength, out, outLength, returned);
    case krvio::kDebugLevel:
        if (inLength != 4)
            return refuse(winerr::kInvalidParameter);
        returned = 4;  // the level of a driver that logs nothing
        return true;
    case krvio::kWriteMemory: return writeMemory(in, inLength, returned);
    case krvio::kReadPort:
    case krvio::kWritePort:
    case krvio::kCommandWrite:
    case krvio::kCommandRead:
    case krvio::kCommandWriteAll:
    case krvio::kCommandReadAll: return refuse(winerr::kNotSupported);
    default: return refuse(winerr::kInvalidFunction);
    }
}

bool HostKrvIoDevice::map(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t& returned)
{
    krvio::PhysicalRequest req;
    if (!krvio::parsePhysicalRequest(in, inLength, req) || req.length == 0)
        return refuse(winerr::kInvalidParameter);
    constexpr uint32_t kTokenSize = sizeof(void*);
    if (outLength < kTokenSize)
        return refuse(winerr::kInsufficientBuffer);
    // Only configuration space is memory here; the token is its address.
    std::optional<host::ConfigLocation> at = host::locateEcam(*windows_, req.address);
    if (!at)
        return refuse(krvio::kInvalidAddress);
    Mapping m;
    m.size = req.length;
    m.function = functionOf(req.address);
    m.open = openFunction(*at);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mappings_.emplace(req.address, std::move(m));
    }
    std::memcpy(out, &req.address, kTokenSize);
    returned = kTokenSize;
    return true;
}

bool HostKrvIoDevice::unmap(const void* in, uint32_t inLength)
{
    krvio::PhysicalRequest req;
    if (!krvio::parsePhysicalRequest(in, inLength, req))
        return refuse(winerr::kInvalidParameter);
    std::lock_guard<std::mutex> guard(mutex_);
    auto range = mappings_.equal_range(req.address);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.size == req.length) {
            mappings_.erase(it);
            return true;
        }
    }
    return refuse(winerr::kInvalidParameter);  // nothing of that size mapped there
}

std::shared_ptr<HostKrvIoDevice::OpenFunction> HostKrvIoDevice::mappedFile(uint64_t address)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [start, m] : mappings_)
        if (m.function == functionOf(address) && address >= start && address - start < m.size)
            return m.open;
    return nullptr;
}

bool HostKrvIoDevice::readMemory(const void* in, uint32_t inLength, void* out, uint32_t outLength,
                                 uint32_t& returned)
{
    krvio::PhysicalRequest req;
    if (!krvio::parsePhysicalRequest(in, inLength, req))
        return refuse(winerr::kInvalidParameter);
    // A register is read whole, at its own alignment, as the bus does it:
    // no read spans two registers or two functions.
    if ((req.length != 1 && req.length != 2 && req.length != 4) || req.address % req.length != 0 ||
        outLength < req.length)
        return refuse(winerr::kInvalidParameter);
    std::optional<host::ConfigLocation> at = host::locateEcam(*windows_, req.address);
    if (!at)
        return refuse(krvio::kInvalidAddress);
    fileFor(req.address, *at)->file.read(at->offset, static_cast<uint8_t*>(out), req.length);
    returned = req.length;
    return true;
}

std::shared_ptr<HostKrvIoDevice::OpenFunction> HostKrvIoDevice::openFunction(const host::ConfigLocation& at) const
{
    // Opened where the link leads now, so the folder a write is checked
    // against is the one this file belongs to. No link, no function: the
    // empty path opens nothing, and the slot reads all ones.
    std::string folder = host::functionFolder(driver_->sysRoot, at);
    const std::string path = folder.empty() ? std::string() : folder + "/config";
    return std::make_shared<OpenFunction>(std::move(folder), path);
}

std::shared_ptr<HostKrvIoDevice::OpenFunction> HostKrvIoDevice::fileFor(uint64_t address,
                                                                        const host::ConfigLocation& at)
{
    std::shared_ptr<OpenFunction> open = mappedFile(address);
    return open ? open : openFunction(at);
}

bool HostKrvIoDevice::writeMemory(const void* in, uint32_t inLength, uint32_t& returned)
{
    // The write record: a 32-bit address, the width and the value's bytes.
    if (!in || inLength != 12)
        return refuse(winerr::kInvalidParameter);
    const uint64_t address = krvio::requestWord(in, 0);
    const uint32_t length = krvio::requestWord(in, 1);
    // As a read: one register, whole and at its own alignment.
    if ((length != 1 && length != 2 && length != 4) || address % length != 0)
        return refuse(winerr::kInvalidParameter);
    std::optional<host::ConfigLocation> at = host::locateEcam(*windows_, address);
    if (!at)
        return refuse(krvio::kInvalidAddress);
    const uint8_t* value = static_cast<const uint8_t*>(in) + 8;
    std::shared_ptr<OpenFunction> open = fileFor(address, *at);
    // The first write of a burst checks the function; an unmapped write is
    // a burst of its own.
    if (!open->writable.load()) {
        if (!driver_->bridges.mayWrite(*at, open->folder, open->file))
            return refuse(winerr::kAccessDenied);
        open->writable = true;
    }
    if (open->file.write(at->offset, value, length) == host::PciConfigFile::WriteResult::Denied)
        return refuse(winerr::kAccessDenied);
    returned = length;
    return true;
}

}  // namespace krv
