#pragma once
// The kernel I/O of a machine without the driver and without firmware
// tables: no service can be installed, no driver device opens, and no
// table is listed. A platform that names no kernel I/O gets this one, so a
// test or fuzz platform never reaches the PCIe functions of the machine it
// runs on; the host backend names the machine's own explicitly.
#include "platform/KernelIo.h"

namespace krv {

class NoKernelIo : public KernelIo {
public:
    bool is64BitSystem() override { return sizeof(void*) == 8; }
    // Creating fails as a service control manager fails without the right
    // to install a driver (5); the others find no service (1060).
    bool createService(const std::string& name, const std::string& driverPath) override;
    bool startService(const std::string& name) override;
    bool stopService(const std::string& name) override;
    bool deleteService(const std::string& name) override;
    std::unique_ptr<KernelIoDevice> openDevice(const std::string& path) override;
    bool acceptPcieBridge(uint64_t ecamAddress, uint16_t vendorId, uint16_t deviceId) override;
    uint32_t enumFirmwareTables(uint32_t provider, void* buffer, uint32_t size) override;
    uint32_t getFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) override;
};

}  // namespace krv
