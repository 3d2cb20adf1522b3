#pragma once
// The kernel I/O service on a Linux host. There is no KrvIo driver to load:
// this backend is the driver. Its services are entries of its own that
// start when the process may read whole configuration spaces (root), and
// its device answers the driver's physical-memory requests inside the ECAM
// windows of the machine's MCFG table from the functions' sysfs config
// files. Without that privilege the service control manager refuses (5),
// so the PCIe side finds no driver rather than 64-byte spaces.
//
// What the device offers: map and unmap, memory reads and writes of 1, 2 or
// 4 bytes aligned to their size inside an ECAM window (each one access of
// that width to the function's config file; where no function decodes it a
// read is all ones and a write goes nowhere), and the debug level. Writes
// go only to the bridges the PCIe side named (acceptPcieBridge) while each
// is still there; any other is refused (5). Port I/O and the command records
// are refused.
//
// The firmware tables are the machine's ACPI tables.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/KernelIo.h"
#include "platform/host/HostFirmwareTables.h"
#include "platform/host/HostPciBridges.h"
#include "platform/host/HostPciConfig.h"

namespace krv {

class HostKernelIo : public KernelIo {
public:
    // The real machine: /sys, and the privilege this process has.
    HostKernelIo();
    // A sysfs tree of the caller's (tests), with the privilege decided.
    HostKernelIo(std::string sysRoot, bool readsWholeConfigSpace);

    bool is64BitSystem() override { return sizeof(void*) == 8; }
    bool createService(const std::string& name, const std::string& driverPath) override;
    bool startService(const std::string& name) override;
    bool stopService(const std::string& name) override;
    bool deleteService(const std::string& name) override;
    std::unique_ptr<KernelIoDevice> openDevice(const std::string& path) override;
    uint32_t enumFirmwareTables(uint32_t provider, void* buffer, uint32_t size) override;
    uint32_t getFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) override;

    // The PCIe side's bridges, named before it writes to them: the device
    // takes configuration writes for these functions only (HostPciBridges).
    // 6 while no service runs, 487 outside every window, 5 when the function
    // there is not a bridge with these IDs now.
    bool acceptPcieBridge(uint64_t ecamAddress, uint16_t vendorId, uint16_t deviceId) override;

    // What open devices share with the service: whether a service runs, the
    // ECAM windows read when it started and the bridges named since.
    struct Driver {
        explicit Driver(std::string root) : sysRoot(std::move(root)), bridges(sysRoot) {}
        const std::string sysRoot;
        std::atomic<int> running{0};
        std::mutex mutex;
        std::shared_ptr<const std::vector<host::EcamAllocation>> windows;
        host::PciBridges bridges;
    };

private:
    bool mayControlServices();
    // Runs `change` on the named service under the lock; 1060 when none.
    template <typename Change>
    bool withService(const std::string& name, Change change);

    std::shared_ptr<Driver> driver_;
    bool privileged_;
    host::HostFirmwareTables tables_;
    std::mutex mutex_;
    std::map<std::string, bool> services_;  // name -> running
};

}  // namespace krv
