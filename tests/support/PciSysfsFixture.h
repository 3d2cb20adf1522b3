#pragma once
// A fake sysfs tree with PCI functions and ACPI tables, laid out as Linux
// lays them out: the functions' folders under devices/pci<domain>:<bus>,
// reached through the links in bus/pci/devices, each with a binary config
// file; the tables under firmware/acpi/tables. The MCFG table is built from
// the windows the test gives.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace krv::test {

struct McfgWindow {
    uint64_t base = 0;
    uint16_t segment = 0;
    uint8_t startBus = 0;
    uint8_t endBus = 0;
};

// PCI Express port types (capabilities register bits 4-7); -1: a plain PCI
// function without a capability list.
constexpr int kPciPlain = -1, kPciEndpoint = 0, kPciRootPort = 4, kPciUpstreamPort = 5, kPciDownstreamPort = 6;

// A function's configuration space (`size` bytes: 4096 for PCI Express,
// 256 for conventional PCI) with its IDs, class and header type; a PCI
// Express function carries power management at 0x40 and its PCI Express
// capability at 0x80.
std::vector<uint8_t> pciSpace(uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t headerType, int portType,
                              size_t size = 4096);

class PciSysfsFixture {
public:
    PciSysfsFixture();

    const std::string& root() const { return dir_.path(); }
    // An MCFG table with these windows (and a few other tables beside it).
    void setMcfg(const std::vector<McfgWindow>& windows);
    const std::vector<uint8_t>& mcfg() const { return mcfg_; }
    // The function's folder is devices/pciSSSS:BB/<name>, or devices/<parent>/<name>
    // (e.g. "pci0000:00/0000:00:07.0", the port a tunnel hangs from).
    void addFunction(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function, const std::vector<uint8_t>& space,
                     const std::string& parent = {});
    void removeFunction(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function);
    std::string configPath(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function) const;
    std::vector<uint8_t> configBytes(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function) const;

private:
    TempDir dir_;
    std::vector<uint8_t> mcfg_;
};

}  // namespace krv::test
