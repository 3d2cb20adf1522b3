// The day's result log at the end of a window run, when it cannot be
// written: its name taken by a folder, as a full medium or a read-only file
// would refuse it. The operator is told beside the table, and no row is
// lost: it goes into the file beside the log or, when that cannot be written
// either, waits for the end of the next run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/ResultLog.h"
#include "app/VIVadeDlg.h"
#include "platform/Platform.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDrives = 2;

std::string readAll(const std::string& path)
{
    if (!fs::is_regular_file(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t rowsIn(const std::string& text)
{
    size_t n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

std::string dayLogDate(const LocalTime& when)
{
    char szDate[16];
    std::snprintf(szDate, sizeof szDate, "%04d%02d%02d", when.year, when.month, when.day);
    return szDate;
}

void startAgain(RunFixture& f)
{
    ASSERT_TRUE(f.bSettled());
    const CWorkerThread* pLast = runProbe(*f.dlg).supervisor().get();
    f.dlg->sendCommand(IDC_BUTTON_START);
    ASSERT_NE(runProbe(*f.dlg).supervisor().get(), pLast) << ::testing::PrintToString(f.boxes());
    f.waitForTheEnd();
}

TEST(ResultLogRun, RowsTheDayLogCannotTakeAreKeptOrWrittenBesideItAndTheOperatorIsTold)
{
    RunFixture f(kDrives);
    f.writeSettings([&](IniRecord& r) {
        setRunSettings(r, f.programDir.path());
        r.fw_enable = 0;
        r.fw_reload = 0;
        r.preload_enable = 0;
        r.wr_test_enable = 1;
        r.wr_test_binary_name.set("wrtest.bin");
        r.wr_test_count = 1;
    });
    const LocalTime now = Platform::current().clock().localTime();
    const std::string dayLog = strMPResultLogPath(f.programDir.path(), now);
    const std::string beside = strMPResultBesidePath(f.programDir.path(), now);
    const auto warning = [&] {
        return f.dlg->isControlShown(IDC_STATIC_WARNING) ? f.dlg->controlText(IDC_STATIC_WARNING) : std::string();
    };

    // Neither the log nor the file beside it can be written: the rows wait,
    // and are on stderr and in the journal at once (as errors), where they
    // outlive a window closed before its next run.
    fs::create_directory(dayLog);
    fs::create_directory(beside);
    ::testing::internal::CaptureStderr();
    f.runToTheEnd();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(kDrives));
    EXPECT_NE(warning().find("result log could not be written"), std::string::npos) << warning();
    EXPECT_NE(warning().find("kept"), std::string::npos) << warning();
    EXPECT_NE(warning().find("stderr and in the system journal"), std::string::npos) << warning();
    std::vector<std::string> saidRows;
    for (const std::string& line : f.bench.capture().journalLines()) {
        const size_t at = line.find("not logged: ");
        if (at != std::string::npos && line.find("ERR::") != std::string::npos)
            saidRows.push_back(line.substr(at + 12));
    }
    ASSERT_EQ(saidRows.size(), size_t{kDrives}) << ::testing::PrintToString(saidRows);
    for (const std::string& row : saidRows) {
        EXPECT_EQ(row.rfind(dayLogDate(now) + "\t", 0), 0u) << row;
        EXPECT_NE(stderrText.find("not logged: " + row + "\n"), std::string::npos) << row << "\n" << stderrText;
    }

    // The log can be written again: the next run writes the waiting rows
    // before its own, and has nothing to say.
    fs::remove(dayLog);
    startAgain(f);
    EXPECT_EQ(warning(), "");
    EXPECT_EQ(f.dayLogLines().size(), 1u + 2 * kDrives) << ::testing::PrintToString(f.dayLogLines());

    // Only the log is blocked: the rows go beside it, and the warning says where.
    fs::rename(dayLog, f.programDir.file("moved.log"));
    fs::create_directory(dayLog);
    fs::remove(beside);
    startAgain(f);
    EXPECT_NE(warning().find(beside), std::string::npos) << warning();
    const std::string besideText = readAll(beside);
    EXPECT_EQ(besideText.rfind("Date\t", 0), 0u) << besideText;
    EXPECT_EQ(rowsIn(besideText), size_t{kDrives}) << besideText;
}

}  // namespace
}  // namespace krv::test
