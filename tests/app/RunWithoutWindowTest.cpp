// The production run without its window: a plan of two drives (partition and
// format, the write/read test, the preload) run to its end, run again on the
// same object, and stopped in the middle, against a window that only records
// what the run shows (tests/app/FakeRunWindow.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/GUIText.h"
#include "app/WorkerThreads.h"
#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "app/settings/IniProfile.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "format/Fat32Format.h"
#include "tests/app/FakeRunWindow.h"
#include "tests/app/ProductionRunProbe.h"
#include "tests/format/PartitionBenchSupport.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ProductionRunSetup.h"
#include "tests/support/TestPlatform.h"
#include "tests/ui/UiTestSupport.h"

namespace krv::test {
namespace {

constexpr int kDrives = 2;
constexpr uint8_t kItems = 3;  // format, write/read test, preload

// A bench of two drives whose writes take writeMbps (0: as fast as their
// line), with a write/read test file of dwTestFileSize bytes.
bench::BenchSettings drivesWriting(uint32_t writeMbps)
{
    bench::BenchSettings settings = runBenchSettings(kDrives);
    for (bench::PortSettings& port : settings.ports)
        port.writeMbps = writeMbps;
    return settings;
}

class WindowlessRun {
public:
    explicit WindowlessRun(uint32_t dwTestFileSize = 256 * 1024, uint32_t writeMbps = 0)
        : bench_(drivesWriting(writeMbps), {}, {}, BenchTime::Real), here_(prog_.path()), dwTestFileSize_(dwTestFileSize)
    {
        vDEBUG_SetLevel(4);
        pUtility.vInitialize();
        pUtility.m_szProgramFolder = prog_.path();
        g_UsbDev.vInitialize();
        pIni.vSetProfile(IniProfileProduction());
        pIni.m_pINI = IniRecordCleared();
        pIni.vSetDefaultSettings();
        writeRunFiles(prog_.path());
        std::ofstream(prog_.file("wrtest.bin"), std::ios::binary) << std::string(dwTestFileSize, '\x5A');
        IniRecord& ini = pIni.m_pINI;
        ini.format_drive_type = FORMAT_TYPE_FAT32;
        ini.partition_drive_type = PARTITION_STYLE_MBR;
        ini.drive_label_name.set("KRVRUN");
        ini.wr_test_binary_name.set("wrtest.bin");
        ini.wr_test_count = 2;
        devList_.m_bDoFormat = devList_.m_bDoWrRdTest = devList_.m_bDoPreload = 1;
    }

    ~WindowlessRun()
    {
        threads_.vClose();
        threads_.vRequestStopAll();
        threads_.bJoinAll(THREAD_STOP_JOIN_MS);
        if (g_UsbDev.m_pDevList.load() == &devList_)
            g_UsbDev.m_pDevList = nullptr;
        g_UsbDev.vShutdown();
        pUtility.vShutdown();
        pIni.m_pINI = IniRecordCleared();
        vDEBUG_SetLevel(0);
    }

    // The scan and the plan Start would make of it: every drive found takes
    // part, each with its own record.
    std::unique_ptr<CRunPlan> scanAndPlan()
    {
        window_.vScanUSBPort(window_.stScanSettings());
        auto plan = std::make_unique<CRunPlan>();
        for (int slot = 0; slot < devList_.DevNums; ++slot) {
            DevInfo& dev = devList_.Devs[slot];
            dev.m_dwWrRdTestSize = dwTestFileSize_;
            plan->m_Main.m_ucPortEnable[slot] = 1;
            ++plan->m_Main.m_ucThreadCount;
            ++plan->m_Main.m_ucDiskCount;
            CPortRun& port = plan->m_Ports[slot];
            port.m_bTakesPart = true;
            port.m_Device = dev;
            port.m_ucRow = dev.m_ucPortIndex;
            port.m_Inputs.strPreloadPath = prog_.file("preload");
        }
        plan->m_Main.m_ucItemCount = kItems;
        return plan;
    }

    bool bStart()
    {
        const std::unique_ptr<CRunPlan> plan = scanAndPlan();
        return plan->m_Main.m_ucThreadCount == kDrives && run_.bTakeToken() && run_.bStart(*plan);
    }

    bool bEnded()
    {
        return runEventsUntil([&] { return !run_.bRunning() && !run_.bSupervisorRunning(); }, kHangGuard);
    }

    // The rows of the day's log, its header left out.
    size_t nDayLogRows() const
    {
        size_t nLines = 0;
        for (const auto& entry : std::filesystem::directory_iterator(prog_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.size() != 12 || name.substr(8) != ".log")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                nLines += line.find_first_not_of("\r") != std::string::npos;
        }
        return nLines == 0 ? 0 : nLines - 1;
    }

    TempDir prog_;
    BenchFixture bench_;
    InFolder here_;
    const uint32_t dwTestFileSize_;
    DevList devList_;
    CThreadSet threads_;
    FakeRunWindow window_{devList_};
    CProductionRun run_{window_, window_, devList_, threads_};
};

size_t nCount(const std::vector<std::string>& events, const std::string& event)
{
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

TEST(RunWithoutWindow, RunsEveryStepOfItsPlanAndGivesTheWindowBackAtTheEnd)
{
    WindowlessRun f;
    for (int nRun = 1; nRun <= 2; ++nRun) {
        SCOPED_TRACE("run " + std::to_string(nRun));
        ASSERT_TRUE(f.bStart());
        ASSERT_TRUE(f.bEnded()) << f.bench_.capture().joined();

        for (uint8_t row = 0; row < kDrives; ++row)
            for (uint8_t column : {RESULT_COL_PARTITION, RESULT_COL_RW_TEST, RESULT_COL_PRELOAD})
                EXPECT_EQ(f.window_.cell(row, column), g_GUIText.m_strPass)
                    << "row " << int(row) << " column " << int(column) << "\n" << f.bench_.capture().joined();
        const std::vector<std::string> events = f.window_.events();
        // The counters carry over from run to run, as the window's do.
        const std::string counts = "counts " + std::to_string(kDrives * nRun) + "/0/" + std::to_string(kDrives * nRun);
        EXPECT_EQ(nCount(events, counts), 1u) << ::testing::PrintToString(events);
        // The notices are off from the run's first step to its last, which
        // gives back the controls and then the token.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "notices on") << ::testing::PrintToString(events);
        EXPECT_EQ(nCount(events, "notices off"), static_cast<size_t>(nRun));
        EXPECT_EQ(nCount(events, "verdict PASS"), static_cast<size_t>(nRun));
        EXPECT_EQ(nCount(events, "unlocked"), static_cast<size_t>(nRun));
        EXPECT_EQ(nCount(events, "removal"), 0u);
        EXPECT_TRUE(f.window_.warnings().empty()) << ::testing::PrintToString(f.window_.warnings());
        EXPECT_EQ(f.nDayLogRows(), static_cast<size_t>(kDrives * nRun));
        for (int slot = 0; slot < kDrives; ++slot)
            EXPECT_EQ(CProductionRunProbe(f.run_).children()[slot].m_ucVerdict, 1) << slot;
    }
    EXPECT_FALSE(f.run_.bImageWriteInFlight());
}

TEST(RunWithoutWindow, AStopInTheMiddleJoinsEveryThreadAndLeavesTheTokenToTheWindow)
{
    // Slow drives: the write/read tests take seconds.
    WindowlessRun f(4 << 20, 1);
    ASSERT_TRUE(f.bStart());
    // Both drives formatted: the workers are in their write/read tests.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return f.window_.cell(0, RESULT_COL_PARTITION) == g_GUIText.m_strPass &&
                   f.window_.cell(1, RESULT_COL_PARTITION) == g_GUIText.m_strPass;
        },
        kHangGuard))
        << f.bench_.capture().joined();

    bool bStopped = false;
    EXPECT_TRUE(f.run_.bStopAndJoin(THREAD_STOP_JOIN_MS, &bStopped));
    EXPECT_TRUE(bStopped);
    EXPECT_FALSE(f.run_.bSupervisorRunning());
    EXPECT_TRUE(f.threads_.vecRunningNames().empty()) << ::testing::PrintToString(f.threads_.vecRunningNames());
    // The workers are stopped first, and each stopped port fails. The
    // supervisor either stops too, without an end of its own (no verdict, no
    // row, the token left for the window to give back), or it has seen every
    // worker end first and ended the run as failed: a row per port, the
    // token back.
    const std::vector<std::string> events = f.window_.events();
    for (int slot = 0; slot < kDrives; ++slot)
        EXPECT_EQ(CProductionRunProbe(f.run_).children()[slot].m_ucVerdict, 0) << slot;
    EXPECT_EQ(nCount(events, "verdict PASS"), 0u) << ::testing::PrintToString(events);
    if (nCount(events, "verdict FAIL") == 0) {
        EXPECT_TRUE(f.run_.bRunning());
        EXPECT_EQ(f.nDayLogRows(), 0u);
        f.run_.vGiveBackToken();
    } else {
        EXPECT_FALSE(f.run_.bRunning());
        EXPECT_EQ(nCount(events, "counts 0/2/2"), 1u) << ::testing::PrintToString(events);
        EXPECT_EQ(f.nDayLogRows(), static_cast<size_t>(kDrives));
    }

    // The window may start the next run on the same object.
    ASSERT_TRUE(f.bStart());
    ASSERT_TRUE(f.bEnded()) << f.bench_.capture().joined();
    EXPECT_EQ(nCount(f.window_.events(), "verdict PASS"), 1u) << ::testing::PrintToString(f.window_.events());
    EXPECT_EQ(f.window_.events().back(), "notices on");
}

}  // namespace
}  // namespace krv::test
