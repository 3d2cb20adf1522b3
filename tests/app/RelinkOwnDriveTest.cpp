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
#include "device/USBUtility.h"
#include "platform/bench/BenchLayout.h"
#include "tests/app/StrangerDrive.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

constexpr int kSwapped = 1;
constexpr int kOther = 2;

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
        f.writeRunSettings([](IniRecord& r) { r.check_config = 0; });
        std::string ownDiskSerial;
        uint64_t generation = 0;
        f.scanAndStart([&] {
            ASSERT_EQ(f.bench.physicalDrive(kSwapped), f.dlg->m_DevList.Devs[kSwapped - 1].m_ucPhysicalAddress);
            ownDiskSerial = f.dlg->m_DevList.Devs[kSwapped - 1].m_strHDDSN;
            generation = f.bench.devices().view(kSwapped)->generation;
        });
        ASSERT_FALSE(ownDiskSerial.empty());

        // No re-link rescan runs until the operator has put the stranger in:
        // the scan lock, which nothing of the run needs before, is held from
        // Start until the stranger is on the bus.
        std::unique_lock<WaitableMutex> noRescan(pUtility.m_ScanCriticalSection);
        size_t strangerDisk = 0;
        std::vector<std::vector<uint8_t>> strangerImages;
        bool bSwapped = false;
        ASSERT_TRUE(runEventsUntil(
            [&] {
                // Back from the reset the run sent, as the drive it programmed;
                // then the stranger in its place.
                if (!backOnTheBus(f.bench, kSwapped, generation))
                    return false;
                generation = f.bench.devices().view(kSwapped)->generation;
                if (!bSwapped) {
                    swapInStranger(f.bench, kSwapped, c.serial, c.diskSerial);
                    bSwapped = true;
                    return false;
                }
                return true;
            },
            krv::test::kHangGuard));
        strangerDisk = diskImageHash(f.bench, kSwapped);
        strangerImages = storedImages(f.bench, kSwapped);
        noRescan.unlock();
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
        EXPECT_EQ(diskImageHash(f.bench, kSwapped), strangerDisk);
        EXPECT_EQ(storedImages(f.bench, kSwapped), strangerImages);

        // The operator's error line: the port, what was there, what was expected.
        std::string error;
        for (const std::string& line : f.bench.capture().lines())
            if (line.find("ERR::") != std::string::npos && line.find("not re-linked") != std::string::npos)
                error = line;
        EXPECT_NE(error.find("[0]"), std::string::npos) << error;
        // Where, as the system names it: bench port 1 is port 1 of bus 1's root hub.
        EXPECT_NE(error.find("the drive at hub usb1 port 1 carries"), std::string::npos) << error;
        EXPECT_NE(error.find("serial " + (c.serial.empty() ? std::string("AAAABBBB0001") : c.serial) + ", NVMe drive " +
                             (c.diskSerial.empty() ? ownDiskSerial : c.diskSerial)),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("expected serial AAAABBBB0001, NVMe drive " + ownDiskSerial), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace krv::test
