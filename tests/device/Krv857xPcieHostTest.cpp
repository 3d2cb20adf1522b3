// The PCIe side object on the host backend: the MCFG table and every
// configuration read of the discovery come from a sysfs tree, a fixture
// here and this machine's own /sys in the read-only check at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "device/Krv857xPcieCtrl.h"
#include "platform/host/HostKernelIo.h"
#include "platform/host/HostPciConfig.h"
#include "tests/device/DeviceBenchSupport.h"
#include "tests/support/PciSysfsFixture.h"

namespace krv::test {
namespace {

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A machine with a bridge on a PCIe tunnel: its switch's upstream port
// (with the chip id at 0x788), downstream port and the NVMe drive behind
// it, the host's own functions, and a second bridge on a bus the MCFG
// window does not reach.
struct HostMachine {
    HostMachine()
    {
        sys.setMcfg({{0xE0000000, 0, 0, 3}});
        sys.addFunction(0, 0, 0, 0, pciSpace(0x8086, 0x29C0, 0x060000, 0x00, kPciPlain, 256));
        sys.addFunction(0, 0, 1, 0, pciSpace(0x8086, 0x7A38, 0x060400, 0x01, kPciRootPort));
        sys.addFunction(0, 0, 0x1F, 0, pciSpace(0x8086, 0x2918, 0x060100, 0x80, kPciPlain, 256));
        sys.addFunction(0, 0, 0x1F, 3, pciSpace(0x8086, 0x2930, 0x0C0500, 0x00, kPciPlain, 256));
        std::vector<uint8_t> up = pciSpace(0x2C4B, 0x8574, 0x060400, 0x01, kPciUpstreamPort);
        up[0x788] = 0x74;
        up[0x789] = 0x85;
        sys.addFunction(0, 1, 0, 0, up);
        sys.addFunction(0, 2, 0, 0, pciSpace(0x2C4B, 0x8574, 0x060400, 0x01, kPciDownstreamPort));
        sys.addFunction(0, 3, 0, 0, pciSpace(0x1D79, 0x2263, 0x010802, 0x00, kPciEndpoint));
        sys.addFunction(0, 5, 0, 0, up);
    }
    PciSysfsFixture sys;
};

TEST(PcieHost, DiscoveryReadsEveryFunctionInTheWindowFromSysfs)
{
    HostMachine m;
    TestPlatform platform(std::make_unique<HostKernelIo>(m.sys.root(), true));
    DebugLevel level{4};
    CKrv857xPcieCtrl ctrl;
    ASSERT_EQ(ctrl.InitPcie(), 1);
    ASSERT_EQ(ctrl.nMcfgCount(), 1);
    EXPECT_EQ(ctrl.mcfgAllocation(0).ullBaseAddress, 0xE0000000u);
    EXPECT_EQ(ctrl.mcfgAllocation(0).ucEndBus, 3);

    const struct {
        uint8_t bus, device, function;
        uint32_t ids;  // device << 16 | vendor
    } functions[] = {
        {0, 0, 0, 0x29C08086},    {0, 1, 0, 0x7A388086},    {0, 0x1F, 0, 0x29188086}, {0, 0x1F, 3, 0x29308086},
        {1, 0, 0, 0x85742C4B},    {2, 0, 0, 0x85742C4B},    {3, 0, 0, 0x22631D79},
        {0, 2, 0, 0xFFFFFFFF},  // no function there
        {5, 0, 0, 0xFFFFFFFF},  // in sysfs, but past the MCFG window
    };
    for (const auto& f : functions) {
        SCOPED_TRACE(testing::Message() << int(f.bus) << ":" << int(f.device) << "." << int(f.function));
        EXPECT_EQ(ctrl.dwConfigReadDword(f.bus, f.device, f.function, 0), f.ids);
    }
    EXPECT_EQ(ctrl.dwConfigReadDword(3, 0, 0, 0x08) >> 8, 0x010802u);  // an NVMe drive on the tunnel
    EXPECT_EQ(ctrl.wConfigReadWord(1, 0, 0, 0x788), 0x8574);            // extended space, whole
    EXPECT_EQ(ctrl.ucConfigReadByte(0, 0, 0, 0x100), 0xFF);             // past a conventional function

    // The scan finds the upstream port and asks its mailbox; writes are not
    // offered, so the bridge never answers and is not counted. The
    // downstream port, the drive and the bridge past the window are never asked.
    const std::vector<uint8_t> before = m.sys.configBytes(0, 1, 0, 0);
    platform.capture().clear();
    EXPECT_EQ(ctrl.nScanPcieTargets(0x1D79, 0x2263), 0);
    EXPECT_EQ(countOf(platform.capture().joined(), "CKrv857xPcieCtrl::pcie_R"), 1u) << platform.capture().joined();
    EXPECT_EQ(m.sys.configBytes(0, 1, 0, 0), before);
}

TEST(PcieHost, WithoutTheDriverNothingIsFound)
{
    // A process that would see only 64 bytes of each function gets no
    // driver: the scan must not judge bridges by truncated spaces.
    HostMachine m;
    TestPlatform platform(std::make_unique<HostKernelIo>(m.sys.root(), false));
    DebugLevel level{1};
    CKrv857xPcieCtrl ctrl;
    EXPECT_EQ(ctrl.InitPcie(), 0);
    EXPECT_TRUE(platform.capture().contains("CKrv857xPcieCtrl::InitPcie") &&
                platform.capture().contains("load krvio driver fail"));
    EXPECT_EQ(ctrl.wConfigReadWord(1, 0, 0, 0), 0xFFFF);
    EXPECT_EQ(ctrl.nScanPcieTargets(0, 0), 0);
}

// This machine, read only: every function the MCFG window reaches reads the
// IDs its sysfs folder names.
TEST(PcieHost, ThisMachinesFunctionsReadTheirSysfsIds)
{
    namespace fs = std::filesystem;
    if (!host::processReadsWholeConfigSpace() || !fs::exists("/sys/firmware/acpi/tables/MCFG"))
        GTEST_SKIP() << "needs root and an MCFG table";
    TestPlatform platform(std::make_unique<HostKernelIo>());
    CKrv857xPcieCtrl ctrl;
    ASSERT_EQ(ctrl.InitPcie(), 1);
    auto hex = [](const fs::path& p) {
        std::ifstream f(p);
        std::string s;
        f >> s;
        return uint32_t(std::stoul(s, nullptr, 16));
    };
    int checked = 0;
    for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices")) {
        unsigned segment = 0, bus = 0, device = 0, function = 0;
        const std::string name = entry.path().filename().string();
        ASSERT_EQ(std::sscanf(name.c_str(), "%x:%x:%x.%x", &segment, &bus, &device, &function), 4) << name;
        bool reached = false;
        for (int i = 0; i < ctrl.nMcfgCount(); ++i) {
            const PcieMcfgAllocation& a = ctrl.mcfgAllocation(i);
            if (a.wSegment == segment && a.ucStartBus <= bus && bus <= a.ucEndBus)
                reached = true;
        }
        // The PCIe side reads segment 0 only; the others are no tunnel's.
        if (segment != 0)
            continue;
        SCOPED_TRACE(name);
        const uint16_t vendor = ctrl.wConfigReadWord(uint8_t(bus), uint8_t(device), uint8_t(function), 0);
        const uint16_t id = ctrl.wConfigReadWord(uint8_t(bus), uint8_t(device), uint8_t(function), 2);
        EXPECT_EQ(vendor, reached ? hex(entry.path() / "vendor") : 0xFFFF);
        EXPECT_EQ(id, reached ? hex(entry.path() / "device") : 0xFFFF);
        checked += reached;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace krv::test
