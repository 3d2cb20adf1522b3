#pragma once
// Which functions the host's KrvIo stand-in writes to. Reads reach every
// function in the ECAM windows (the PCIe side's scan needs them), but a
// configuration write to the wrong function can hang a root port, a GPU or
// the controller of the system disk. So a write goes only to a function the
// PCIe side named as one of its bridges, and only while the function at
// that address is still that one: the same folder in sysfs (a USB4 tunnel
// torn down and built again can put another device at the same bus number)
// and the same vendor and device IDs in its configuration space.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/HostPciConfig.h"

namespace krv::host {

class PciBridges {
public:
    explicit PciBridges(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    // The PCIe side takes the function at `at` for a bridge with these IDs.
    // Refused (false) unless the function is there now with these IDs and a
    // bridge's header (type 1: every switch port has one), so no endpoint
    // ever takes writes, whatever a caller names.
    bool accept(const ConfigLocation& at, uint16_t vendor, uint16_t device);
    // Forgets every function: a new driver start knows none.
    void clear();
    // Whether `file`, opened at `folder` for the function at `at`, may take
    // writes now: the function was accepted, its link still leads to the
    // folder it led to then, the file was opened there, and the IDs the file
    // reads are those it was accepted with.
    bool mayWrite(const ConfigLocation& at, const std::string& folder, const PciConfigFile& file) const;

private:
    struct Bridge {
        std::string folder;
        uint32_t ids = 0;  // device << 16 | vendor, as register 0 reads
    };
    static uint64_t keyOf(const ConfigLocation& at);

    const std::string sysRoot_;
    mutable std::mutex mutex_;
    std::map<uint64_t, Bridge> bridges_;
};

}  // namespace krv::host
