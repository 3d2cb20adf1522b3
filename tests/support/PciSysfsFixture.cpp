/*
 * Builds PCI configuration spaces in memory and lays them out in a temporary sysfs-shaped tree,
 * with an MCFG table beside a few other ACPI tables. put writes every multi-byte field low byte
 * first. addFunction writes a function's config file under devices and a relative link in
 * bus/pci/devices. removeFunction, configPath and configBytes reach the function only through that
 * link's name.
 */
#include "tests/support/PciSysfsFixture.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace krv::test {

namespace fs = std::filesystem;

namespace {

// Writes low byte first, so put(s, 0, 0x1b36, 2) stores 0x36 then 0x1b. The caller keeps at +
// bytes within s.
void put(std::vector<uint8_t>& s, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string functionName(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", segment, bus, device, function);
    return name;
}

}  // namespace

std::vector<uint8_t> pciSpace(uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t headerType, int portType,
                              size_t size)
{
    std::vector<uint8_t> s(size, 0);
    put(s, 0x00, vendor, 2);
    put(s, 0x02, device, 2);
    put(s, 0x04, 0x0006, 2);
    s[0x08] = 0x01;
    put(s, 0x09, classCode, 3);
    s[0x0E] = headerType;
    if (portType < 0)
        return s;
    // Status bit 4 announces the capability list that starts at the pointer in 0x34. The
    // capability at 0x40 has next pointer 0x80, which leads to capability ID 0x10, PCI Express.
    put(s, 0x06, 0x0010, 2);
    s[0x34] = 0x40;
    s[0x40] = 0x01;  // power management, then PCI Express
    s[0x41] = 0x80;
    s[0x80] = 0x10;
    // The port type goes in bits 4-7 beside version 2, so a root port (4) gives 0x0042.
    put(s, 0x82, 0x0002 | portType << 4, 2);
    return s;
}

PciSysfsFixture::PciSysfsFixture() { fs::create_directories(root() + "/bus/pci/devices"); }

void PciSysfsFixture::setMcfg(const std::vector<McfgWindow>& windows)
{
    // The table is 44 header bytes plus 16 per window, so two windows make 76 bytes; that count is
    // also stored as the length at offset 4.
    std::vector<uint8_t> t(44 + 16 * windows.size(), 0);
    std::memcpy(t.data(), "MCFG", 4);
    put(t, 4, t.size(), 4);
    t[8] = 1;
    std::memcpy(t.data() + 10, "FIXTUR", 6);
    for (size_t i = 0; i < windows.size(); ++i) {
        const size_t at = 44 + 16 * i;
        put(t, at, windows[i].base, 8);
        put(t, at + 8, windows[i].segment, 2);
        t[at + 10] = windows[i].startBus;
        t[at + 11] = windows[i].endBus;
    }
    uint8_t sum = 0;
    for (uint8_t b : t)
        sum = uint8_t(sum + b);
    // The checksum makes all bytes sum to 0 modulo 256. It is computed while byte 9 is still 0,
    // and a sum of 0 gives 0.
    t[9] = uint8_t(0x100 - sum);
    mcfg_ = t;
    const fs::path tables = root() + "/firmware/acpi/tables";
    writeFile(tables / "MCFG", t);
    writeFile(tables / "APIC", std::vector<uint8_t>(120, 0x11));
    writeFile(tables / "SSDT1", std::vector<uint8_t>(40, 0x21));
    writeFile(tables / "SSDT2", std::vector<uint8_t>(40, 0x22));
    fs::create_directories(tables / "dynamic");
}

std::string PciSysfsFixture::configPath(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function) const
{
    return root() + "/bus/pci/devices/" + functionName(segment, bus, device, function) + "/config";
}

void PciSysfsFixture::addFunction(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function,
                                  const std::vector<uint8_t>& space, const std::string& parent)
{
    char domain[32];
    std::snprintf(domain, sizeof domain, "pci%04x:%02x", segment, bus);
    const std::string name = functionName(segment, bus, device, function);
    // Without a parent, the folder is devices/pci<segment>:<bus>/<name>, e.g.
    // pci0000:00/0000:00:07.0.
    const fs::path place = fs::path(parent.empty() ? std::string(domain) : parent) / name;
    writeFile(fs::path(root()) / "devices" / place / "config", space);
    const fs::path link = fs::path(root()) / "bus/pci/devices" / name;
    // The old link is removed first so the same function can be added again. The relative target
    // climbs three levels from bus/pci/devices to the root.
    fs::remove(link);
    fs::create_directory_symlink(fs::path("../../../devices") / place, link);
}

void PciSysfsFixture::removeFunction(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function)
{
    const fs::path link = fs::path(root()) / "bus/pci/devices" / functionName(segment, bus, device, function);
    std::error_code none;
    // The link is resolved before it is removed. A missing link leaves folder empty, so nothing
    // else is removed; remove_all also takes functions nested under this one.
    const fs::path folder = fs::canonical(link, none);
    fs::remove(link);
    if (!folder.empty())
        fs::remove_all(folder);
}

std::vector<uint8_t> PciSysfsFixture::configBytes(uint16_t segment, uint8_t bus, uint8_t device,
                                                  uint8_t function) const
{
    std::ifstream f(configPath(segment, bus, device, function), std::ios::binary);
    // A missing config file yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace krv::test
