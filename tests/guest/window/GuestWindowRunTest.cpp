// The production window, offscreen, on whatever backend the environment
// gives (the host backend in the kernel rig's guest, the twin bench with
// KRV_BENCH on the host): its scan fills the device table, Start runs the
// production run of the program folder KRV_RUN_DIR (made by the scenario's
// prepare_run) to the end with the write/read test switched on, and what an
// operator reads afterwards is printed as "result: ..." lines, which the
// scenario holds equal on both ends. Without KRV_RUN_DIR every test skips.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/GUIText.h"
#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "app/settings/IniProfile.h"
#include "controls/ListCtrlEx.h"
#include "device/DebugLog.h"
#include "device/KRV752xNVME.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/Platform.h"
#include "tests/app/ProductionRunProbe.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FilePickers.h"
#include "ui/MessageBoxPresenter.h"
#include "device/BridgeChips.h"

namespace krv::test {
namespace {

constexpr int kIdentityColumns[] = {RESULT_COL_PORT, RESULT_COL_STATUS, RESULT_COL_VID,     RESULT_COL_PID,
                                    RESULT_COL_SN,   RESULT_COL_FW,     RESULT_COL_CAPACITY};
constexpr int kStepColumns[] = {RESULT_COL_UPDATE, RESULT_COL_RELINK, RESULT_COL_PARTITION, RESULT_COL_RW_TEST,
                                RESULT_COL_PRELOAD};

void result(const std::string& line)
{
    std::printf("result: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string setting(const std::string& folder, const std::string& key)
{
    static const std::regex line(R"((?:^|\n)([^=\r\n]+)=([^\r\n]*))");
    const std::string text = readText(std::filesystem::path(folder) / VIVADE_INI_FILE);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        if ((*it)[1] == key)
            return (*it)[2];
    return "?";
}

// The day's result log rows with the date and the time of each row masked
// (the two ends run at different moments) and the program folder named
// alike; nothing else of a row may differ.
std::vector<std::string> dayLogRows(const std::string& folder)
{
    std::vector<std::string> rows;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!std::regex_match(entry.path().filename().string(), std::regex(R"(\d{8}\.log)")))
            continue;
        const std::string text = readText(entry.path());
        size_t from = 0;
        for (size_t at; from <= text.size(); from = at + 2) {
            at = text.find("\r\n", from);
            if (at == std::string::npos)
                at = text.size();
            std::string row = text.substr(from, at - from);
            row = std::regex_replace(row, std::regex(R"(^\d{8}\t\d{2}:\d{2}:\d{2}\t)"), "DATE\tTIME\t");
            // The firmware file's path names the program folder, which is
            // another folder on each end.
            for (size_t at; (at = row.find(folder)) != std::string::npos;)
                row.replace(at, folder.size(), "RUN");
            if (!row.empty())
                rows.push_back(row);
        }
    }
    // The disk number a drive gets back after its re-link follows which
    // drive the system finds first, on either end; the letter a drive's
    // volume takes during the run follows which port reaches the letter
    // first. Both are masked; a letter stays a letter, so a row that lost its
    // letter still differs.
    if (!rows.empty()) {
        auto cells = [](const std::string& row) {
            std::vector<std::string> out;
            size_t from = 0;
            for (size_t at; (at = row.find('\t', from)) != std::string::npos; from = at + 1)
                out.push_back(row.substr(from, at - from));
            out.push_back(row.substr(from));
            return out;
        };
        const std::vector<std::string> header = cells(rows.front());
        const auto columnOf = [&](const char* name) {
            const auto at = std::find(header.begin(), header.end(), name);
            return at == header.end() ? header.size() : static_cast<size_t>(at - header.begin());
        };
        const size_t disk = columnOf("PhysicalAddress");
        const size_t letter = columnOf("LogicalAddress");
        for (size_t r = 1; r < rows.size(); ++r) {
            std::vector<std::string> c = cells(rows[r]);
            if (disk < c.size())
                c[disk] = "*";
            if (letter < c.size() && c[letter].size() == 1 && c[letter][0] >= 'A' && c[letter][0] <= 'Z')
                c[letter] = "letter";
            std::string joined;
            for (size_t k = 0; k < c.size(); ++k)
                joined += (k ? "\t" : "") + c[k];
            rows[r] = joined;
        }
    }
    return rows;
}

class GuestWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("KRV_RUN_DIR");
        if (!dir || !*dir)
            GTEST_SKIP() << "no KRV_RUN_DIR: the kernel scenario window-two-ports runs this";
        folder = dir;
        std::string error;
        platform = createPlatform("KRV857xVIVade", vecBridgeChipTexts(), error);
        ASSERT_TRUE(platform) << error;
        Platform::setCurrent(platform.get());
        char cwd[4096];
        oldCwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";
        ASSERT_EQ(::chdir(folder.c_str()), 0);
        // The process-wide objects in the program's order, the program
        // folder the one the scenario made.
        vInitListColumnHeaders();
        pIni.vSetProfile(IniProfileProduction());
        pUtility.vInitialize();
        pUtility.m_szProgramFolder = folder;
        pUtility.m_bCommandLineMode = false;
        g_UsbDev.vInitialize();
        g_NvmeDev.vInitialize();
        messages.install(*platform);
        dlg = std::make_unique<CVIVadeDlg>();
        g_pMainDlg = dlg.get();
        dlg->vSetProgramName("KRV857xVIVade");
        dlg->vSetPresenters(&messages, &pickers);
        dlg->vSetEndProcess([this](int code) { endCodes.push_back(code); });
    }

    void TearDown() override
    {
        if (!platform)
            return;
        dlg.reset();
        g_pMainDlg = nullptr;
        messages.uninstall();
        g_NvmeDev.vShutdown();
        g_UsbDev.vShutdown();
        pUtility.vShutdown();
        Platform::setCurrent(nullptr);
        if (!oldCwd.empty())
            [[maybe_unused]] int rc = ::chdir(oldCwd.c_str());
    }

    std::string cell(int row, int column) { return dlg->m_ListMainResult->GetItemText(row, column); }

    void printBoxes()
    {
        for (const auto& record : messages.records())
            result("message box: " + record.text);
    }

    std::string folder;
    std::string oldCwd;
    std::unique_ptr<Platform> platform;
    ui::MessageBoxPresenter messages{ui::Presentation::Scripted};
    ui::FilePickers pickers{ui::Presentation::Scripted};
    std::unique_ptr<CVIVadeDlg> dlg;
    std::vector<int> endCodes;
};

TEST_F(GuestWindow, ScanShowsTheDrivesAndStartRunsTheLineToTheEnd)
{
    const int drives = std::atoi(std::getenv("KRV_RUN_DRIVES") ? std::getenv("KRV_RUN_DRIVES") : "2");
    const auto started = std::chrono::steady_clock::now();
    dlg->OnInitDialog();
    dlg->show();
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return dlg->m_DevList.DevNums == drives && !dlg->m_Scan.bScanActive() && dlg->isControlEnabled(IDC_BUTTON_START);
        },
        std::chrono::seconds(60)))
        << "drives found: " << int(dlg->m_DevList.DevNums);
    for (int row = 0; row < drives; ++row) {
        std::string line = "scan row " + std::to_string(row) + ":";
        for (int column : kIdentityColumns)
            line += " [" + cell(row, column) + "]";
        result(line);
    }
    std::fprintf(stderr, "window: scan over after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // Start-up switches the write/read test off whatever the file says and
    // its box cannot be checked in this program: the window is shown as for
    // a record that carries it, as the window's tests do.
    pIni.m_pINI.wr_test_enable = 1;
    dlg->vSetDeviceFunctionGUIByINIFile();
    ASSERT_EQ(dlg->m_DevList.m_bDoWrRdTest, 1);
    const std::string serialBefore = setting(folder, "serial_number");
    const auto startPressed = std::chrono::steady_clock::now();
    dlg->sendCommand(IDC_BUTTON_START);
    ASSERT_NE(runProbe(*dlg).supervisor(), nullptr);
    ASSERT_TRUE(runEventsUntil(
        [&] { return !dlg->m_Run.bRunning() && !dlg->m_Run.bSupervisorRunning(); },
        std::chrono::seconds(600)));
    std::fprintf(stderr, "window: run over after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - startPressed).count());

    for (int row = 0; row < drives; ++row) {
        std::string line = "run row " + std::to_string(row) + ":";
        for (int column : kIdentityColumns)
            line += " [" + cell(row, column) + "]";
        line += " steps";
        for (int column : kStepColumns)
            line += " [" + cell(row, column) + "]";
        result(line);
        for (int column : kStepColumns)
            EXPECT_EQ(cell(row, column), "PASS") << "row " << row << " column " << column;
    }
    result("pass " + dlg->controlText(IDC_EDIT_PASS_COUNT) + " fail " + dlg->controlText(IDC_EDIT_FAIL_COUNT) +
           " total " + dlg->controlText(IDC_EDIT_TOTAL_COUNT) + " progress " + dlg->controlText(IDC_EDIT_PROGRESS));
    EXPECT_EQ(dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(drives));
    EXPECT_EQ(dlg->controlText(IDC_EDIT_FAIL_COUNT), "0");
    printBoxes();
    EXPECT_TRUE(messages.records().empty());

    const std::vector<std::string> rows = dayLogRows(folder);
    for (const std::string& row : rows)
        result("log " + row);
    EXPECT_EQ(rows.size(), 1u + drives);
    const std::string serialAfter = setting(folder, "serial_number");
    result("serial " + serialBefore + " -> " + serialAfter);
    EXPECT_NE(serialAfter, serialBefore);
}

}  // namespace
}  // namespace krv::test
