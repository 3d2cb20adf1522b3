// The KrvIo stand-in on the guest's real PCI functions: every register an
// ECAM read through the driver's device returns is the byte the kernel
// shows in the function's sysfs config file, at the address the machine's
// own MCFG table gives it.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestSupport.h"
#include "platform/KrvIoProtocol.h"
#include "platform/LastError.h"
#include "platform/host/HostKernelIo.h"
#include "platform/host/HostPciConfig.h"

namespace krv {
namespace {

struct Function {
    std::string address;  // "0000:00:1f.2"
    unsigned segment = 0, bus = 0, device = 0, function = 0;
    std::vector<uint8_t> config;
};

std::vector<Function> sysfsFunctions()
{
    std::vector<Function> out;
    DIR* dir = ::opendir("/sys/bus/pci/devices");
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        Function f;
        if (std::sscanf(e->d_name, "%x:%x:%x.%x", &f.segment, &f.bus, &f.device, &f.function) != 4)
            continue;
        f.address = e->d_name;
        std::ifstream in("/sys/bus/pci/devices/" + f.address + "/config", std::ios::binary);
        f.config.assign(std::istreambuf_iterator<char>(in), {});
        out.push_back(std::move(f));
    }
    ::closedir(dir);
    return out;
}

// The 16-byte request form: address low, address high, length, spare.
bool control(KernelIoDevice& device, uint32_t code, uint64_t address, uint32_t length, void* out,
             uint32_t outLength)
{
    const uint32_t request[4] = {uint32_t(address), uint32_t(address >> 32), length, 0};
    uint32_t returned = 0;
    return device.control(code, request, sizeof request, out, outLength, returned) && returned == outLength;
}

class GuestPciConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRV_GUEST_ONLY();
        ASSERT_TRUE(io_.createService("KrvIo", "/nowhere/KrvIo.sys")) << lastError();
        ASSERT_TRUE(io_.startService("KrvIo")) << lastError();
        device_ = io_.openDevice(krvio::kDevicePath);
        ASSERT_TRUE(device_) << lastError();
        std::vector<uint8_t> mcfg(4096);
        const uint32_t size = io_.getFirmwareTable(firmwareProvider("ACPI"), firmwareTableId("MCFG"),
                                                   mcfg.data(), uint32_t(mcfg.size()));
        ASSERT_GT(size, 44u) << "the guest's machine has no MCFG table";
        mcfg.resize(size);
        windows_ = host::parseMcfg(mcfg);
        ASSERT_FALSE(windows_.empty());
    }
    void TearDown() override
    {
        device_.reset();
        io_.stopService("KrvIo");
        io_.deleteService("KrvIo");
    }

    uint64_t ecam(const Function& f) const
    {
        for (const host::EcamAllocation& w : windows_)
            if (w.segment == f.segment && f.bus >= w.startBus && f.bus <= w.endBus)
                return w.base + (uint64_t{f.bus} << 20 | uint64_t{f.device} << 15 | uint64_t{f.function} << 12);
        ADD_FAILURE() << f.address << " lies in no ECAM window of the MCFG table";
        return 0;
    }

    HostKernelIo io_;
    std::unique_ptr<KernelIoDevice> device_;
    std::vector<host::EcamAllocation> windows_;
};

TEST_F(GuestPciConfig, EveryRegisterOfEveryFunctionReadsAsSysfsShowsIt)
{
    std::vector<Function> functions = sysfsFunctions();
    ASSERT_GE(functions.size(), 3u) << "q35 has a host bridge, an LPC bridge and the rig's devices";
    for (const Function& f : functions) {
        SCOPED_TRACE(f.address);
        // Root reads the whole space: 256 bytes, 4096 for a PCI Express function.
        ASSERT_TRUE(f.config.size() == 256 || f.config.size() == 4096) << f.config.size();
        const uint64_t base = ecam(f);
        uint8_t token[sizeof(void*)];
        ASSERT_TRUE(control(*device_, krvio::kMapPhysical, base, 4096, token, sizeof token)) << lastError();
        std::vector<uint8_t> read(f.config.size());
        for (size_t offset = 0; offset < read.size(); offset += 4)
            ASSERT_TRUE(control(*device_, krvio::kReadMemory, base + offset, 4, &read[offset], 4))
                << "offset " << offset << ": " << lastError();
        EXPECT_EQ(read, f.config);
        // Narrow reads take the register's own bytes, not its neighbours'.
        for (size_t offset : {size_t{0}, size_t{2}, size_t{6}, size_t{0x0b}, size_t{0x3d}}) {
            uint8_t one = 0;
            ASSERT_TRUE(control(*device_, krvio::kReadMemory, base + offset, 1, &one, 1));
            EXPECT_EQ(one, f.config[offset]) << "byte at " << offset;
        }
        uint16_t vendor = 0;
        ASSERT_TRUE(control(*device_, krvio::kReadMemory, base, 2, &vendor, 2));
        EXPECT_EQ(vendor, uint16_t(f.config[0] | f.config[1] << 8));
        // Past a conventional function's 256 bytes ECAM answers all ones.
        if (f.config.size() == 256) {
            uint32_t beyond = 0;
            ASSERT_TRUE(control(*device_, krvio::kReadMemory, base + 0x100, 4, &beyond, 4));
            EXPECT_EQ(beyond, 0xFFFFFFFFu);
        }
        ASSERT_TRUE(control(*device_, krvio::kUnmapPhysical, base, 4096, nullptr, 0)) << lastError();
    }
}

TEST_F(GuestPciConfig, AnAbsentFunctionReadsAllOnesAndNoWindowRefuses)
{
    // Device 31 function 7 of the last bus: nothing in the guest decodes it.
    const host::EcamAllocation& w = windows_.front();
    const uint64_t absent = w.base + (uint64_t{w.endBus} << 20 | 31u << 15 | 7u << 12);
    uint32_t id = 0;
    ASSERT_TRUE(control(*device_, krvio::kReadMemory, absent, 4, &id, 4)) << lastError();
    EXPECT_EQ(id, 0xFFFFFFFFu);
    const uint64_t outside = w.base + ((uint64_t{w.endBus} + 1) << 20);
    for (const host::EcamAllocation& other : windows_)
        if (outside >= other.base + (uint64_t{other.startBus} << 20) &&
            outside < other.base + ((uint64_t{other.endBus} + 1) << 20))
            GTEST_SKIP() << "another window follows the first";
    EXPECT_FALSE(control(*device_, krvio::kReadMemory, outside, 4, &id, 4));
    EXPECT_EQ(lastError(), krvio::kInvalidAddress);
}

// The guest's system disk sits on an NVMe controller, a function no scan
// ever takes for a bridge: the driver refuses to write any register of it,
// also when it is told the controller is one, and its register keeps its
// value. Reads of it stay allowed.
TEST_F(GuestPciConfig, AWriteToTheSystemDisksControllerIsRefused)
{
    const Function* nvme = nullptr;
    std::vector<Function> functions = sysfsFunctions();
    for (const Function& f : functions)
        if (f.config.size() > 0x3C && f.config[0x0B] == 0x01 && f.config[0x0A] == 0x08)
            nvme = &f;
    ASSERT_NE(nvme, nullptr) << "the rig's system disk is an NVMe drive";
    SCOPED_TRACE(nvme->address);
    const uint64_t base = ecam(*nvme);
    const std::string sysfsConfig = "/sys/bus/pci/devices/" + nvme->address + "/config";
    auto interruptLine = [&] {
        std::ifstream in(sysfsConfig, std::ios::binary);
        in.seekg(0x3C);
        return uint8_t(in.get());
    };
    const uint8_t before = interruptLine();
    const uint8_t other = uint8_t(before ^ 0x50);
    // A write that went through is undone at once: this is the guest's own disk.
    auto write = [&](uint8_t value) {
        const uint32_t record[3] = {uint32_t(base + 0x3C), 1, value};
        uint32_t returned = 0;
        const bool done = device_->control(krvio::kWriteMemory, record, sizeof record, nullptr, 0, returned);
        const uint32_t error = lastError();
        if (interruptLine() != before) {
            const uint32_t undo[3] = {uint32_t(base + 0x3C), 1, before};
            device_->control(krvio::kWriteMemory, undo, sizeof undo, nullptr, 0, returned);
        }
        return done ? 0u : error;
    };
    EXPECT_EQ(write(other), winerr::kAccessDenied);
    EXPECT_EQ(interruptLine(), before);

    // Mapped as the PCIe side maps a window around each access, and with the
    // controller announced under its own IDs: still no bridge, still refused.
    uint8_t token[sizeof(void*)];
    ASSERT_TRUE(control(*device_, krvio::kMapPhysical, base, 4096, token, sizeof token)) << lastError();
    const uint16_t vendor = uint16_t(nvme->config[0] | nvme->config[1] << 8);
    const uint16_t id = uint16_t(nvme->config[2] | nvme->config[3] << 8);
    EXPECT_FALSE(io_.acceptPcieBridge(base, vendor, id));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(write(other), winerr::kAccessDenied);
    EXPECT_EQ(interruptLine(), before);
    uint8_t read = 0;
    ASSERT_TRUE(control(*device_, krvio::kReadMemory, base + 0x3C, 1, &read, 1)) << lastError();
    EXPECT_EQ(read, before);
    ASSERT_TRUE(control(*device_, krvio::kUnmapPhysical, base, 4096, nullptr, 0)) << lastError();
}

}  // namespace
}  // namespace krv
