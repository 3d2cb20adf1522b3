#pragma once
// The KrvIo device of the host backend: one per open handle. A mapping
// keeps the function at its start open until it is unmapped, so the reads
// inside it (the PCIe side maps a window around every dword it reads) cost
// no lookup of their own. The writes inside a mapping are one burst: the
// function is checked against the accepted bridges before the first of
// them, and the open file keeps them on that function.
#include <atomic>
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
    // A function's config file, opened in the folder its link led to then
    // (empty: no function was there).
    struct OpenFunction {
        OpenFunction(std::string where, const std::string& path) : folder(std::move(where)), file(path) {}
        const std::string folder;
        const host::PciConfigFile file;
        std::atomic<bool> writable{false};  // the burst's check passed
    };
    struct Mapping {
        uint64_t size = 0;
        uint64_t function = 0;  // the ECAM address of the mapped function's register 0
        std::shared_ptr<OpenFunction> open;
    };
    bool map(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t& returned);
    bool unmap(const void* in, uint32_t inLength);
    bool readMemory(const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t& returned);
    bool writeMemory(const void* in, uint32_t inLength, uint32_t& returned);
    std::shared_ptr<OpenFunction> openFunction(const host::ConfigLocation& at) const;
    // The function file for a register at `address` (`at` its place).
    std::shared_ptr<OpenFunction> fileFor(uint64_t address, const host::ConfigLocation& at);
    // The open file of a mapping that covers `address`, if any.
    std::shared_ptr<OpenFunction> mappedFile(uint64_t address);

    std::shared_ptr<HostKernelIo::Driver> driver_;
    std::shared_ptr<const std::vector<host::EcamAllocation>> windows_;
    std::mutex mutex_;
    std::multimap<uint64_t, Mapping> mappings_;  // by mapped address
};

}  // namespace krv
