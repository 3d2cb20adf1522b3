#pragma once
// The KrvIo device of the host backend: one per open handle. A mapping
// keeps the function at its start open until it is unmapped, so the reads
// inside it (the PCIe side maps a window around every dword it reads) cost
// no lookup of their own.
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/HostKernelIo.h"

namespace krv {

class HostKrvIoDevice : public KernelIoDevice {
public:
    explicit HostKrvIoDevice(std::shared_ptr<HostKernelIo::Driver> driver);

    bool control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                 uint32_t& returned) override;

private:
    struct Mapping {
        uint64_t size = 0;
        uint64_t function = 0;  // the ECAM address of the mapped function's register 0
        std::shared_ptr<host::PciConfigFile> file;
    };
    bool map(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t& returned);
    bool unmap(const void* in, uint32_t inLength);
    bool readMemory(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t& returned);
    bool writeMemory(const void* in, uint32_t inLength, uint32_t& returned);
    // The function file for a register at `address` (`at` its place).
    std::shared_ptr<host::PciConfigFile> fileFor(uint64_t address, const host::ConfigLocation& at);
    // The open file of a mapping that covers `address`, if any.
    std::shared_ptr<host::PciConfigFile> mappedFile(uint64_t address);

    std::shared_ptr<HostKernelIo::Driver> driver_;
    std::shared_ptr<const std::vector<host::EcamAllocation>> windows_;
    std::mutex mutex_;
    std::multimap<uint64_t, Mapping> mappings_;  // by mapped address
};

}  // namespace krv
