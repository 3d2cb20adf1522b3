#pragma once
// PCI configuration space as Linux shows it: the ECAM windows the ACPI MCFG
// table announces, and each function's configuration space as the file
// SYS/bus/pci/devices/SSSS:BB:DD.F/config. An ECAM address names a segment,
// bus, device, function and register; the host answers it from that file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::host {

// One MCFG allocation: the ECAM base of bus 0 of its segment (as Linux and
// the PCI firmware rules read it) and the buses it decodes.
struct EcamAllocation {
    uint64_t base = 0;
    uint16_t segment = 0;
    uint8_t startBus = 0;
    uint8_t endBus = 0;
};

// The allocations of an MCFG table, as far as both its length field and
// its bytes reach; an allocation whose window does not fit the address
// space or whose bus range is reversed decodes nothing and is left out.
std::vector<EcamAllocation> parseMcfg(const std::vector<uint8_t>& table);

struct ConfigLocation {
    uint16_t segment = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    uint16_t offset = 0;
};

// Where a physical address lies in configuration space; none outside every
// window. The first allocation that decodes it wins.
std::optional<ConfigLocation> locateEcam(const std::vector<EcamAllocation>& allocations, uint64_t address);

// "SYS/bus/pci/devices/0000:03:00.0/config"
std::string configFilePath(const std::string& sysRoot, const ConfigLocation& at);

// Where the function's link in SYS/bus/pci/devices leads now, the folder
// that names its place in the tree ("SYS/devices/pci0000:00/0000:00:07.0/
// 0000:03:00.0"); empty when no function is there.
std::string functionFolder(const std::string& sysRoot, const ConfigLocation& at);

// One function's configuration space, opened once and used many times.
// A function without a node, one that has left since, and registers past
// what the file holds read as all ones, as ECAM answers where no function
// decodes the request; writes there go nowhere, as a posted write that no
// function claims. A write never reaches past the end of the function's
// own file.
class PciConfigFile {
public:
    explicit PciConfigFile(const std::string& path);
    ~PciConfigFile();
    PciConfigFile(const PciConfigFile&) = delete;
    PciConfigFile& operator=(const PciConfigFile&) = delete;

    enum class WriteResult { Written, Dropped, Denied };

    bool present() const { return fd_ >= 0; }
    void read(uint16_t offset, uint8_t* out, uint32_t length) const;
    // One register write of `length` bytes at `offset` in a single call, so
    // the kernel makes it one configuration access of that width. Denied
    // when the file is there but this process may not write it.
    WriteResult write(uint16_t offset, const uint8_t* in, uint32_t length) const;

private:
    int fd_ = -1;
    bool writable_ = false;
    uint64_t size_ = 0;
};

// Whether this process reads a function's whole configuration space: Linux
// gives an opener without CAP_SYS_ADMIN (in the first user namespace) only
// its first 64 bytes, which no caller could tell from a short function.
bool processReadsWholeConfigSpace();

}  // namespace krv::host
