// Why a port failed, where the operator of a window started from the desktop
// (no debug level) can read it: the system journal. Each failed port leaves
// one error line naming the port as the window numbers it, the step as its
// column is headed and the reason in words, while the debug output keeps to
// the level; and a run where every port passes leaves no error line at all,
// so an error line always means a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "device/DebugLog.h"
#include "device/DiskPartScriptName.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

// The row of the results table that shows the bench port's drive.
int rowOfPort(RunFixture& f, int port)
{
    for (int slot = 0; slot < f.dlg->m_DevList.DevNums; ++slot)
        if (f.bench.physicalDrive(port) == f.dlg->m_DevList.Devs[slot].m_ucPhysicalAddress)
            return f.dlg->m_DevList.Devs[slot].m_ucPortIndex;
    return -1;
}

std::vector<std::string> errorLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (line.find("ERR::") != std::string::npos)
            errors.push_back(line);
    return errors;
}

TEST(FailureReasonRun, AWindowWithoutADebugLevelTellsTheJournalWhyEachFailedPortFailed)
{
    constexpr int kFaulted = 2;
    const struct {
        const char* name;
        std::map<std::string, std::string> fault;
        int column;          // the failed step's cell
        const char* step;    // its column's heading
        const char* reason;  // part of the reason's words
        bool scriptBlocked = false;  // a folder where the port's diskpart script goes
    } cases[] = {
        // Its place as the system names it: bench port 2 is on port 2 of
        // bus 1's root hub.
        {"a drive that never comes back from its reset", {{"kind", "no-return"}}, RESULT_COL_RELINK, "ReLink",
         "its drive did not come back from the reset at hub usb1 port 2 in 5 rescans"},
        {"a firmware write stored with a wrong byte", {{"kind", "corrupt-store"}, {"cdb", "E3"}}, RESULT_COL_UPDATE,
         "Update", "firmware image 0 did not read back as written"},
        {"a configuration write the bridge refuses", {{"kind", "check"}, {"cdb", "E1"}}, RESULT_COL_UPDATE, "Update",
         "the USB-3 table's write of configuration image 0 failed, the bridge refused it"},
        // Each firmware fault in words of its own: the reads after it were
        // good, so the image was not "read back" otherwise than written.
        {"a firmware write the bridge refuses", {{"kind", "check"}, {"cdb", "E3"}}, RESULT_COL_UPDATE, "Update",
         "the write of firmware image 0 failed, the bridge refused it"},
        {"a firmware write that times out", {{"kind", "timeout"}, {"cdb", "E3"}}, RESULT_COL_UPDATE, "Update",
         "the write of firmware image 0 failed, error 121 (timed out)"},
        {"a firmware read-back the bridge refuses", {{"kind", "check"}, {"cdb", "E2"}}, RESULT_COL_UPDATE, "Update",
         "the read-back of firmware image 0 failed, the bridge refused it"},
        // Reset or pulled by someone else between the image's two parts.
        {"a bridge that leaves the bus in the middle of an image", {{"kind", "drop"}, {"cdb", "E3"}, {"after", "1"}},
         RESULT_COL_UPDATE, "Update",
         "the bridge left the bus during firmware image 0; bank 0 may hold part of the new image (the bridge boots "
         "the other bank or the old image, as it decides)"},
        {"a reset the bridge refuses", {{"kind", "check"}, {"cdb", "E850"}}, RESULT_COL_RELINK, "ReLink",
         "the bridge did not take its reset, the bridge refused it"},
        {"a diskpart script that cannot be written", {}, RESULT_COL_PARTITION, "Partition",
         "the drive was not partitioned: its diskpart script DiskPartTarget", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f(3);
        // Without the reset the drive keeps the number its script is named by.
        if (c.scriptBlocked)
            f.writeRunSettings([](IniRecord& r) { r.fw_reload = 0; });
        int nRow = -1;
        f.runToTheEnd([&] {
            nRow = rowOfPort(f, kFaulted);
            if (c.scriptBlocked) {
                const std::string script = strDiskPartScriptName(f.bench.physicalDrive(kFaulted));
                std::filesystem::create_directories(f.programDir.file(script) + "/in-the-way");
            } else {
                bench::BenchCommand fault{"fault", kFaulted, c.fault};
                std::string outcome;
                ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
            }
            // Started from the desktop: no "/DBG", no level.
            vDEBUG_SetLevel(0);
            f.bench.capture().clear();
        });
        vDEBUG_SetLevel(4);
        ASSERT_GE(nRow, 0);
        ASSERT_EQ(f.cell(nRow, c.column), "FAIL");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");

        // The debug output keeps the level: nothing shown.
        EXPECT_EQ(f.bench.capture().lines(), std::vector<std::string>());
        // The journal has the port's one line, naming port, step and reason.
        const std::string head = "Port " + std::to_string(nRow) + ": ";
        std::vector<std::string> portLines;
        for (const std::string& line : errorLines(f.bench.capture().journalLines()))
            if (line.find(head) != std::string::npos && line.find(" FAIL: ") != std::string::npos)
                portLines.push_back(line);
        ASSERT_EQ(portLines.size(), 1u) << ::testing::PrintToString(f.bench.capture().journalLines());
        EXPECT_NE(portLines[0].find(head + c.step + " FAIL: "), std::string::npos) << portLines[0];
        EXPECT_NE(portLines[0].find(c.reason), std::string::npos) << portLines[0];
        // The ports that passed have none.
        for (int row = 0; row < 3; ++row) {
            if (row != nRow) {
                for (const std::string& line : portLines)
                    EXPECT_EQ(line.find("Port " + std::to_string(row) + ": "), std::string::npos) << line;
            }
        }
    }
}

// A failed re-link's later lines name the failed port, not the slot its
// drive left, which a drive of another port may hold after the rescans.
TEST(FailureReasonRun, AFailedRelinksLaterLinesNameItsOwnPort)
{
    constexpr int kGone = 1;
    RunFixture f(3);
    int nRow = -1;
    f.runToTheEnd([&] {
        nRow = rowOfPort(f, kGone);
        bench::BenchCommand fault{"fault", kGone, {{"kind", "no-return"}}};
        std::string outcome;
        ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
    });
    ASSERT_GE(nRow, 0);
    const std::string failed = "Do Preload Fail[" + std::to_string(nRow) + "]";
    const std::string passed = "Do Preload[" + std::to_string(nRow) + "]";
    EXPECT_TRUE(f.bench.capture().contains(failed)) << f.bench.capture().joined();
    EXPECT_FALSE(f.bench.capture().contains(passed)) << f.bench.capture().joined();
}

// The journal files each line of a run at its printer's priority: a site
// that keeps only errors still has the failed port's line, and the progress
// lines stay out of its way.
TEST(FailureReasonRun, EachLineOfARunReachesTheJournalAtItsLevelsPriority)
{
    constexpr int kFaulted = 1;
    RunFixture f(2);
    f.runToTheEnd([&] {
        bench::BenchCommand fault{"fault", kFaulted, {{"kind", "corrupt-store"}, {"cdb", "E3"}}};
        std::string outcome;
        ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
        f.bench.capture().clear();
    });
    const std::vector<std::string> lines = f.bench.capture().journalLines();
    const std::vector<LogPriority> priorities = f.bench.capture().journalPriorities();
    ASSERT_EQ(lines.size(), priorities.size());
    const std::pair<const char*, LogPriority> levels[] = {
        {"\r\nERR::", LogPriority::error}, {"\r\nWRN::", LogPriority::warning}, {"\r\nMSG::", LogPriority::info}};
    std::map<LogPriority, int> counts;
    int failLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        LogPriority expected = LogPriority::debug;  // a line of no level: a dump
        for (const auto& [prefix, priority] : levels)
            if (lines[i].rfind(prefix, 0) == 0)
                expected = priority;
        EXPECT_EQ(priorities[i], expected) << lines[i];
        ++counts[priorities[i]];
        if (lines[i].find(": Update FAIL: ") != std::string::npos) {
            ++failLines;
            EXPECT_EQ(priorities[i], LogPriority::error) << lines[i];
        }
    }
    EXPECT_EQ(failLines, 1) << ::testing::PrintToString(lines);
    EXPECT_GT(counts[LogPriority::info], counts[LogPriority::error]);
    // An error line is a failure: the compare's detail behind the port's
    // line and the preload that never ran after it are no failures of
    // their own, so the port's line is the run's one error.
    EXPECT_EQ(counts[LogPriority::error], 1) << ::testing::PrintToString(lines);
    for (const char* helper : {"MEMCMP failed", "Do Preload Fail["}) {
        bool bSeen = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(helper) == std::string::npos)
                continue;
            bSeen = true;
            EXPECT_EQ(priorities[i], LogPriority::info) << lines[i];
        }
        EXPECT_TRUE(bSeen) << helper;
    }
}

// Every port passes: not one error line, at the fullest level.
TEST(FailureReasonRun, APassingRunLeavesNoErrorLine)
{
    RunFixture f(2);
    f.runToTheEnd();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(f.cell(row, RESULT_COL_UPDATE), "PASS") << row;
        EXPECT_EQ(f.cell(row, RESULT_COL_PRELOAD), "PASS") << row;
    }
    EXPECT_EQ(errorLines(f.bench.capture().journalLines()), std::vector<std::string>());
}

// A drive that comes back from its reset naming itself otherwise than the
// settings (its firmware keeps its own manufacturer and product strings)
// fails the configuration check, whose result the window shows in the
// Update column: the trace names that step, and the day's log row of the
// drive says FAIL under UpdateFWResult, not only under the disk steps that
// never ran after it.
TEST(FailureReasonRun, AnIdentityMismatchAfterTheResetIsTheUpdatesFailureInTheWindowTheTraceAndTheDayLog)
{
    constexpr int kOther = 2;
    constexpr size_t kLogTarget = 2;
    constexpr size_t kLogUpdateResult = 28;
    constexpr size_t kLogReloadResult = 29;
    RunFixture f(2, [](bench::BenchSettings& s) { s.ports[kOther - 1].usbStrings = bench::UsbStrings::Firmware; });
    f.writeRunSettings([](IniRecord& r) { r.check_config = 1; });
    int nRow = -1;
    f.runToTheEnd([&] { nRow = rowOfPort(f, kOther); });
    ASSERT_GE(nRow, 0);
    EXPECT_EQ(f.cell(nRow, RESULT_COL_UPDATE), "FAIL");
    EXPECT_EQ(f.cell(nRow, RESULT_COL_RELINK), "PASS");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");

    std::vector<std::string> portLines;
    for (const std::string& line : errorLines(f.bench.capture().lines()))
        if (line.find(" FAIL: ") != std::string::npos)
            portLines.push_back(line);
    ASSERT_EQ(portLines.size(), 1u) << ::testing::PrintToString(portLines);
    EXPECT_NE(portLines[0].find("Port " + std::to_string(nRow) + ": Update FAIL: the drive reports"), std::string::npos)
        << portLines[0];
    EXPECT_NE(portLines[0].find("manufacturer [KRV]"), std::string::npos) << portLines[0];

    const std::vector<std::string> lines = f.dayLogLines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = cellsOf(lines[i]);
        ASSERT_GT(cells.size(), kLogReloadResult) << lines[i];
        const bool bFailed = std::stoi(cells[kLogTarget]) == nRow;
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(cells[kLogUpdateResult], bFailed ? "FAIL" : "PASS");
        EXPECT_EQ(cells[kLogReloadResult], "PASS");
    }
}

}  // namespace
}  // namespace krv::test
