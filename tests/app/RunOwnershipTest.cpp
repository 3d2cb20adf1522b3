// A run owns what it gave its ports and what they found: a scan asked for
// during the run, an Exit in the middle of it, a drive that never comes back
// from its reset, a port whose row is past the table, a supervisor that
// fails and the automatic safe removal at its end never make a port write
// another image, hand a serial number out twice, log another drive, leave
// the window without its controls, or let a new run start on drives that a
// scan walks or a removal parks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "device/USBUtility.h"
#include "platform/CaptureDebugOutput.h"
#include "platform/Platform.h"
#include "platform/bench/bridge/CommandLog.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// The day's log: Target, Port#, HDD_SN ... UpdateFWResult, ReloadFWResult.
constexpr size_t kLogTarget = 2;
constexpr size_t kLogHddSerial = 4;
constexpr size_t kLogSerial = 10;
constexpr size_t kLogDriveLetter = 14;
constexpr size_t kLogWrittenSerial = 21;
constexpr size_t kLogUpdateResult = 28;
constexpr size_t kLogReloadResult = 29;

// The value of `key` in the settings file as stored.
std::string storedSetting(const std::string& path, const std::string& key)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "(no " + key + ")";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find_first_of("\r\n", from) - from);
}

// The bench port whose drive a slot of the table holds.
int portOfSlot(RunFixture& f, int slot)
{
    for (int port = 1; port <= f.nDrives; ++port)
        if (f.bench.physicalDrive(port) == f.dlg->m_DevList.Devs[slot].m_ucPhysicalAddress)
            return port;
    return 0;
}

std::string bridgeLog(RunFixture& f, int port)
{
    std::string log;
    for (const bench::LogEntry& entry : f.bench.devices().log(port))
        log += bench::formatLogEntry(entry) + "\n";
    return log;
}

// A scan asked for while the ports write their bridges (a device notice, a
// rescan) finds the run's token and leaves the table alone: the port writes
// the image Start built for it, with its serial number, and passes.
TEST(RunOwnership, AScanAskedForDuringTheRunLeavesWhatThePortsWrite)
{
    // Slow commands: the update is still going on when the scan would walk.
    RunFixture f(2, [](bench::BenchSettings& s) {
        for (auto& port : s.ports)
            port.commandMs = 40;
    });
    f.scanAndStart();
    const int nScansBefore = f.dlg->nScanRequests;
    f.dlg->TriggerScanThread();
    f.waitForTheEnd();
    ASSERT_GT(f.dlg->nScanRequests, nScansBefore);

    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(f.cell(row, RESULT_COL_UPDATE), "PASS") << row;
        EXPECT_EQ(f.cell(row, RESULT_COL_RELINK), "PASS") << row;
        EXPECT_EQ(f.cell(row, RESULT_COL_PRELOAD), "PASS") << row;
        EXPECT_EQ(f.cell(row, RESULT_COL_VID), "1A2B") << row;
    }
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "2");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
    // Each bridge runs the serial number its port was given.
    std::set<std::string> serials;
    for (int row = 0; row < 2; ++row)
        serials.insert(f.cell(row, RESULT_COL_SN));
    EXPECT_EQ(serials, (std::set<std::string>{"AAAABBBB0001", "AAAABBBB0002"}));
}

// Exit while the ports already wrote their serial numbers: the settings file
// counts them as used, so the next start of the tool writes new ones.
TEST(RunOwnership, ExitMidRunLeavesTheWrittenSerialNumbersCounted)
{
    RunFixture f(2);
    f.scanAndStart();
    ASSERT_TRUE(runEventsUntil([&] {
        return f.cell(0, RESULT_COL_UPDATE) == "PASS" && f.cell(1, RESULT_COL_UPDATE) == "PASS";
    }));
    f.dlg->OnBnClickedOk();
    ASSERT_TRUE(f.runUntilEnded());
    EXPECT_EQ(storedSetting(f.iniPath(), "serial_number"), "AAAABBBB0003");
}

// A run whose serial numbers cannot be stored as used never starts: nothing
// is written to a bridge, and Start works again.
TEST(RunOwnership, AStartWhoseSerialNumbersCannotBeStoredWritesNothing)
{
    RunFixture f(1);
    f.dlg->OnInitDialog();
    f.dlg->show();
    ASSERT_TRUE(runEventsUntil([&] { return f.dlg->m_DevList.DevNums == 1 && f.scanOver(); }));
    // A folder in the settings file's place: the store cannot replace it.
    fs::remove(f.iniPath());
    fs::create_directory(f.iniPath());
    const size_t nCommands = f.bench.devices().log(1).size();
    f.dlg->sendCommand(IDC_BUTTON_START);

    EXPECT_EQ(runProbe(*f.dlg).supervisor(), nullptr);
    EXPECT_FALSE(f.dlg->m_Run.bRunning());
    // The store says what it could not write, Start why it refuses.
    ASSERT_FALSE(f.boxes().empty());
    EXPECT_NE(f.boxes().back().find("serial numbers"), std::string::npos) << ::testing::PrintToString(f.boxes());
    EXPECT_EQ(f.bench.devices().log(1).size(), nCommands) << bridgeLog(f, 1);
}

// A drive that never comes back from its reset has its own FAIL row in the
// day's log, and no other drive is logged twice or takes its results. Its
// row records the serial number the run wrote into it, which it reports
// after a power cycle, and its row of the table shows no link any more.
TEST(RunOwnership, ADriveThatNeverComesBackIsLoggedAsItselfWithItsFailure)
{
    constexpr int kDrives = 3;
    constexpr int kGone = 2;
    RunFixture f(kDrives);
    std::map<int, std::string> diskSerialOfPort;
    f.scanAndStart([&] {
        for (int slot = 0; slot < kDrives; ++slot) {
            const DevInfo& dev = f.dlg->m_DevList.Devs[slot];
            diskSerialOfPort[f.bench.physicalDrive(1) == dev.m_ucPhysicalAddress   ? 1
                             : f.bench.physicalDrive(2) == dev.m_ucPhysicalAddress ? 2
                                                                                   : 3] = dev.m_strHDDSN;
        }
        ASSERT_EQ(portOfSlot(f, kGone - 1), kGone);
        bench::BenchCommand fault{"fault", kGone, {{"kind", "no-return"}}};
        std::string outcome;
        ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
    });
    f.waitForTheEnd();
    // The serial numbers go out in slot order, one a port.
    const std::string goneSerial = "AAAABBBB000" + std::to_string(kGone);
    EXPECT_EQ(f.cell(kGone - 1, RESULT_COL_STATUS), "");
    EXPECT_EQ(f.cell(kGone - 1, RESULT_COL_VID), "");
    EXPECT_EQ(f.cell(kGone - 1, RESULT_COL_SN), goneSerial);
    ASSERT_EQ(diskSerialOfPort.size(), 3u);
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "2");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");

    const std::vector<std::string> lines = f.dayLogLines();
    ASSERT_EQ(lines.size(), 1u + kDrives) << ::testing::PrintToString(lines);
    std::map<std::string, std::vector<std::string>> rowOfDisk;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells = cellsOf(lines[i]);
        ASSERT_GT(cells.size(), kLogReloadResult) << lines[i];
        EXPECT_EQ(rowOfDisk.count(cells[kLogHddSerial]), 0u) << "logged twice: " << lines[i];
        rowOfDisk[cells[kLogHddSerial]] = cells;
    }
    for (const auto& [port, serial] : diskSerialOfPort) {
        SCOPED_TRACE("port " + std::to_string(port) + " disk " + serial);
        ASSERT_EQ(rowOfDisk.count(serial), 1u);
        EXPECT_EQ(rowOfDisk[serial][kLogUpdateResult], "PASS");
        EXPECT_EQ(rowOfDisk[serial][kLogReloadResult], port == kGone ? "FAIL" : "PASS");
        // A drive that came back reports the serial number it was given.
        if (port == kGone)
            EXPECT_EQ(rowOfDisk[serial][kLogWrittenSerial], goneSerial);
        else
            EXPECT_EQ(rowOfDisk[serial][kLogWrittenSerial], rowOfDisk[serial][kLogSerial]);
    }
}

// A line joins the day's log with the window by Target: each row's Target is
// the row of the window that shows its drive, the same for the drives after
// one that never came back from its reset as for those before it, and no two
// rows share one.
TEST(RunOwnership, TheDayLogsTargetIsTheWindowRowOfItsDriveAfterADriveThatNeverCameBack)
{
    constexpr int kDrives = 4;
    constexpr int kGone = 2;
    RunFixture f(kDrives);
    f.scanAndStart([&] {
        for (int port = 1; port <= kDrives; ++port)
            ASSERT_EQ(portOfSlot(f, port - 1), port) << "the table does not follow the bench's ports";
        bench::BenchCommand fault{"fault", kGone, {{"kind", "no-return"}}};
        std::string outcome;
        ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
    });
    f.waitForTheEnd();

    const std::vector<std::string> lines = f.dayLogLines();
    ASSERT_EQ(lines.size(), 1u + kDrives) << ::testing::PrintToString(lines);
    std::set<int> targets;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = cellsOf(lines[i]);
        ASSERT_GT(cells.size(), kLogReloadResult) << lines[i];
        const int nTarget = std::stoi(cells[kLogTarget]);
        EXPECT_TRUE(targets.insert(nTarget).second) << "Target " << nTarget << " twice: " << lines[i];
        ASSERT_LT(nTarget, kDrives) << lines[i];
        SCOPED_TRACE("Target " + cells[kLogTarget] + ": " + lines[i]);
        // The window's row shows the serial number the run wrote; a drive
        // that came back reports it.
        EXPECT_EQ(f.cell(nTarget, RESULT_COL_SN), cells[kLogWrittenSerial]);
        EXPECT_EQ(f.cell(nTarget, RESULT_COL_RELINK), cells[kLogReloadResult]);
        EXPECT_EQ(cells[kLogReloadResult], nTarget == kGone - 1 ? "FAIL" : "PASS");
    }
}

// Three drives with reload: the bridge on port 1 comes back late from its
// reset (the port's rescans go on after port 3 has found its device, and
// the table is refilled with port 1's drive ahead of the others), and port
// 2's firmware write fails, so it resets nothing and its record must show
// its failure.
constexpr int kLatePort = 1;
constexpr int kFailedPort = 2;
constexpr int kEarlyPort = 3;

RunFixture::Tune lateRelinkBench()
{
    return [](bench::BenchSettings& s) {
        // Past the first re-link rescan (3 drives x 5 s after the last
        // reset), well before the last of five. Bench time runs slower than
        // the fixture's, so the walks of the bus (host time) take little of
        // it.
        s.timeScale = 10;
        s.ports[kLatePort - 1].relinkMs = 50'000;
    };
}

void runWithALatePort(RunFixture& f)
{
    f.runToTheEnd([&] {
        for (int port = 1; port <= f.nDrives; ++port)
            ASSERT_EQ(portOfSlot(f, port - 1), port) << "the table does not follow the bench's ports";
        bench::BenchCommand fault{"fault", kFailedPort, {{"kind", "fail"}, {"cdb", "E3"}}};
        std::string outcome;
        ASSERT_TRUE(f.bench.bench().apply(fault, outcome)) << outcome;
    });
}

// After the run every record of the table holds its own drive's results, and
// every row and every row of the day's log shows its own drive: the results
// of a port whose device came back are written into the table only once the
// port has looked its device up again after the last rescan, and the disk
// steps work on the port's own record, so the log carries the letter its
// volume got.
TEST(RunOwnership, ALatePortLeavesEveryRecordRowAndLogRowWithItsOwnDrive)
{
    RunFixture f(3, lateRelinkBench());
    runWithALatePort(f);
    // The late port's rescans went on after the early port had found its
    // device in the first.
    std::string relinks;
    int nLateRescans = 0;
    for (const std::string& line : f.bench.capture().lines()) {
        if (line.find("scan relink") == std::string::npos && line.find("relink sig") == std::string::npos)
            continue;
        relinks += line;
        nLateRescans += line.find("[0] scan relink") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(nLateRescans, 2) << relinks;

    std::map<std::string, int> portOfDiskSerial;
    for (int port = 1; port <= f.nDrives; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        const int nSlot = [&] {
            for (int slot = 0; slot < f.dlg->m_DevList.DevNums; ++slot)
                if (portOfSlot(f, slot) == port)
                    return slot;
            return -1;
        }();
        ASSERT_GE(nSlot, 0);
        const DevInfo& record = f.dlg->m_DevList.Devs[nSlot];
        portOfDiskSerial[record.m_strHDDSN] = port;
        // The port's worker is the one Start gave the port's slot; its row is
        // the port's.
        const DevResults& own = runProbe(*f.dlg).children()[port - 1].m_Results;
        const bool bPass = port != kFailedPort;
        EXPECT_EQ(int{own.m_bUpdateFWResult.load()}, bPass ? 1 : 0);
        const struct {
            const char* name;
            AtomicByte DevResults::*pm;
        } kResults[] = {
            {"update", &DevResults::m_bUpdateFWResult},      {"reload", &DevResults::m_bReloadFWResult},
            {"partition", &DevResults::m_bPartitionResult}, {"format", &DevResults::m_bFormatResult},
            {"write/read", &DevResults::m_bWrRdTestResult}, {"preload", &DevResults::m_bPreloadResult},
        };
        for (const auto& result : kResults)
            EXPECT_EQ(int{(record.*result.pm).load()}, int{(own.*result.pm).load()}) << result.name;
        const int row = port - 1;
        EXPECT_EQ(f.cell(row, RESULT_COL_SN), record.m_strSerialNumber);
        EXPECT_EQ(f.cell(row, RESULT_COL_UPDATE), bPass ? "PASS" : "FAIL");
        EXPECT_EQ(f.cell(row, RESULT_COL_RELINK), bPass ? "PASS" : "");
        EXPECT_EQ(f.cell(row, RESULT_COL_PRELOAD), bPass ? "PASS" : "FAIL");
    }
    EXPECT_EQ(f.cell(kLatePort - 1, RESULT_COL_SN), "AAAABBBB0001");
    EXPECT_EQ(f.cell(kEarlyPort - 1, RESULT_COL_SN), "AAAABBBB0003");

    const std::vector<std::string> lines = f.dayLogLines();
    ASSERT_EQ(lines.size(), 1u + f.nDrives) << ::testing::PrintToString(lines);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = cellsOf(lines[i]);
        ASSERT_GT(cells.size(), kLogReloadResult) << lines[i];
        ASSERT_EQ(portOfDiskSerial.count(cells[kLogHddSerial]), 1u) << lines[i];
        const int port = portOfDiskSerial[cells[kLogHddSerial]];
        SCOPED_TRACE("port " + std::to_string(port) + ": " + lines[i]);
        EXPECT_EQ(cells[kLogUpdateResult], port == kFailedPort ? "FAIL" : "PASS");
        // The failed port's configuration, and the serial number in it, went
        // out before its firmware write failed.
        EXPECT_EQ(cells[kLogWrittenSerial], "AAAABBBB000" + std::to_string(port));
        if (port == kFailedPort)
            continue;
        const std::vector<char> letters = Platform::current().volumes().lettersOfDisk(f.bench.physicalDrive(port));
        ASSERT_EQ(letters.size(), 1u);
        EXPECT_EQ(cells[kLogDriveLetter], std::string(1, letters[0]));
    }
}

// A port that has found its device while another port's rescans go on keeps
// what it found: its re-link entry and its row's cells show its own drive,
// though the later rescans empty and refill the record it found it in. (The
// sanitizer build checks that the worker reads its copy, made under the scan
// lock, and nothing a rescan rewrites.)
TEST(RunOwnership, APortThatFoundItsDeviceKeepsItsEntryAndRowWhileALatePortRescans)
{
    RunFixture f(3, lateRelinkBench());
    runWithALatePort(f);
    for (const int port : {kLatePort, kEarlyPort}) {
        SCOPED_TRACE("port " + std::to_string(port));
        const PortRelinkInfo& entry = runProbe(*f.dlg).relinkTable()[port - 1];
        EXPECT_EQ(entry.m_bRelinkFound, 1);
        const int row = port - 1;
        for (int slot = 0; slot < f.dlg->m_DevList.DevNums; ++slot) {
            if (portOfSlot(f, slot) != port)
                continue;
            const DevInfo& record = f.dlg->m_DevList.Devs[slot];
            EXPECT_EQ(entry.m_strSerialNumber, record.m_strSerialNumber);
            EXPECT_EQ(entry.m_strFWVersion, record.m_strFWVersion);
        }
        EXPECT_EQ(f.cell(row, RESULT_COL_SN), entry.m_strSerialNumber);
        EXPECT_EQ(f.cell(row, RESULT_COL_VID), entry.m_strVID);
        EXPECT_EQ(f.cell(row, RESULT_COL_PID), entry.m_strPID);
        EXPECT_EQ(f.cell(row, RESULT_COL_FW), entry.m_strFWVersion);
    }
    EXPECT_EQ(f.cell(kEarlyPort - 1, RESULT_COL_SN), "AAAABBBB0003");
}

// The automatic safe removal belongs to the run: while it parks the drives,
// neither Start nor the automatic start of a scan (the removal's own notices
// ask for one) starts a run; they come back once it has ended.
TEST(RunOwnership, StartComesBackOnlyAfterTheAutomaticRemovalHasParkedTheDrives)
{
    for (const bool bAutoStart : {false, true}) {
        SCOPED_TRACE(bAutoStart ? "the automatic start of a scan" : "Start pressed");
        RunFixture f(2);
        f.writeSettings([&](IniRecord& r) {
            setRunSettings(r, f.programDir.path());
            r.fw_enable = 0;
            r.fw_reload = 0;
            r.preload_enable = 0;
            r.wr_test_enable = 1;
            r.wr_test_binary_name.set("wrtest.bin");
            r.wr_test_count = 1;
            r.Auto_Safe_Remove = 1;
            r.uiRemove_after_finish = 0;
            if (bAutoStart) {
                r.auto_mp = 1;
                r.auto_mp_DevNum = 2;
            }
        });
        if (bAutoStart) {
            f.dlg->OnInitDialog();
            f.dlg->show();
            ASSERT_TRUE(runEventsUntil([&] { return f.dlg->m_Run.bSupervisorStarted(); }));
        } else {
            f.scanAndStart();
        }
        const auto* pSupervisor = runProbe(*f.dlg).supervisor().get();
        ASSERT_TRUE(
            runEventsUntil([&] { return f.dlg->m_pRemoveThread && f.dlg->m_pRemoveThread->bIsRunning(); }));
        if (bAutoStart) {
            f.dlg->TriggerScanThread();
            ASSERT_TRUE(runEventsUntil([&] { return f.scanOver(); }));
            EXPECT_EQ(f.bench.capture().joined().find("auto start, devices"),
                      f.bench.capture().joined().rfind("auto start, devices"));
        } else {
            f.dlg->sendCommand(IDC_BUTTON_START);
        }
        EXPECT_EQ(runProbe(*f.dlg).supervisor().get(), pSupervisor) << "a second run started while the drives were parked";
        f.waitForTheEnd();
        EXPECT_FALSE(f.dlg->m_pRemoveThread->bIsRunning());
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "2");
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
    }
}

// Start while a scan walks the bus (the automatic start, or the serial
// number entry, sends it from the scan's own thread): nothing starts,
// nothing is reserved, and the Start after the walk runs as the first would.
TEST(RunOwnership, StartDuringAScanWalkDoesNothingAndTheNextStartRuns)
{
    RunFixture f(1);
    f.dlg->OnInitDialog();
    f.dlg->show();
    ASSERT_TRUE(runEventsUntil([&] { return f.dlg->m_DevList.DevNums == 1 && f.scanOver(); }));
    const size_t nCommands = f.bench.devices().log(1).size();
    {
        // The scan lock, held as a walk holds it.
        std::lock_guard<WaitableMutex> walk(pUtility.m_ScanCriticalSection);
        f.dlg->sendCommand(IDC_BUTTON_START);
        EXPECT_EQ(runProbe(*f.dlg).supervisor(), nullptr);
        EXPECT_FALSE(f.dlg->m_Run.bRunning());
    }
    EXPECT_TRUE(f.boxes().empty()) << ::testing::PrintToString(f.boxes());
    EXPECT_EQ(storedSetting(f.iniPath(), "serial_number"), "AAAABBBB0001");
    EXPECT_EQ(f.bench.devices().log(1).size(), nCommands) << bridgeLog(f, 1);

    f.dlg->sendCommand(IDC_BUTTON_START);
    ASSERT_NE(runProbe(*f.dlg).supervisor(), nullptr) << ::testing::PrintToString(f.boxes());
    f.waitForTheEnd();
    EXPECT_EQ(f.cell(0, RESULT_COL_SN), "AAAABBBB0001");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
}

// A port whose drive the table gives a row past its last (16) is failed
// before it touches its bridge; the other port runs on, and nothing is
// written outside the table (the sanitizer build would stop at it).
TEST(RunOwnership, APortWhoseRowIsPastTheTableIsFailedWithoutAWrite)
{
    RunFixture f(2);
    int nPastPort = 0;
    size_t nCommands = 0;
    f.scanAndStart([&] {
        nPastPort = portOfSlot(f, 1);
        nCommands = f.bench.devices().log(nPastPort).size();
        f.dlg->m_DevList.Devs[1].m_ucPortIndex = MAX_DEV_SLOTS;
    });
    f.waitForTheEnd();
    ASSERT_NE(nPastPort, 0);
    EXPECT_EQ(runProbe(*f.dlg).children()[1].m_ucVerdict, 0);
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "1");
    EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "1");
    EXPECT_EQ(f.cell(0, RESULT_COL_UPDATE), "PASS");
    // What the port sent its bridge after Start: nothing it took as a write.
    const std::vector<bench::LogEntry> log = f.bench.devices().log(nPastPort);
    for (size_t i = nCommands; i < log.size(); ++i) {
        const std::string line = bench::formatLogEntry(log[i]);
        EXPECT_FALSE(line.find(" out ") != std::string::npos && line.find("-> good") != std::string::npos) << line;
    }
}

// Scans until the table lists every drive of the bench again.
void vScanUntilListed(RunFixture& f)
{
    f.dlg->TriggerScanThread();
    ASSERT_TRUE(runEventsUntil([&] {
        if (!f.scanOver())
            return false;
        if (f.dlg->m_DevList.DevNums == f.nDrives && f.dlg->isControlEnabled(IDC_BUTTON_START))
            return true;
        f.dlg->TriggerScanThread();
        return false;
    }));
}

// An exception in the supervisor, while the ports work: the run ends as
// failed, its workers joined; the window gets its controls back and runs
// the next Start to the end, and a command-line job ends with its failure
// code instead of hanging.
TEST(RunOwnership, ASupervisorThatFailsGivesTheWindowBackAndTheJobItsCode)
{
    for (const bool bCommandLine : {false, true}) {
        SCOPED_TRACE(bCommandLine ? "command line" : "window");
        RunFixture f(2, [](bench::BenchSettings& s) {
            for (auto& port : s.ports)
                port.commandMs = 40;
        });
        f.scanAndStart([&] {
            // The supervisor's first progress poll writes this line.
            f.bench.capture().failOnce("progress show progress get pos");
            if (bCommandLine) {
                f.dlg->m_iRunMode = 0;
                pUtility.m_bCommandLineMode = true;
            }
        });
        f.waitForTheEnd();
        EXPECT_TRUE(f.bench.capture().contains("MainThreadFun: dwErrorCode"));
        for (const auto& pWorker : runProbe(*f.dlg).workers())
            EXPECT_TRUE(!pWorker || !pWorker->bIsRunning());
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "0");
        if (bCommandLine) {
            ASSERT_TRUE(runEventsUntil([&] { return !f.endCodes.empty(); }));
            EXPECT_EQ(f.endCodes, std::vector<int>{CMDLINE_EXIT_FAILED});
            continue;
        }
        EXPECT_TRUE(f.endCodes.empty());
        EXPECT_TRUE(f.dlg->isControlEnabled(IDC_BUTTON_START));
        // The run may have failed while a bridge was resetting: its drive
        // comes back under another number, and the table still shows the
        // old one (a Start now leaves that port out). The operator scans
        // first, as after any run that ended in the middle.
        vScanUntilListed(f);
        const size_t nBefore = f.bench.capture().journalLines().size();
        f.dlg->sendCommand(IDC_BUTTON_START);
        ASSERT_NE(runProbe(*f.dlg).supervisor(), nullptr) << ::testing::PrintToString(f.boxes());
        f.waitForTheEnd();
        std::string journalText;
        const std::vector<std::string> journal = f.bench.capture().journalLines();
        for (size_t i = 0; i < journal.size(); ++i)
            journalText += (i == nBefore ? "---- second Start\n" : "") + journal[i] + "\n";
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), "2") << journalText;
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
    }
}

}  // namespace
}  // namespace krv::test
