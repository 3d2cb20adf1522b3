#pragma once
// The machine's ACPI tables as Linux exports them: one file per table under
// SYS/firmware/acpi/tables, named by its signature ("MCFG"), with a number
// after it when the machine has several of one kind ("SSDT1", "SSDT2").
// Reading a table needs root; listing them does not.
#include <cstdint>
#include <string>
#include <vector>

namespace krv::host {

class HostFirmwareTables {
public:
    explicit HostFirmwareTables(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    // The tables' ids (signature bytes in memory order), one per table, in
    // name order; false with the last error set when there is no list.
    bool acpiTableIds(std::vector<uint32_t>& ids) const;
    // The first table with that signature, whole; false with the last error
    // set (1168 none, 5 not readable by this process).
    bool readAcpiTable(uint32_t tableId, std::vector<uint8_t>& table) const;

private:
    std::string folder() const { return sysRoot_ + "/firmware/acpi/tables"; }
    std::string sysRoot_;
};

}  // namespace krv::host
