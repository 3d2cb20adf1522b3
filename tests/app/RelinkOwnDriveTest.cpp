// After its reset a port takes back only the drive it programmed. The re-link
// signature (devices of the run, port slot) is the same for every drive a
// line programs in that slot, so a drive of an earlier batch put into the
// port while it waits carries it too: with another USB serial number, or the
// same one with another NVMe drive behind its bridge. With the configuration
// check off (as the shipped settings have it) the port fails, naming what it
// found and what it expected, the stranger's disk and images stay as they
// were, and the other port passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "app/run/PortWork.h"
#include "device/USBUtility.h"
#include "platform/bench/BenchLayout.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

constexpr int kSwapped = 1;
constexpr int kOther = 2;

// A hash of the whole disk image of a bench port: every byte the disk steps
// could write (partition table, file system) is in it.
size_t diskImageHash(RunFixture& f, int port)
{
    std::ifstream in(bench::diskImagePath(f.bench.portFolder(port)), std::ios::binary);
    std::vector<char> chunk(1 << 20);
    size_t hash = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const size_t part = std::hash<std::string_view>()(std::string_view(chunk.data(), size_t(in.gcount())));
        hash = hash * 1000003u ^ part;
    }
    return hash;
}

// The bridge's own USB-3 images of both banks get another serial number, as
// a drive of an earlier batch carries (with its checksum), through the
// vendor write any host could send.
void writeStrangerSerial(RunFixture& f, int port, const std::string& serial)
{
    bench::BenchDevices& devices = f.bench.devices();
    for (const uint8_t bank : {uint8_t{0x50}, uint8_t{0x51}}) {
        const std::optional<bench::DeviceTarget> target = devices.open(DriveKind::PhysicalDrive, f.bench.physicalDrive(port));
        ASSERT_TRUE(target);
        std::vector<uint8_t> image(128);
        ScsiCommand read;
        const uint8_t readCdb[] = {0xE0, bank, 0x00, 0x00, 0x00, 0x00};
        std::copy(std::begin(readCdb), std::end(readCdb), read.cdb);
        read.cdbLength = 6;
        read.direction = DataDirection::In;
        read.data = image.data();
        read.dataLength = 128;
        ASSERT_TRUE(devices.execute(*target, read));
        ASSERT_EQ(read.scsiStatus, 0);
        for (size_t i = 0; i < 20; ++i)
            image[4 + i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : 0xFF;
        unsigned sum = 0;
        for (size_t i = 4; i < 127; ++i)
            sum += image[i];
        image[127] = static_cast<uint8_t>(sum);
        ScsiCommand write;
        const uint8_t writeCdb[] = {0xE1, bank, 0x00, 0x00, 0x00, 0x00};
        std::copy(std::begin(writeCdb), std::end(writeCdb), write.cdb);
        write.cdbLength = 6;
        write.direction = DataDirection::Out;
        write.data = image.data();
        write.dataLength = 128;
        ASSERT_TRUE(devices.execute(*target, write));
        ASSERT_EQ(write.scsiStatus, 0);
    }
}

struct StrangerCase {
    const char* name;
    std::string serial;      // the stranger's USB serial number; empty: the one the run wrote
    std::string diskSerial;  // its NVMe drive's serial; empty: the programmed drive's
};

TEST(RelinkOwnDrive, AStrangerInThePortAfterTheResetFailsThePortAndIsNeverWritten)
{
    const StrangerCase kCases[] = {
        {"another serial number", "AAAABBBB0077", ""},
        {"the same serial number, another NVMe drive", "", "STRANGERNVME0001"},
    };
    for (const StrangerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RunFixture f(2, [](bench::BenchSettings& s) {
            for (auto& port : s.ports)
                port.diskSize = 256ull << 20;
        });
        f.writeSettings([&](IniRecord& r) {
            setRunSettings(r, f.programDir.path());
            r.wr_test_enable = 1;
            r.wr_test_binary_name.set("wrtest.bin");
            r.wr_test_count = 2;
            r.check_config = 0;
        });
        std::string ownDiskSerial;
        f.scanAndStart([&] {
            ASSERT_EQ(f.bench.physicalDrive(kSwapped), f.dlg->m_DevList.Devs[kSwapped - 1].m_ucPhysicalAddress);
            ownDiskSerial = f.dlg->m_DevList.Devs[kSwapped - 1].m_strHDDSN;
        });
        ASSERT_FALSE(ownDiskSerial.empty());

        // Once the port has sent its reset, no re-link rescan may run until
        // the operator has put the stranger in: the scan lock is held from
        // then until the stranger is on the bus.
        std::unique_lock<WaitableMutex> noRescan(pUtility.m_ScanCriticalSection, std::defer_lock);
        uint64_t generation = 0;
        size_t strangerDisk = 0;
        std::vector<std::vector<uint8_t>> strangerImages;
        enum { eWaitReset, eWaitBack, eWaitStranger, eDone } step = eWaitReset;
        ASSERT_TRUE(runEventsUntil(
            [&] {
                const std::optional<bench::DeviceView> view = f.bench.devices().view(kSwapped);
                switch (step) {
                case eWaitReset:
                    if (f.dlg->m_ChildThreadParam[kSwapped - 1].m_ucStatus < THREAD_STATUS_RESET_SENT)
                        return false;
                    noRescan.lock();
                    generation = view->generation;
                    step = eWaitBack;
                    return false;
                case eWaitBack:
                    // Back from the reset the run sent, as the drive it programmed.
                    if (!view->connected || view->generation == generation || f.bench.physicalDrive(kSwapped) < 0)
                        return false;
                    if (!c.serial.empty())
                        writeStrangerSerial(f, kSwapped, c.serial);
                    {
                        bench::BenchCommand cycle{"power-cycle", kSwapped, {}};
                        if (!c.diskSerial.empty())
                            cycle.fields["disk-serial"] = c.diskSerial;
                        std::string outcome;
                        EXPECT_TRUE(f.bench.bench().apply(cycle, outcome)) << outcome;
                    }
                    generation = f.bench.devices().view(kSwapped)->generation;
                    step = eWaitStranger;
                    return false;
                case eWaitStranger:
                    if (!view->connected || view->generation == generation || f.bench.physicalDrive(kSwapped) < 0)
                        return false;
                    strangerDisk = diskImageHash(f, kSwapped);
                    for (const auto& bankImages : f.bench.devices().state(kSwapped).stored.config)
                        for (const auto& image : bankImages)
                            strangerImages.push_back(image);
                    noRescan.unlock();
                    step = eDone;
                    return true;
                case eDone: return true;
                }
                return true;
            },
            std::chrono::seconds(120)));
        f.waitForTheEnd();

        const bench::DeviceView stranger = *f.bench.devices().view(kSwapped);
        EXPECT_EQ(stranger.usb.serial, c.serial.empty() ? "AAAABBBB0001" : c.serial);
        EXPECT_EQ(stranger.disk.serial, c.diskSerial.empty() ? ownDiskSerial : c.diskSerial);

        EXPECT_EQ(f.cell(kSwapped - 1, RESULT_COL_UPDATE), "PASS");
        EXPECT_EQ(f.cell(kSwapped - 1, RESULT_COL_RELINK), "FAIL");
        EXPECT_EQ(f.cell(kSwapped - 1, RESULT_COL_PRELOAD), "FAIL");
        EXPECT_EQ(f.cell(kOther - 1, RESULT_COL_RELINK), "PASS");
        EXPECT_EQ(f.cell(kOther - 1, RESULT_COL_PRELOAD), "PASS");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");

        // Not a byte of the stranger written after it came in.
        EXPECT_EQ(diskImageHash(f, kSwapped), strangerDisk);
        std::vector<std::vector<uint8_t>> imagesAfter;
        for (const auto& bankImages : f.bench.devices().state(kSwapped).stored.config)
            for (const auto& image : bankImages)
                imagesAfter.push_back(image);
        EXPECT_EQ(imagesAfter, strangerImages);

        // The operator's error line: the port, what was there, what was expected.
        std::string error;
        for (const std::string& line : f.bench.capture().lines())
            if (line.find("ERR::") != std::string::npos && line.find("not re-linked") != std::string::npos)
                error = line;
        EXPECT_NE(error.find("[0]"), std::string::npos) << error;
        EXPECT_NE(error.find("serial " + (c.serial.empty() ? std::string("AAAABBBB0001") : c.serial) + ", NVMe drive " +
                             (c.diskSerial.empty() ? ownDiskSerial : c.diskSerial)),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("expected serial AAAABBBB0001, NVMe drive " + ownDiskSerial), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace krv::test
