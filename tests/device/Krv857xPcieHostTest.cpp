// The PCIe side object on the host backend: the MCFG table and every
// configuration access of the discovery and the mailbox goes to a sysfs
// tree, a fixture here and this machine's own /sys in the read-only check
// at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "device/Krv857xPcieCtrl.h"
#include "platform/KrvIoProtocol.h"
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

    // The scan finds the upstream port and rings its mailbox; nothing here
    // answers as a bridge, so it is not counted. Only the mailbox's command
    // block and doorbell were written; the downstream port, the drive and
    // the bridge past the window are never asked.
    std::vector<uint8_t> want = m.sys.configBytes(0, 1, 0, 0);
    const std::vector<uint8_t> others[] = {m.sys.configBytes(0, 2, 0, 0), m.sys.configBytes(0, 3, 0, 0),
                                           m.sys.configBytes(0, 5, 0, 0)};
    platform.capture().clear();
    EXPECT_EQ(ctrl.nScanPcieTargets(0x1D79, 0x2263), 0);
    EXPECT_EQ(countOf(platform.capture().joined(), "CKrv857xPcieCtrl::pcie_R"), 1u) << platform.capture().joined();
    const uint8_t firmwareRead[8] = {0xE4, 6, 0x50, 0x07, 0xF0, 0, 0, 0};
    std::copy(std::begin(firmwareRead), std::end(firmwareRead), want.begin() + 0x780);
    want[0x790] = 0x5A;
    EXPECT_EQ(m.sys.configBytes(0, 1, 0, 0), want);
    EXPECT_EQ(m.sys.configBytes(0, 2, 0, 0), others[0]);
    EXPECT_EQ(m.sys.configBytes(0, 3, 0, 0), others[1]);
    EXPECT_EQ(m.sys.configBytes(0, 5, 0, 0), others[2]);
}

// The bridge firmware's side of the mailbox on a fixture function: when the
// doorbell rings it takes the command block, hands in the answer at the
// window (or takes the chunk going out) and answers 0xA5. It looks each time
// the test's virtual clock moves, which is when the system waits for it.
class MailboxBridge {
public:
    MailboxBridge(PciSysfsFixture& sys, uint8_t bus) : path_(sys.configPath(0, bus, 0, 0)) {}

    void look()
    {
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        auto at = [&](uint16_t offset, uint8_t* out, size_t n) {
            f.seekg(offset);
            f.read(reinterpret_cast<char*>(out), std::streamsize(n));
        };
        uint8_t doorbell = 0;
        at(0x790, &doorbell, 1);
        if (doorbell != 0x5A)
            return;
        std::array<uint8_t, 8> block{};
        at(0x780, block.data(), block.size());
        std::array<uint8_t, 128> window{};
        at(0x700, window.data(), window.size());
        blocks.push_back(block);
        if (block[0] == 0xE5)
            written.insert(written.end(), window.begin(), window.end());
        else if (block[0] == 0xEC && block[1] == 0x50)
            window = {0x2C, 0x4B, 0x85, 0x74};  // vendor and device, high byte first
        else
            for (size_t i = 0; i < window.size(); ++i)
                window[i] = uint8_t(0x10 + i);
        f.seekp(0x700);
        f.write(reinterpret_cast<const char*>(window.data()), std::streamsize(window.size()));
        f.seekp(0x790);
        f.put(char(0xA5));
    }

    std::vector<std::array<uint8_t, 8>> blocks;
    std::vector<uint8_t> written;

private:
    std::string path_;
};

// The scan on `m` counts the bridge at bus 1, and a register write reaches its mailbox.
void scanAndWriteARegister(HostMachine& m, uint16_t wVendorID, uint16_t wDeviceID)
{
    TestPlatform platform(std::make_unique<HostKernelIo>(m.sys.root(), true));
    MailboxBridge bridge(m.sys, 1);
    platform.virtualClock().setOnAdvance([&](uint64_t) { bridge.look(); });
    CKrv857xPcieCtrl ctrl;
    ASSERT_EQ(ctrl.InitPcie(), 1);
    ASSERT_EQ(ctrl.nScanPcieTargets(wVendorID, wDeviceID), 1);
    const PcieTargetInfo& info = ctrl.targetInfo(0);
    const uint8_t version[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    EXPECT_TRUE(std::equal(std::begin(version), std::end(version), info.m_ucFWVersion));
    EXPECT_EQ(info.m_wVID, 0x2C4B);
    EXPECT_EQ(info.m_wPID, 0x8574);
    ASSERT_FALSE(bridge.blocks.empty());
    EXPECT_EQ(bridge.blocks.front(), (std::array<uint8_t, 8>{0xE4, 6, 0x50, 0x07, 0xF0, 0, 0, 0}));
    EXPECT_NE(std::find(bridge.blocks.begin(), bridge.blocks.end(), std::array<uint8_t, 8>{0xEC, 0x50}),
              bridge.blocks.end());

    // A register write goes out through the window and the bridge takes it.
    const uint8_t value[3] = {0x5A, 0x01, 0x02};
    ASSERT_EQ(ctrl.pcie_AccessRegister(0, 1, 0xC8FF, const_cast<uint8_t*>(value), 3), 0);
    EXPECT_EQ(bridge.blocks.back(), (std::array<uint8_t, 8>{0xE5, 0x5A, 0x50, 0xC8, 0xFF, 0, 0, 0}));
    ASSERT_GE(bridge.written.size(), 3u);
    EXPECT_TRUE(std::equal(std::begin(value), std::end(value), bridge.written.end() - 128));
}

// The host's driver writes only to the functions the scan names to it: a
// bridge under the chip's IDs, and one whose configuration update gave its
// function the settings' IDs (found because the scan was asked for them).
TEST(PcieHost, TheScanCountsABridgeWhoseMailboxAnswersThroughConfigWrites)
{
    const struct {
        const char* what;
        uint16_t vendor, device;            // the function's IDs
        uint16_t askedVendor, askedDevice;  // the scan's requested pair
    } bridges[] = {
        {"the chip's IDs", 0x2C4B, 0x8574, 0x1D79, 0x2263},
        {"the settings' IDs", 0x1A2B, 0x8573, 0x1A2B, 0x8573},
    };
    for (const auto& b : bridges) {
        SCOPED_TRACE(b.what);
        HostMachine m;
        std::vector<uint8_t> up = pciSpace(b.vendor, b.device, 0x060400, 0x01, kPciUpstreamPort);
        up[0x788] = 0x74;
        up[0x789] = 0x85;
        m.sys.addFunction(0, 1, 0, 0, up);
        scanAndWriteARegister(m, b.askedVendor, b.askedDevice);
    }
}

TEST(PcieHost, WithoutTheDriverNothingIsFound)
{
    // A process that would see only 64 bytes of each function gets no
    // driver: the scan must not judge bridges by truncated spaces.
    // Without root that is the ordinary case, no failure: the line says so
    // at info, and a journal kept to errors has nothing of it.
    HostMachine m;
    TestPlatform platform(std::make_unique<HostKernelIo>(m.sys.root(), false));
    DebugLevel level{4};
    CKrv857xPcieCtrl ctrl;
    EXPECT_EQ(ctrl.InitPcie(), 0);
    const std::vector<std::string> lines = platform.capture().journalLines();
    const std::vector<LogPriority> priorities = platform.capture().journalPriorities();
    ASSERT_EQ(lines.size(), priorities.size());
    int nSaid = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(priorities[i], LogPriority::error) << lines[i];
        nSaid += lines[i].find("CKrv857xPcieCtrl::InitPcie") != std::string::npos &&
                 lines[i].find("load krvio driver fail: only root may load it") != std::string::npos;
    }
    EXPECT_EQ(nSaid, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(ctrl.wConfigReadWord(1, 0, 0, 0), 0xFFFF);
    EXPECT_EQ(ctrl.nScanPcieTargets(0, 0), 0);
}

// A platform that names no kernel I/O (a test's, a fuzz target's) has no
// driver and no firmware tables: the PCIe side finds nothing, and not one
// function of the machine the test runs on is read.
TEST(PcieHost, APlatformNamingNoKernelIoReachesNoFunctionOfThisMachine)
{
    TestPlatform platform;
    KernelIo& io = platform.kernelIo();
    EXPECT_EQ(io.enumFirmwareTables(firmwareProvider("ACPI"), nullptr, 0), 0u);
    EXPECT_EQ(io.getFirmwareTable(firmwareProvider("ACPI"), firmwareTableId("MCFG"), nullptr, 0), 0u);
    EXPECT_FALSE(io.createService("KrvIo", "KrvIo64.sys"));
    EXPECT_EQ(io.openDevice(krvio::kDevicePath), nullptr);
    DebugLevel level{1};
    CKrv857xPcieCtrl ctrl;
    EXPECT_EQ(ctrl.InitPcie(), 0);
    EXPECT_EQ(ctrl.nMcfgCount(), 0);
    EXPECT_EQ(ctrl.wConfigReadWord(0, 0, 0, 0), 0xFFFF);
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
