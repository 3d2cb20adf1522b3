#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/ResultLog.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "tests/support/TestPlatform.h"

namespace {

const std::string kHeader =
    "Date\tTime\tTarget\tPort#\tHDD_SN\tVID\tPID\tiVersion\tiManugacturer\tiProduct\tSerialNumber\tFWVersion\t"
    "USB Speed\tPhysicalAddress\tLogicalAddress\tConfigTableFormat\tUpdateVID\tUpdatePID\tUpdateRevision\t"
    "UpdateManufacturerString\tUpdateProductString\tUpdateSerialNumber\tUpdateSerialIncrease\tUpdateFWFile\t"
    "FormatDriveType\tFormatLabelName\tWrRdTestBinary\tWrRdTestCount\tUpdateFWResult\tReloadFWResult\t"
    "DoPartitionFormatResult\tDoWrRdTestResult\tDoPreloadResult\t";

// A file's text; empty for a folder or nothing.
std::string readAll(const std::string& path)
{
    if (!std::filesystem::is_regular_file(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

krv::LocalTime at(int year, int month, int day, int hour, int minute, int second)
{
    krv::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// Every step on.
IniRecord runSettings()
{
    IniRecord ini{};
    ini.fw_enable = 1;
    ini.fw_reload = 1;
    ini.format_enable = 1;
    ini.wr_test_enable = 1;
    ini.preload_enable = 1;
    ini.config_format = 3;
    ini.vendor_id.set("3E9A");
    ini.product_id.set("8573");
    ini.device_revision.set("0100");
    ini.manufacturer_string.set("Korvane");
    ini.product_string.set("KRV857X series");
    ini.serial_number.set("0000000000AB");
    ini.serial_number_increase = 1;
    ini.fw_binary_name.set("KV_USB4_230915_01_02_03.bin");
    ini.format_drive_type = 1;
    ini.drive_label_name.set("KRVDISK");
    ini.wr_test_binary_name.set("rwtest.bin");
    ini.wr_test_count = 2;
    return ini;
}

void fillDevice(DevInfo& device)
{
    device.m_iPortLocation = 1312;
    device.m_strHDDSN = "WD-WX12";
    device.m_strVID = "3E9A";
    device.m_strPID = "8573";
    device.m_strVersion = "0100";
    device.m_strManufacturer = "Korvane";
    device.m_strProduct = "KRV857X series";
    device.m_strSerialNumber = "0000000000AE";
    device.m_strFWVersion = "230915010203";
    device.m_strUSBSpeed = "SUPER";
    device.m_ucPhysicalAddress = 5;
    device.m_cDriveLetter = 'E';
    device.m_bUpdateFWResult = 1;
    device.m_bReloadFWResult = 1;
    device.m_bPartitionResult = 1;
    device.m_bFormatResult = 0;
    device.m_bWrRdTestResult = 2;  // anything but exactly 1 fails
    device.m_bPreloadResult = 1;
}

class ResultLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        vDEBUG_SetLevel(4);
        fillDevice(device);
    }
    void TearDown() override { vDEBUG_SetLevel(0); }

    krv::test::TestPlatform platform;
    krv::test::TempDir dir;
    DevInfo device;
};

TEST_F(ResultLog, HeaderAndRowMatchTheFormat)
{
    EXPECT_EQ(strMPResultHeader(), kHeader);
    EXPECT_EQ(std::count(kHeader.begin(), kHeader.end(), '\t'), 33);

    const std::string row = strMPResultRow(runSettings(), device, 2, at(2024, 3, 5, 9, 7, 3));
    EXPECT_EQ(row,
              "\r\n20240305\t09:07:03\t02\t1312\tWD-WX12\t3E9A\t8573\t0100\tKorvane\tKRV857X series\t"
              "0000000000AE\t230915010203\tSUPER\t05\tE\t3\t3E9A\t8573\t0100\tKorvane\tKRV857X series\t \t1\t"
              "KV_USB4_230915_01_02_03.bin\t1\tKRVDISK\trwtest.bin\t2\tPASS\tPASS\tFAIL\tFAIL\tPASS\t \t");
    // One cell per header name, and the closing blank.
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 34);

    // The serial number the run wrote into the drive has its own cell, the
    // one the header names for it; the drive's other cells stay as found.
    const std::string written = strMPResultRow(runSettings(), device, 2, at(2024, 3, 5, 9, 7, 3), "AAAABBBB0007");
    EXPECT_EQ(written, row.substr(0, row.find("\t \t1\tKV_")) + "\tAAAABBBB0007" + row.substr(row.find("\t1\tKV_")));
}

TEST_F(ResultLog, StepsThatAreOffGiveBlankCells)
{
    IniRecord ini = runSettings();
    ini.fw_enable = 0;
    ini.fw_reload = 2;  // only exactly 1 is on
    ini.format_enable = 0;
    ini.wr_test_enable = 0;
    ini.preload_enable = 0;
    device.m_cDriveLetter = DEV_DRIVE_LETTER_NONE;
    std::string blanks;
    for (int i = 0; i < 19; ++i)
        blanks += " \t";
    EXPECT_EQ(strMPResultRow(ini, device, 0, at(2024, 12, 31, 23, 59, 59)),
              "\r\n20241231\t23:59:59\t00\t1312\tWD-WX12\t3E9A\t8573\t0100\tKorvane\tKRV857X series\t"
              "0000000000AE\t230915010203\tSUPER\t05\t \t" +
                  blanks);

    // Each result on its own: the partition and format cell passes only when both did.
    ini = runSettings();
    device.m_bFormatResult = 1;
    device.m_bWrRdTestResult = 1;
    std::string row = strMPResultRow(ini, device, 0, at(2024, 1, 1, 0, 0, 0));
    EXPECT_NE(row.find("\tPASS\tPASS\tPASS\tPASS\tPASS\t \t"), std::string::npos) << row;
    device.m_bUpdateFWResult = 0;
    device.m_bPartitionResult = 0;
    row = strMPResultRow(ini, device, 0, at(2024, 1, 1, 0, 0, 0));
    EXPECT_NE(row.find("\tFAIL\tPASS\tFAIL\tPASS\tPASS\t \t"), std::string::npos) << row;
}

TEST_F(ResultLog, TextsCannotBreakTheColumns)
{
    IniRecord ini = runSettings();
    ini.drive_label_name.set("A\tB");
    device.m_strProduct = "two\r\nlines";
    device.m_strHDDSN = "";
    const std::string row = strMPResultRow(ini, device, 0, at(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 34);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1);
    EXPECT_NE(row.find("\ttwo  lines\t"), std::string::npos);
    EXPECT_NE(row.find("\tA B\t"), std::string::npos);
    // An empty text is an empty cell.
    EXPECT_NE(row.find("\t1312\t\t3E9A\t"), std::string::npos);
}

TEST_F(ResultLog, OneFilePerDayWithItsHeaderOnce)
{
    DevInfo second = device;
    second.m_iPortLocation = 7;
    const krv::LocalTime evening = at(2024, 3, 5, 23, 59, 58);
    const krv::LocalTime midnight = at(2024, 3, 6, 0, 0, 1);
    const std::vector<MPResultRow> rows = {
        {evening, strMPResultRow(runSettings(), device, 0, evening)},
        {evening, strMPResultRow(runSettings(), second, 1, evening)},
        {midnight, strMPResultRow(runSettings(), second, 1, midnight)},
    };
    EXPECT_TRUE(stWriteMPResultRows(dir.path(), rows).bAllInDayLog());

    const std::string first = readAll(dir.file("20240305.log"));
    const std::string next = readAll(dir.file("20240306.log"));
    EXPECT_EQ(first, kHeader + rows[0].strText + rows[1].strText);
    EXPECT_EQ(next, kHeader + rows[2].strText);
    EXPECT_EQ(next.substr(next.size() - 2), " \t");  // no line end after the last row
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 2);
}

TEST_F(ResultLog, AnEmptyFileOfTheDayGetsTheHeader)
{
    const krv::LocalTime now = at(2024, 3, 5, 12, 0, 0);
    std::ofstream{dir.file("20240305.log")};
    EXPECT_TRUE(stWriteMPResultRows(dir.path(), {{now, strMPResultRow(runSettings(), device, 4, now)}}).bAllInDayLog());
    EXPECT_EQ(readAll(dir.file("20240305.log")), kHeader + strMPResultRow(runSettings(), device, 4, now));
}

TEST_F(ResultLog, AnUnwritableFolderKeepsTheRowAndSaysSo)
{
    const krv::LocalTime now = at(2024, 3, 5, 12, 0, 0);
    const std::vector<MPResultRow> rows = {{now, strMPResultRow(runSettings(), device, 3, now)}};
    // A "folder" that is a regular file can hold no log.
    const std::string notAFolder = dir.file("plain");
    std::ofstream{notAFolder} << "x";
    platform.capture().clear();
    EXPECT_EQ(stWriteMPResultRows(notAFolder, rows).kept.size(), 1u);
    EXPECT_TRUE(platform.capture().contains("20240305.log] not written"));
    EXPECT_EQ(readAll(notAFolder), "x");

    EXPECT_EQ(stWriteMPResultRows(dir.file("missing/sub"), rows).kept.size(), 1u);
}

// A row goes into its day's log; when that cannot be written (its name is
// a folder's, the medium is full) into the file beside it; when neither can
// be written it is handed back, and written into its own day's log once that
// can be written again. No row is lost on the way.
TEST_F(ResultLog, ARowTheDayLogCannotTakeGoesBesideItOrIsKeptForTheNextTry)
{
    const krv::LocalTime yesterday = at(2024, 3, 5, 23, 59, 59);
    const krv::LocalTime today = at(2024, 3, 6, 0, 0, 2);
    const std::vector<MPResultRow> rows = {
        {yesterday, strMPResultRow(runSettings(), device, 0, yesterday, "AAAABBBB0001")},
        {today, strMPResultRow(runSettings(), device, 1, today, "AAAABBBB0002")},
    };
    const std::string dayLogs = kHeader + rows[0].strText + "|" + kHeader + rows[1].strText;
    const struct {
        const char* name;
        bool bDayLogBlocked;
        bool bBesideBlocked;
        const char* pszDayLogs;  // "day log" or "beside": where the rows are
        size_t nKept;
    } kCases[] = {
        {"both writable", false, false, "day log", 0},
        {"the day's log blocked", true, false, "beside", 0},
        {"both blocked", true, true, "", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        krv::test::TempDir folder;
        for (const krv::LocalTime& when : {yesterday, today}) {
            if (c.bDayLogBlocked)
                std::filesystem::create_directory(strMPResultLogPath(folder.path(), when));
            if (c.bBesideBlocked)
                std::filesystem::create_directory(strMPResultBesidePath(folder.path(), when));
        }
        const MPResultWrite written = stWriteMPResultRows(folder.path(), rows);
        const std::string inDayLogs = readAll(strMPResultLogPath(folder.path(), yesterday)) + "|" +
                                      readAll(strMPResultLogPath(folder.path(), today));
        const std::string beside = readAll(strMPResultBesidePath(folder.path(), yesterday)) + "|" +
                                   readAll(strMPResultBesidePath(folder.path(), today));
        const std::string where = c.pszDayLogs;
        EXPECT_EQ(inDayLogs, where == "day log" ? dayLogs : "|");
        EXPECT_EQ(beside, where == "beside" ? dayLogs : "|");
        EXPECT_EQ(written.bAllInDayLog(), where == "day log");
        EXPECT_EQ(written.nBeside, where == "beside" ? 2 : 0);
        if (where == "beside") {
            EXPECT_EQ(written.strBesidePath, strMPResultBesidePath(folder.path(), today));
        }
        ASSERT_EQ(written.kept.size(), c.nKept);
        if (c.nKept == 0)
            continue;
        // The log can be written again: the kept rows go into their days' logs.
        for (const krv::LocalTime& when : {yesterday, today}) {
            std::filesystem::remove(strMPResultLogPath(folder.path(), when));
            std::filesystem::remove(strMPResultBesidePath(folder.path(), when));
        }
        EXPECT_TRUE(stWriteMPResultRows(folder.path(), written.kept).bAllInDayLog());
        EXPECT_EQ(readAll(strMPResultLogPath(folder.path(), yesterday)) + "|" +
                      readAll(strMPResultLogPath(folder.path(), today)),
                  dayLogs);
    }
}

// The data folder is the station group's: a member may plant a link where
// root's run will write the day's log. Root's rows never go through it; they
// go beside, and the trace says why.
TEST_F(ResultLog, ALinkPlantedAsTheDaysLogIsRefusedAndTheRowsGoBeside)
{
    const krv::LocalTime now = at(2024, 3, 5, 12, 0, 0);
    const std::vector<MPResultRow> rows = {{now, strMPResultRow(runSettings(), device, 0, now)}};
    const std::string victim = dir.file("victim.txt");
    std::ofstream(victim) << "root only\n";
    const struct {
        const char* name;
        const char* target;  // what the link points at
    } kCases[] = {{"to a file", "victim.txt"}, {"dangling", "made-by-root.txt"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dayLog = strMPResultLogPath(dir.path(), now);
        std::filesystem::remove(dayLog);
        std::filesystem::remove(strMPResultBesidePath(dir.path(), now));
        std::filesystem::create_symlink(c.target, dayLog);
        platform.capture().clear();
        const MPResultWrite written = stWriteMPResultRows(dir.path(), rows);
        EXPECT_EQ(written.nBeside, 1);
        EXPECT_EQ(readAll(strMPResultBesidePath(dir.path(), now)), kHeader + rows[0].strText);
        EXPECT_EQ(readAll(victim), "root only\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("made-by-root.txt")));
        EXPECT_TRUE(std::filesystem::is_symlink(dayLog));
        EXPECT_TRUE(platform.capture().contains("20240305.log] not written , dwErrorCode 1921: error 1921 (a link, not followed)"))
            << platform.capture().joined();
    }
}

// Every operator of the station's group appends to the one day's log: the
// file is made group-writable whatever the umask of whoever made it.
TEST_F(ResultLog, TheDaysLogIsMadeForTheWholeGroup)
{
    const krv::LocalTime now = at(2024, 3, 5, 12, 0, 0);
    const mode_t oldMask = ::umask(022);
    EXPECT_TRUE(stWriteMPResultRows(dir.path(), {{now, strMPResultRow(runSettings(), device, 0, now)}}).bAllInDayLog());
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(strMPResultLogPath(dir.path(), now).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Two operators of one group Start in turn on one day, each with the umask
// a login gives (022), in the group's setgid data folder: both rows are in
// the one day's log, none beside it.
TEST_F(ResultLog, TwoOperatorsOfOneGroupWriteTheOneDaysLog)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming two operators needs root";
    constexpr uid_t kFirst = 64001, kSecond = 64002;
    constexpr gid_t kGroup = 64000;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the test's own folder above it
    const std::string data = dir.file("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0), 0);
    ASSERT_EQ(::chown(data.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(data.c_str(), 02775), 0);
    const krv::LocalTime now = at(2024, 3, 5, 12, 0, 0);
    std::vector<MPResultRow> rows;
    for (uid_t uid : {kFirst, kSecond}) {
        DevInfo port = device;
        port.m_iPortLocation = static_cast<int>(uid);
        rows.push_back({now, strMPResultRow(runSettings(), port, 0, now)});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::umask(022);
            const gid_t groups[] = {kGroup};
            const bool as = ::setgroups(1, groups) == 0 && ::setgid(kGroup) == 0 && ::setuid(uid) == 0;
            ::_exit(as && stWriteMPResultRows(data, {rows.back()}).bAllInDayLog() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "operator " << uid;
    }
    EXPECT_EQ(readAll(strMPResultLogPath(data, now)), kHeader + rows[0].strText + rows[1].strText);
    EXPECT_FALSE(std::filesystem::exists(strMPResultBesidePath(data, now)));
}

// A drive linked over USB4 has no USB connection text: its USB Speed cell
// holds the link speed the results table shows for it, not a blank.
TEST_F(ResultLog, AUsb4DrivesSpeedCellIsItsLinkSpeed)
{
    const krv::LocalTime now = at(2024, 3, 6, 10, 0, 0);
    const struct {
        const char* name;
        uint8_t ucU4Mode;
        uint8_t ucLinkSpeed;
        const char* usbSpeed;
        const char* cell;
    } cases[] = {
        {"USB 3", 0, 3, "PLUSx1", "PLUSx1"},
        {"USB3 tunnelled over USB4", 3, 7, "", "Gen3x2"},
        {"PCIe tunnelled over USB4", 2, 4, "", "Gen2x1"},
        {"USB4 mode not read", 0xFF, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DevInfo linked = device;
        linked.m_ucU4Mode = c.ucU4Mode;
        linked.m_ucLinkSpeed = c.ucLinkSpeed;
        linked.m_strUSBSpeed = c.usbSpeed;
        const std::string row = strMPResultRow(runSettings(), linked, 0, now);
        std::vector<std::string> cells;
        size_t from = 2;
        for (size_t tab; (tab = row.find('\t', from)) != std::string::npos; from = tab + 1)
            cells.push_back(row.substr(from, tab - from));
        ASSERT_GT(cells.size(), 12u);
        EXPECT_EQ(cells[12], c.cell) << row;
    }
}

// A medium that takes a file only up to a size, as a disk that fills up in
// the middle of a write: the write is cut short there, and the next one
// fails (the process's file-size limit, its signal ignored).
class MediumFullAt {
public:
    explicit MediumFullAt(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~MediumFullAt()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_{};
};

// A row goes into the day's log whole or not at all: a write the full medium
// cut short is taken back, no torn row is left for the readers of the
// columns, the file beside the log is not left behind empty, and the rows are
// handed back whole, to go in once the medium has room again.
TEST_F(ResultLog, AFullMediumLeavesNoTornRowAndNoEmptyFileBeside)
{
    const krv::LocalTime now = at(2024, 3, 6, 10, 0, 0);
    const std::string dayLog = strMPResultLogPath(dir.path(), now);
    const std::string beside = strMPResultBesidePath(dir.path(), now);
    // The day's log as a first row of the day found it (its header only).
    std::ofstream(dayLog, std::ios::binary) << kHeader;
    const std::string before = readAll(dayLog);
    std::vector<MPResultRow> rows;
    for (uint8_t target = 1; target <= 3; ++target)
        rows.push_back({now, strMPResultRow(runSettings(), device, target, now, "AAAABBBB000" + std::to_string(target + 1))});

    MPResultWrite written;
    {
        // Room for 41 more bytes in the day's log: part of a row; the file
        // beside would need its header and a whole row.
        MediumFullAt full(before.size() + 41);
        written = stWriteMPResultRows(dir.path(), rows);
    }
    EXPECT_EQ(readAll(dayLog), before);
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(written.nBeside, 0);
    ASSERT_EQ(written.kept.size(), rows.size());

    ASSERT_TRUE(stWriteMPResultRows(dir.path(), written.kept).bAllInDayLog());
    std::string expected = before;
    for (const MPResultRow& row : rows)
        expected += row.strText;
    EXPECT_EQ(readAll(dayLog), expected);
}

}  // namespace
