/*
 * Decodes the ACPI MCFG table into ECAM windows, turns a physical address inside one of them into
 * a segment, bus, device, function and register, and answers that register from the function's
 * sysfs config file. parseMcfg produces the windows that locateEcam searches. The location it
 * returns gives the path for configFilePath and functionFolder, and PciConfigFile opens that path
 * once for many reads and writes. processReadsWholeConfigSpace says whether such reads go beyond
 * the first 64 bytes.
 */
#include "platform/host/HostPciConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace krv::host {

namespace {

constexpr size_t kMcfgHeader = 44;
constexpr size_t kMcfgEntry = 16;
constexpr uint64_t kBusSpan = uint64_t{1} << 20;  // 32 devices of 8 functions of 4 KB
constexpr int kCapSysAdmin = 21;

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint64_t le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The window's end, one past its last byte; none when it would wrap.
std::optional<uint64_t> windowEnd(const EcamAllocation& a)
{
    // For example, endBus 0xFF gives 256 buses of 1 MiB, a 256 MiB span past the base.
    const uint64_t span = (uint64_t{a.endBus} + 1) * kBusSpan;
    if (a.base > UINT64_MAX - span)
        return std::nullopt;
    return a.base + span;
}

}  // namespace

std::vector<EcamAllocation> parseMcfg(const std::vector<uint8_t>& table)
{
    std::vector<EcamAllocation> out;
    if (table.size() < kMcfgHeader)
        return out;
    // The table's own length field (bytes 4 to 7) may claim more bytes than were read, so the
    // smaller bound wins.
    const size_t length = std::min<size_t>(table.size(), size_t(le(table.data() + 4, 4)));
    // Entries follow the 44-byte header at 16 bytes each, and a trailing partial entry is skipped.
    for (size_t at = kMcfgHeader; at + kMcfgEntry <= length; at += kMcfgEntry) {
        const uint8_t* e = table.data() + at;
        EcamAllocation a;
        a.base = le(e, 8);
        a.segment = uint16_t(le(e + 8, 2));
        a.startBus = e[10];
        a.endBus = e[11];
        if (a.startBus <= a.endBus && windowEnd(a))
            out.push_back(a);
    }
    return out;
}

std::optional<ConfigLocation> locateEcam(const std::vector<EcamAllocation>& allocations, uint64_t address)
{
    for (const EcamAllocation& a : allocations) {
        // The base names bus 0, so the window starts at startBus's slot: base 0xE0000000 with
        // startBus 0x10 starts at 0xE1000000.
        const uint64_t first = a.base + uint64_t{a.startBus} * kBusSpan;
        // This relies on allocations that parseMcfg kept, whose windowEnd is always present.
        if (address < first || address >= *windowEnd(a))
            continue;
        const uint64_t at = address - a.base;
        ConfigLocation loc;
        loc.segment = a.segment;
        // For example, an offset of 0x308010 from the base decodes to bus 3, device 1, function 0,
        // register 0x10.
        loc.bus = uint8_t(at >> 20);
        loc.device = uint8_t(at >> 15 & 31);
        loc.function = uint8_t(at >> 12 & 7);
        loc.offset = uint16_t(at & 0xFFF);
        return loc;
    }
    return std::nullopt;
}

std::string configFilePath(const std::string& sysRoot, const ConfigLocation& at)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", at.segment, at.bus, at.device, at.function);
    return sysRoot + "/bus/pci/devices/" + name + "/config";
}

std::string functionFolder(const std::string& sysRoot, const ConfigLocation& at)
{
    std::string link = configFilePath(sysRoot, at);
    // Dropping "/config" leaves the function's link in bus/pci/devices, which realpath resolves to
    // its folder in the tree.
    link.resize(link.size() - std::strlen("/config"));
    char* resolved = ::realpath(link.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string folder(resolved);
    std::free(resolved);
    return folder;
}

PciConfigFile::PciConfigFile(const std::string& path)
{
    // Read-write where the process may (root); reads alone otherwise, and a
    // write then says so instead of vanishing.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    writable_ = fd_ >= 0;
    // Only a permission or read-only refusal retries read-only; any other failure leaves fd_ at
    // -1, so present() is false.
    if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // size_ stays 0 when fstat fails or the file reports no size, so every write is Dropped.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0)
        size_ = uint64_t(st.st_size);
}

PciConfigFile::~PciConfigFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void PciConfigFile::read(uint16_t offset, uint8_t* out, uint32_t length) const
{
    // The buffer is filled with all ones first, so whatever no read reaches stays all ones.
    std::memset(out, 0xFF, length);
    if (fd_ < 0)
        return;
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, out + done, length - done, off_t(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Gone (ENODEV) or past the function's space: what is missing
            // stays all ones.
            std::memset(out + done, 0xFF, length - done);
            return;
        }
        done += uint32_t(n);
    }
}

PciConfigFile::WriteResult PciConfigFile::write(uint16_t offset, const uint8_t* in, uint32_t length) const
{
    // Compared without adding to the offset: the bound cannot wrap.
    if (fd_ < 0 || length == 0 || length > size_ || offset > size_ - length)
        return WriteResult::Dropped;
    // The bounds are checked before the permission, so an out-of-range write is Dropped even on a
    // read-only file.
    if (!writable_)
        return WriteResult::Denied;
    for (;;) {
        ssize_t n = ::pwrite(fd_, in, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EACCES || errno == EPERM))
            return WriteResult::Denied;
        // Gone (ENODEV) or cut short by the kernel: nothing more to do.
        return n == ssize_t(length) ? WriteResult::Written : WriteResult::Dropped;
    }
}

bool processReadsWholeConfigSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t effective = 0;
    bool found = false;
    while (std::getline(status, line)) {
        // A prefix test; the last CapEff line read is the one used.
        if (line.rfind("CapEff:", 0) == 0) {
            effective = std::stoull(line.substr(7), nullptr, 16);
            found = true;
        }
    }
    if (!found || !(effective >> kCapSysAdmin & 1))
        return false;
    // The kernel asks for the capability in the first user namespace; a
    // namespace of one's own maps only part of the ids.
    std::ifstream map("/proc/self/uid_map");
    // The defaults of 1 make a missing or unreadable map count as not the first namespace; only
    // the full identity map "0 0 4294967295" passes.
    uint64_t inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295u;
}

}  // namespace krv::host
