// The host's KrvIo driver stand-in on a fake sysfs tree: its services, the
// ACPI tables, and physical-memory reads and writes of the ECAM windows
// answered from the functions' config files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/KrvIoProtocol.h"
#include "platform/LastError.h"
#include "platform/host/HostKernelIo.h"
#include "platform/host/HostPciConfig.h"
#include "tests/support/PciSysfsFixture.h"

namespace krv::test {
namespace {

constexpr uint64_t kBase = 0xE0000000;
constexpr uint64_t kHighBase = 0x4000000000;  // a second segment's window above 4 GiB

// Builds an ECAM address from the base plus bus, device, function and offset fields. For example,
// ecam(kBase, 1, 3, 2, 0x790) = 0xE0000000 + 0x100000 + 0x18000 + 0x2000 + 0x790 = 0xE011A790.
uint64_t ecam(uint64_t base, int bus, int device, int function, int offset)
{
    // Nothing is masked, so callers must keep device below 32, function below 8 and offset below
    // 4096, or the fields run into each other.
    return base + (uint64_t(bus) << 20 | uint64_t(device) << 15 | uint64_t(function) << 12 | uint64_t(offset));
}

struct HostDriver : ::testing::Test {
    HostDriver()
    {
        // Each window is base, segment, first bus and last bus. Segment 0 spans buses 0 to 3 at
        // kBase, and segment 1 holds only bus 0 at kHighBase.
        sys.setMcfg({{kBase, 0, 0, 3}, {kHighBase, 1, 0, 0}});
        // Functions are added as segment, bus, device, function. This host bridge is given only
        // 256 bytes of config space, as a conventional function.
        sys.addFunction(0, 0, 0, 0, pciSpace(0x8086, 0x29C0, 0x060000, 0x00, kPciPlain, 256));
        // The upstream port at 01:03.2 is the bridge the write tests accept. Its space reaches
        // offset 0xFFF, as the write case at 0xFFC shows.
        sys.addFunction(0, 1, 3, 2, pciSpace(0x2C4B, 0x8574, 0x060400, 0x01, kPciUpstreamPort));
        sys.addFunction(0, 3, 0, 0, pciSpace(0x1D79, 0x2263, 0x010802, 0x00, kPciEndpoint));
        // Sysfs has this function, but bus 4 is past segment 0's last bus, so its addresses are
        // refused rather than read as empty.
        sys.addFunction(0, 4, 0, 0, pciSpace(0x1D79, 0x2264, 0x010802, 0x00, kPciEndpoint));  // past the window
        sys.addFunction(1, 0, 2, 0, pciSpace(0x1B36, 0x000D, 0x0C0330, 0x00, kPciEndpoint));
        // A second bridge with a 256-byte space, used to show that writes past its end change
        // nothing.
        sys.addFunction(0, 1, 4, 0, pciSpace(0x2C4B, 0x8575, 0x060400, 0x01, kPciPlain, 256));  // conventional
    }
    // Uses EXPECT rather than ASSERT, so a failed create or start still returns whatever
    // openDevice gives. Callers check the result for null themselves.
    std::unique_ptr<KernelIoDevice> open(HostKernelIo& io)
    {
        EXPECT_TRUE(io.createService("KRVIO", "/opt/krv/KrvIo64.sys"));
        EXPECT_TRUE(io.startService("KRVIO"));
        return io.openDevice(krvio::kDevicePath);
    }
    // One memory read in the 16-byte request form: the bytes, or the error.
    static bool read(KernelIoDevice& d, uint64_t address, uint32_t length, uint32_t& value)
    {
        // The 16-byte read request is the low address dword, the high address dword, the length in
        // bytes, and a zero dword.
        uint32_t req[4] = {uint32_t(address), uint32_t(address >> 32), length, 0};
        uint32_t returned = 0;
        // Clearing value first lets a 1- or 2-byte read compare as a plain number. For example,
        // the 2-byte vendor read yields exactly 0x8086.
        value = 0;
        if (!d.control(krvio::kReadMemory, req, sizeof req, &value, sizeof value, returned)) {
            // On failure the error code goes into value, so a case table can check the read result
            // and the refusal code in one field.
            value = lastError();
            return false;
        }
        // A successful read must report exactly as many bytes as were asked for.
        EXPECT_EQ(returned, length);
        return true;
    }

    // One register write: 0 when answered as done, else the error.
    static uint32_t write(KernelIoDevice& d, uint64_t address, uint32_t length, uint32_t value)
    {
        // The 12-byte write request carries only the low 32 address bits, then the length, then
        // the value. An address above 4 GiB therefore arrives cut short.
        uint32_t req[3] = {uint32_t(address), length, value};
        // Seeding returned with 7 shows whether control sets it: the check below wants the length
        // on success and 0 on failure.
        uint32_t returned = 7;
        const bool ok = d.control(krvio::kWriteMemory, req, sizeof req, nullptr, 0, returned);
        EXPECT_EQ(returned, ok ? length : 0u);
        return ok ? 0u : lastError();
    }
    // Accepting as the PCIe side's scan does: 0, else the error.
    static uint32_t accept(HostKernelIo& io, uint64_t function, uint32_t ids)
    {
        // The ids word packs the vendor ID in its low 16 bits and the device ID in its high 16
        // bits. So 0x85742C4B names vendor 0x2C4B and device 0x8574.
        return io.acceptPcieBridge(function, uint16_t(ids), uint16_t(ids >> 16)) ? 0u : lastError();
    }

    // Each test gets its own tree, built by the constructor above.
    PciSysfsFixture sys;
};

TEST_F(HostDriver, ServicesRunOnlyForAProcessThatReadsWholeConfigSpaces)
{
    // Built with false, every service call is refused as access denied, and the device path is
    // reported as not found.
    HostKernelIo denied(sys.root(), false);
    // Each refusal as the service control manager gives it to a non-administrator.
    EXPECT_FALSE(denied.createService("KRVIO", "/opt/krv/KrvIo64.sys"));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_FALSE(denied.startService("KRVIO"));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_FALSE(denied.deleteService("KRVIO"));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(denied.openDevice(krvio::kDevicePath), nullptr);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);

    HostKernelIo io(sys.root(), true);
    // Opening the device fails until the service has been both created and started.
    EXPECT_EQ(io.openDevice(krvio::kDevicePath), nullptr);  // nothing runs yet
    EXPECT_FALSE(io.startService("KRVIO"));
    EXPECT_EQ(lastError(), winerr::kServiceDoesNotExist);
    ASSERT_TRUE(io.createService("KRVIO", "/opt/krv/KrvIo64.sys"));
    EXPECT_FALSE(io.createService("KRVIO", "/opt/krv/KrvIo64.sys"));
    // Creating a name that already exists fails with its own code, distinct from the access and
    // not-found errors.
    EXPECT_EQ(lastError(), 1073u);
    ASSERT_TRUE(io.startService("KRVIO"));
    EXPECT_FALSE(io.startService("KRVIO"));
    EXPECT_EQ(lastError(), winerr::kServiceAlreadyRunning);
    // Only krvio::kDevicePath opens; any other device name gives null.
    EXPECT_EQ(io.openDevice("\\\\.\\Other"), nullptr);
    auto device = io.openDevice(krvio::kDevicePath);
    ASSERT_NE(device, nullptr);
    uint32_t value = 0;
    // A read succeeds while the service runs, which gives the failed read after the stop below
    // something to contrast with.
    EXPECT_TRUE(read(*device, ecam(kBase, 0, 0, 0, 0), 2, value));
    ASSERT_TRUE(io.stopService("KRVIO"));
    EXPECT_FALSE(io.stopService("KRVIO"));
    // Stopping a service that is not running fails with its own code.
    EXPECT_EQ(lastError(), 1062u);
    // The handle stays, but the driver behind it is gone.
    EXPECT_FALSE(read(*device, ecam(kBase, 0, 0, 0, 0), 2, value));
    // The read helper put the error in value, so here value holds the invalid-handle code rather
    // than a register.
    EXPECT_EQ(value, winerr::kInvalidHandle);
    ASSERT_TRUE(io.deleteService("KRVIO"));
    // Deleting twice fails the same way starting an unknown service does.
    EXPECT_FALSE(io.deleteService("KRVIO"));
    EXPECT_EQ(lastError(), winerr::kServiceDoesNotExist);
}

TEST_F(HostDriver, OffersTheMachinesAcpiTables)
{
    HostKernelIo io(sys.root(), true);
    const uint32_t acpi = firmwareProvider("ACPI");
    // A null buffer with size 0 returns the bytes needed. Four table IDs of 4 bytes each make 16.
    const uint32_t need = io.enumFirmwareTables(acpi, nullptr, 0);
    ASSERT_EQ(need, 4 * sizeof(uint32_t));
    std::vector<uint32_t> ids(4, 0);
    // A buffer one byte short gets the needed size back, and the zero-filled vector shows nothing
    // was copied.
    EXPECT_EQ(io.enumFirmwareTables(acpi, ids.data(), need - 1), need);  // too small: nothing copied
    EXPECT_EQ(ids, std::vector<uint32_t>(4, 0));
    EXPECT_EQ(io.enumFirmwareTables(acpi, ids.data(), need), need);
    EXPECT_EQ(ids, (std::vector<uint32_t>{firmwareTableId("APIC"), firmwareTableId("MCFG"), firmwareTableId("SSDT"),
                                          firmwareTableId("SSDT")}));

    const uint32_t mcfg = firmwareTableId("MCFG");
    std::vector<uint8_t> table(512, 0);
    // The size query for MCFG matches the bytes of the table the fixture built from its windows.
    EXPECT_EQ(io.getFirmwareTable(acpi, mcfg, nullptr, 0), sys.mcfg().size());
    EXPECT_EQ(io.getFirmwareTable(acpi, mcfg, table.data(), uint32_t(table.size())), sys.mcfg().size());
    EXPECT_TRUE(std::equal(sys.mcfg().begin(), sys.mcfg().end(), table.begin()));
    // Of several tables of one kind, the first.
    EXPECT_EQ(io.getFirmwareTable(acpi, firmwareTableId("SSDT"), table.data(), uint32_t(table.size())), 40u);
    EXPECT_EQ(table[0], 0x21);

    // A table the machine lacks returns 0 bytes and sets the not-found error.
    EXPECT_EQ(io.getFirmwareTable(acpi, firmwareTableId("DMAR"), table.data(), uint32_t(table.size())), 0u);
    EXPECT_EQ(lastError(), winerr::kNotFound);
    // Any provider other than ACPI gives 0, both for fetching a table and for listing tables.
    EXPECT_EQ(io.getFirmwareTable(firmwareProvider("RSMB"), mcfg, table.data(), uint32_t(table.size())), 0u);
    EXPECT_EQ(io.enumFirmwareTables(firmwareProvider("FIRM"), nullptr, 0), 0u);
}

TEST_F(HostDriver, ReadsConfigSpaceThroughEcamAddressesAndRefusesWhatNoRegisterIs)
{
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    // Each read starts from this sentinel, so a case whose read never wrote value would show up as
    // a mismatch.
    constexpr uint32_t kRefused = 0xDEAD;
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t length;
        uint32_t expect;  // the value read, or the error when `refused`
        bool refused = false;
    } cases[] = {
        {"vendor of 00:00.0", ecam(kBase, 0, 0, 0, 0), 2, 0x8086},
        {"IDs of 01:03.2", ecam(kBase, 1, 3, 2, 0), 4, 0x85742C4B},
        {"class byte of 03:00.0", ecam(kBase, 3, 0, 0, 0x0B), 1, 0x01},
        {"a function without a node", ecam(kBase, 2, 0, 0, 0), 4, 0xFFFFFFFF},
        {"function 1 of a single-function device", ecam(kBase, 3, 0, 1, 0), 2, 0xFFFF},
        {"past a conventional function's 256 bytes", ecam(kBase, 0, 0, 0, 0x100), 4, 0xFFFFFFFF},
        {"the PCI Express capability of 01:03.2", ecam(kBase, 1, 3, 2, 0x82), 2, 0x0052},
        {"segment 1 above 4 GiB", ecam(kHighBase, 0, 2, 0, 0), 4, 0x000D1B36},
        {"a bus past the window (sysfs has it)", ecam(kBase, 4, 0, 0, 0), 2, krvio::kInvalidAddress, true},
        {"below the window", kBase - 4, 4, krvio::kInvalidAddress, true},
        {"segment 1 past its only bus", ecam(kHighBase, 1, 0, 0, 0), 2, krvio::kInvalidAddress, true},
        {"a word at an odd address", ecam(kBase, 0, 0, 0, 1), 2, winerr::kInvalidParameter, true},
        {"a dword across two words", ecam(kBase, 0, 0, 0, 2), 4, winerr::kInvalidParameter, true},
        {"three bytes", ecam(kBase, 0, 0, 0, 0), 3, winerr::kInvalidParameter, true},
        {"nothing", ecam(kBase, 0, 0, 0, 0), 0, winerr::kInvalidParameter, true},
    };
    // Over the cases: an empty slot reads as all ones at the length asked (0xFFFF for 2 bytes). An
    // address outside every window fails with kInvalidAddress, even where sysfs has the function.
    // A misaligned access, or a length other than 1, 2 or 4, fails as an invalid parameter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t value = kRefused;
        EXPECT_EQ(read(*device, c.address, c.length, value), !c.refused);
        EXPECT_EQ(value, c.expect);
    }
    // The 12-byte form carries a 32-bit address.
    uint32_t req[3] = {uint32_t(ecam(kBase, 3, 0, 0, 2)), 2, 0};
    // The 12-byte request below has no high address dword, so it can reach only windows below 4
    // GiB.
    uint32_t value = 0, returned = 0;
    ASSERT_TRUE(device->control(krvio::kReadMemory, req, sizeof req, &value, sizeof value, returned));
    // Offset 2 of 03:00.0 is its device ID, 0x2263, read as one 2-byte word.
    EXPECT_EQ(value, 0x2263u);
}

TEST_F(HostDriver, WritesOneAlignedRegisterInsideTheFunctionsFileAndNothingElse)
{
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    // Writes are answered only for accepted bridges, so both bridges are accepted before any case
    // runs. The other functions stay unaccepted on purpose.
    ASSERT_EQ(accept(io, ecam(kBase, 1, 3, 2, 0), 0x85742C4B), 0u);
    ASSERT_EQ(accept(io, ecam(kBase, 1, 4, 0, 0), 0x85752C4B), 0u);
    // These copies are taken before the writes, to show afterwards which files changed and which
    // did not.
    const std::vector<uint8_t> up = sys.configBytes(0, 1, 3, 2);
    const std::vector<uint8_t> conventional = sys.configBytes(0, 1, 4, 0);
    const std::vector<uint8_t> host = sys.configBytes(0, 0, 0, 0);
    const std::vector<uint8_t> drive = sys.configBytes(0, 3, 0, 0);
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t length;
        uint32_t error;  // 0: answered as done
    } cases[] = {
        {"the doorbell byte", ecam(kBase, 1, 3, 2, 0x790), 1, 0},
        {"a word of the command block", ecam(kBase, 1, 3, 2, 0x782), 2, 0},
        {"a dword of the data window", ecam(kBase, 1, 3, 2, 0x700), 4, 0},
        {"the last dword of the space", ecam(kBase, 1, 3, 2, 0xFFC), 4, 0},
        {"past a conventional function's 256 bytes", ecam(kBase, 1, 4, 0, 0x100), 4, 0},
        // Only the bridges named take writes.
        {"the drive's controller", ecam(kBase, 3, 0, 0, 0x3C), 1, winerr::kAccessDenied},
        {"the host bridge", ecam(kBase, 0, 0, 0, 0x10), 4, winerr::kAccessDenied},
        {"a function without a node", ecam(kBase, 2, 0, 0, 0x10), 4, winerr::kAccessDenied},
        {"a word at an odd address", ecam(kBase, 3, 0, 0, 0x11), 2, winerr::kInvalidParameter},
        {"a dword across two words", ecam(kBase, 3, 0, 0, 0x12), 4, winerr::kInvalidParameter},
        {"three bytes", ecam(kBase, 3, 0, 0, 0x10), 3, winerr::kInvalidParameter},
        {"nothing", ecam(kBase, 3, 0, 0, 0x10), 0, winerr::kInvalidParameter},
        {"a bus past the window (sysfs has it)", ecam(kBase, 4, 0, 0, 0x10), 4, krvio::kInvalidAddress},
        {"below the window", kBase - 4, 4, krvio::kInvalidAddress},
        // The record's address has 32 bits: the window above 4 GiB is cut to
        // a low address, which no window holds.
        {"segment 1 above 4 GiB", ecam(kHighBase, 0, 2, 0, 0x10), 4, krvio::kInvalidAddress},
    };
    // Every case writes 0xA1B2C3D4, and only the low length bytes of it land.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(write(*device, c.address, c.length, 0xA1B2C3D4), c.error);
    }
    // Bytes land little-endian. A 1-byte write stores 0xD4, a 2-byte write stores D4 C3, and a
    // 4-byte write stores D4 C3 B2 A1.
    std::vector<uint8_t> want = up;
    want[0x790] = 0xD4;
    want[0x782] = 0xD4, want[0x783] = 0xC3;
    want[0x700] = 0xD4, want[0x701] = 0xC3, want[0x702] = 0xB2, want[0x703] = 0xA1;
    want[0xFFC] = 0xD4, want[0xFFD] = 0xC3, want[0xFFE] = 0xB2, want[0xFFF] = 0xA1;
    EXPECT_EQ(sys.configBytes(0, 1, 3, 2), want);
    // Dropped writes left the other files as they were, none grew, and no
    // file appeared for the empty slot.
    EXPECT_EQ(sys.configBytes(0, 1, 4, 0), conventional);
    EXPECT_EQ(sys.configBytes(0, 0, 0, 0), host);
    EXPECT_EQ(sys.configBytes(0, 3, 0, 0), drive);
    // A write aimed at the empty 02:00.0 slot must not create a config file there.
    EXPECT_FALSE(std::filesystem::exists(sys.configPath(0, 2, 0, 0)));
    // A write reads back through the same device, mapped or not.
    uint32_t value = 0;
    // The read goes through the same config file, so it returns the dword written at 0x700.
    EXPECT_TRUE(read(*device, ecam(kBase, 1, 3, 2, 0x700), 4, value));
    EXPECT_EQ(value, 0xA1B2C3D4u);
    // The 16-byte form is a read request's, never a write's.
    uint32_t wide[4] = {uint32_t(ecam(kBase, 1, 3, 2, 0x790)), 0, 1, 0x5A};
    uint32_t returned = 0;
    // A write request the size of a read's 16-byte form is rejected as an invalid parameter, and
    // the file stays as it was.
    EXPECT_FALSE(device->control(krvio::kWriteMemory, wide, sizeof wide, nullptr, 0, returned));
    EXPECT_EQ(lastError(), winerr::kInvalidParameter);
    EXPECT_EQ(sys.configBytes(0, 1, 3, 2), want);
}

TEST_F(HostDriver, AcceptsForWritesOnlyABridgeThatIsThereWithTheIdsNamed)
{
    HostKernelIo io(sys.root(), true);
    // Accepting needs a running driver; before one is started the call fails as an invalid handle.
    EXPECT_EQ(accept(io, ecam(kBase, 1, 3, 2, 0), 0x85742C4B), winerr::kInvalidHandle);  // no driver runs
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    const uint64_t up = ecam(kBase, 1, 3, 2, 0);
    const struct {
        const char* what;
        uint64_t function;
        uint32_t ids;
        uint32_t error;    // of the acceptance
        uint32_t written;  // of a write to the function after it
    } cases[] = {
        {"the upstream port, other IDs", up, 0x85732C4B, winerr::kAccessDenied, winerr::kAccessDenied},
        {"the drive's controller under its own IDs", ecam(kBase, 3, 0, 0, 0), 0x22631D79, winerr::kAccessDenied,
         winerr::kAccessDenied},
        {"the host bridge under its own IDs", ecam(kBase, 0, 0, 0, 0), 0x29C08086, winerr::kAccessDenied,
         winerr::kAccessDenied},
        {"no function there", ecam(kBase, 2, 0, 0, 0), 0xFFFFFFFF, winerr::kAccessDenied, winerr::kAccessDenied},
        {"outside every window", ecam(kBase, 4, 0, 0, 0), 0x22641D79, krvio::kInvalidAddress, krvio::kInvalidAddress},
        {"the upstream port", up, 0x85742C4B, 0, 0},
    };
    // Each case first tries to accept and then writes one byte at offset 0x3C. The right IDs at an
    // existing bridge come last, so only that write lands.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(accept(io, c.function, c.ids), c.error);
        EXPECT_EQ(write(*device, c.function + 0x3C, 1, 0x5A), c.written);
    }
    // Found again by a later scan and refused then, it loses its writes; and
    // a new start of the driver knows no bridge.
    EXPECT_EQ(accept(io, up, 0x11112222), winerr::kAccessDenied);
    EXPECT_EQ(write(*device, up + 0x3C, 1, 0x5B), winerr::kAccessDenied);
    ASSERT_EQ(accept(io, up, 0x85742C4B), 0u);
    // Stopping and starting the service forgets every accepted bridge. The write through the old
    // device handle is then refused again.
    ASSERT_TRUE(io.stopService("KRVIO"));
    ASSERT_TRUE(io.startService("KRVIO"));
    EXPECT_EQ(write(*device, up + 0x3C, 1, 0x5B), winerr::kAccessDenied);
    // Only the accepted write of 0x5A reached the bridge; neither 0x5B write landed. The drive's
    // byte at 0x3C stays 0.
    EXPECT_EQ(sys.configBytes(0, 1, 3, 2)[0x3C], 0x5A);
    EXPECT_EQ(sys.configBytes(0, 3, 0, 0)[0x3C], 0);
}

// A USB4 tunnel torn down can leave another function at the bridge's bus
// number: each burst of writes checks that the function there is still the
// one accepted, at its place in the tree and with its IDs, whether its
// window was mapped before the change or not.
TEST_F(HostDriver, ABridgeThatChangedUnderItsAddressTakesNoWrites)
{
    // The sysfs parent path the bridge sits under. Moving it to another port counts as a different
    // function even with the same IDs.
    const std::string port = "pci0000:00/0000:00:07.0";
    const std::vector<uint8_t> bridge = pciSpace(0x2C4B, 0x8573, 0x060400, 0x01, kPciUpstreamPort);
    const std::vector<uint8_t> drive = pciSpace(0x1D79, 0x2263, 0x010802, 0x00, kPciEndpoint);
    // Same device ID as bridge but a different vendor, so a check by IDs alone tells the two
    // apart.
    const std::vector<uint8_t> updated = pciSpace(0x1A2B, 0x8573, 0x060400, 0x01, kPciUpstreamPort);
    const struct {
        const char* what;
        std::function<void(PciSysfsFixture&)> change;
    } changes[] = {
        {"it left the bus", [](PciSysfsFixture& s) { s.removeFunction(0, 2, 0, 0); }},
        {"a drive came in its place",
         [&](PciSysfsFixture& s) { s.addFunction(0, 2, 0, 0, drive, port); }},
        {"the same IDs under another port",
         [&](PciSysfsFixture& s) {
             // The function is removed before being re-added under the other port, so only its
             // place in the tree changes.
             s.removeFunction(0, 2, 0, 0);
             s.addFunction(0, 2, 0, 0, bridge, "pci0000:00/0000:00:0d.0");
         }},
        {"its IDs changed in place",
         [&](PciSysfsFixture& s) { s.addFunction(0, 2, 0, 0, updated, port); }},
    };
    // Bus 2 has no function in the fixture, so each iteration puts the bridge there itself and
    // removes it at the end.
    const uint64_t at = ecam(kBase, 2, 0, 0, 0);
    for (bool mapped : {false, true}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(testing::Message() << c.what << (mapped ? ", mapped before" : ""));
            // A fresh HostKernelIo per iteration, so an acceptance from an earlier case cannot
            // carry over.
            HostKernelIo io(sys.root(), true);
            auto device = open(io);
            ASSERT_NE(device, nullptr);
            sys.addFunction(0, 2, 0, 0, bridge, port);
            ASSERT_EQ(accept(io, at, 0x85732C4B), 0u);
            // This first write succeeds, which shows that the refusal after the change comes from
            // the change itself.
            ASSERT_EQ(write(*device, at + 0x790, 1, 0x5A), 0u);
            // Map requests are the low address dword, a length of 4096 (one function's space) and
            // zero.
            uint32_t req[3] = {uint32_t(at), 4096, 0};
            uint8_t token[8];
            uint32_t returned = 0;
            if (mapped) {
                ASSERT_TRUE(device->control(krvio::kMapPhysical, req, sizeof req, token, sizeof token, returned));
            }
            c.change(sys);
            // The snapshot is taken after the change, so any byte the refused write left behind
            // would show.
            const std::vector<uint8_t> now = sys.configBytes(0, 2, 0, 0);
            EXPECT_EQ(write(*device, at + 0x790, 1, 0x5B), winerr::kAccessDenied);
            EXPECT_EQ(sys.configBytes(0, 2, 0, 0), now);
            if (mapped) {
                ASSERT_TRUE(device->control(krvio::kUnmapPhysical, req, sizeof req, nullptr, 0, returned));
            }
            // Clearing the slot leaves bus 2 empty for the next iteration's addFunction.
            sys.removeFunction(0, 2, 0, 0);
        }
    }
    // A bridge that came back with the settings' IDs is written again once
    // a scan has accepted it under them.
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    sys.addFunction(0, 2, 0, 0, updated, port);
    // Only after an acceptance under the new IDs 0x85731A2B does the bridge take writes again.
    ASSERT_EQ(accept(io, at, 0x85731A2B), 0u);
    EXPECT_EQ(write(*device, at + 0x790, 1, 0x5A), 0u);
    EXPECT_EQ(sys.configBytes(0, 2, 0, 0)[0x790], 0x5A);
}

TEST_F(HostDriver, PortIoAndCommandRecordsStayRefused)
{
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    const std::vector<uint8_t> before = sys.configBytes(0, 1, 3, 2);
    // A port request naming the 0xCF8 port with length 4 and a value. It must be refused without
    // touching anything.
    uint32_t port[3] = {0xCF8, 4, 0x80010000};
    // A 44-byte record with its first three dwords set and the rest zero.
    uint32_t record[11] = {1, 3, 2};
    const struct {
        uint32_t code;
        const void* in;
        uint32_t length;
    } refused[] = {
        {krvio::kWritePort, port, sizeof port},
        {krvio::kReadPort, port, sizeof port},
        {krvio::kCommandWrite, record, sizeof record},
        {krvio::kCommandWriteAll, record, sizeof record},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.code);
        uint8_t out[44] = {};
        // Seeded with 7 so the check below proves that a refused call sets returned to 0.
        uint32_t returned = 7;
        EXPECT_FALSE(device->control(r.code, r.in, r.length, out, sizeof out, returned));
        EXPECT_EQ(lastError(), winerr::kNotSupported);
        EXPECT_EQ(returned, 0u);
    }
    // None of the refused records reached the upstream port's config file.
    EXPECT_EQ(sys.configBytes(0, 1, 3, 2), before);
}

TEST_F(HostDriver, AProcessThatMayNotWriteConfigSpaceIsToldSo)
{
    // Root can write a file even without write permission, so the check would not hold when
    // running as root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file all the same";
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    // Accepting first means the refusal below comes from the file's permissions, not from an
    // unaccepted bridge. Both give kAccessDenied.
    ASSERT_EQ(accept(io, ecam(kBase, 1, 3, 2, 0), 0x85742C4B), 0u);
    // Leaves the config file readable but not writable by its owner.
    std::filesystem::permissions(sys.configPath(0, 1, 3, 2), std::filesystem::perms::owner_read);
    const std::vector<uint8_t> before = sys.configBytes(0, 1, 3, 2);
    uint32_t req[3] = {uint32_t(ecam(kBase, 1, 3, 2, 0x790)), 1, 0x5A};
    uint32_t returned = 0;
    EXPECT_FALSE(device->control(krvio::kWriteMemory, req, sizeof req, nullptr, 0, returned));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(sys.configBytes(0, 1, 3, 2), before);
}

TEST_F(HostDriver, AMappedWindowReadsTheFunctionAsItIsWhileAFunctionComesAndGoes)
{
    HostKernelIo io(sys.root(), true);
    auto device = open(io);
    ASSERT_NE(device, nullptr);
    auto map = [&](uint64_t address, uint64_t& token) {
        uint32_t req[3] = {uint32_t(address), 4096, 0};
        uint8_t reply[8] = {};
        uint32_t returned = 0;
        // The reply is an 8-byte token, and a successful map reports pointer size as the bytes
        // returned.
        bool ok = device->control(krvio::kMapPhysical, req, sizeof req, reply, sizeof reply, returned);
        // The token is copied even when the map failed, so after a failure it holds the zeroed
        // reply.
        std::memcpy(&token, reply, sizeof token);
        EXPECT_EQ(returned, ok ? sizeof(void*) : 0u);
        return ok;
    };
    auto unmap = [&](uint64_t token) {
        // Unmapping sends only the token's low 32 bits as the address, with the same 4096 length.
        uint32_t req[3] = {uint32_t(token), 4096, 0};
        uint32_t returned = 0;
        return device->control(krvio::kUnmapPhysical, req, sizeof req, nullptr, 0, returned);
    };
    const uint64_t slot = ecam(kBase, 2, 0, 0, 0);
    uint64_t token = 0;
    uint32_t value = 0;
    // Reading an empty slot leaves no trace: a function that arrives there is read next time.
    ASSERT_TRUE(map(slot, token));
    // The token is the physical address itself, so reads through it are ordinary ECAM reads.
    EXPECT_EQ(token, slot);
    EXPECT_TRUE(read(*device, token, 2, value));
    EXPECT_EQ(value, 0xFFFFu);
    EXPECT_TRUE(unmap(token));
    sys.addFunction(0, 2, 0, 0, pciSpace(0x2C4B, 0x8575, 0x060400, 0x01, kPciDownstreamPort));
    ASSERT_TRUE(map(slot, token));
    // Offset 2 is the device ID of the function added after the first unmap. This shows no data
    // from the empty read was kept.
    EXPECT_TRUE(read(*device, token + 2, 2, value));
    EXPECT_EQ(value, 0x8575u);
    EXPECT_TRUE(unmap(token));
    // And one that leaves reads as no function at all.
    sys.removeFunction(0, 2, 0, 0);
    ASSERT_TRUE(map(slot, token));
    EXPECT_TRUE(read(*device, token, 4, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_TRUE(unmap(token));

    // A second unmap of the same token fails as an invalid parameter.
    EXPECT_FALSE(unmap(token));  // unmapped already
    EXPECT_EQ(lastError(), winerr::kInvalidParameter);
    // Mapping fails with kInvalidAddress where no window covers the address, even though sysfs
    // holds bus 4.
    EXPECT_FALSE(map(ecam(kBase, 4, 0, 0, 0), token));  // no configuration space there
    EXPECT_EQ(lastError(), krvio::kInvalidAddress);
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// What the firmware's table says decides which addresses are configuration
// space; a table that lies about its length or its windows must not make
// the host read past it or wrap an address.
TEST(HostMcfg, TakesTheWindowsTheTableReallyHolds)
{
    // Builds the fixture's MCFG table for the given windows. It then overwrites the header's
    // length field at byte 4 with the true size plus lengthDelta, and cuts cut bytes off the end.
    auto table = [](std::vector<McfgWindow> windows, int lengthDelta = 0, size_t cut = 0) {
        PciSysfsFixture sys;
        sys.setMcfg(windows);
        std::vector<uint8_t> t = sys.mcfg();
        const uint32_t length = uint32_t(int(t.size()) + lengthDelta);
        // The length is copied in host byte order, which the table's little-endian field matches
        // on a little-endian machine.
        std::memcpy(t.data() + 4, &length, 4);
        t.resize(t.size() - cut);
        return t;
    };
    // Windows are base, segment, first bus and last bus. Both here are valid, so any count below 2
    // comes from the damage done to the bytes.
    const McfgWindow a{0xE0000000, 0, 0, 255}, b{0x4000000000, 1, 0, 15};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t windows;
    } cases[] = {
        {"two windows", table({a, b}), 2},
        {"no table", {}, 0},
        {"a header only", table({}), 0},
        {"a length that claims more than the bytes", table({a, b}, 64), 2},
        {"bytes cut inside the second window", table({a, b}, 0, 8), 1},
        {"a length shorter than the header", table({a}, -30), 0},
        {"a reversed bus range", table({{0xE0000000, 0, 9, 2}}), 0},
        {"a window past the end of the address space", table({{~uint64_t{0} - 4096, 0, 0, 0}}), 0},
    };
    // A length past the bytes still yields only the windows the bytes hold. A cut inside the
    // second window keeps only the first. A reversed bus range, 9 to 2, is dropped. A base 4096
    // below the top wraps once even one bus's 1 MiB is added, so it is dropped too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::parseMcfg(c.bytes).size(), c.windows);
    }
    // A window whose buses start above 0 still counts its base from bus 0.
    std::vector<host::EcamAllocation> w = host::parseMcfg(table({{0xE0000000, 2, 0x40, 0x7F}}));
    ASSERT_EQ(w.size(), 1u);
    // Bus 0x3F maps below the window's first bus, so no location is found.
    EXPECT_FALSE(host::locateEcam(w, 0xE0000000 + (uint64_t{0x3F} << 20)));
    // 0xE4000000 + (0x1F << 15 = 0xF8000) + (7 << 12 = 0x7000) + 0xFFC = 0xE40FFFFC, the last
    // dword of the window's first bus.
    std::optional<host::ConfigLocation> at = host::locateEcam(w, 0xE0000000 + (uint64_t{0x40} << 20 | 0x1F << 15 | 7 << 12 | 0xFFC));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->segment, 2);
    EXPECT_EQ(at->bus, 0x40);
    EXPECT_EQ(at->device, 0x1F);
    EXPECT_EQ(at->function, 7);
    EXPECT_EQ(at->offset, 0xFFC);
    // Bus 0x80 is one past the window's last bus, 0x7F.
    EXPECT_FALSE(host::locateEcam(w, 0xE0000000 + (uint64_t{0x80} << 20)));
    // The path gives the segment as four hex digits, then bus, device and function in lower-case
    // hex, under bus/pci/devices.
    EXPECT_EQ(host::configFilePath("/sys", *at), "/sys/bus/pci/devices/0002:40:1f.7/config");
}

}  // namespace
}  // namespace krv::test
