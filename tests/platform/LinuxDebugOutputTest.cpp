// The debug log's sink on Linux: stderr as before, and the system journal
// under the program's name, line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/linux/LinuxDebugOutput.h"
#include "tests/platform/RecordingJournal.h"
#include "tests/support/TestPlatform.h"

namespace krv {
namespace {

// Points stderr at a file for the life of the object and gives back what
// was written there.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path))
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrCapture() { restore(); }
    std::string take()
    {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// A line the debug level keeps off stderr goes to the journal alone; each
// entry keeps the priority its line was written with.
TEST(LinuxDebugOutput, EveryLineGoesToStderrAsWrittenAndToTheJournalUnderTheProgramName)
{
    using P = LogPriority;
    struct Case {
        const char* text;
        P priority;
        const char* entry;  // null: no journal entry
        bool journalOnly = false;  // a line the debug level keeps off stderr
    } cases[] = {
        {"\r\nERR::CKrvnUSBDev::SCSI8574_AccessFirmwareEEPROM_Direct:88: (status = FAIL) dwErrorCode 31", P::error,
         "ERR::CKrvnUSBDev::SCSI8574_AccessFirmwareEEPROM_Direct:88: (status = FAIL) dwErrorCode 31"},
        {"\r\nMSG::nRunProgram:40: started", P::info, "MSG::nRunProgram:40: started"},
        {"a line with its break at the end\n", P::debug, "a line with its break at the end"},
        {"\r\n", P::debug, nullptr},
        {"", P::info, nullptr},
        {"\r\nERR::CVIVadeDlg::ChildThreadFun:90: Port 2: ReLink FAIL: the drive did not come back", P::error,
         "ERR::CVIVadeDlg::ChildThreadFun:90: Port 2: ReLink FAIL: the drive did not come back", true},
        {"\r\nWRN::CVIVadeDlg::OnInitDialog:7: no limitation table", P::warning,
         "WRN::CVIVadeDlg::OnInitDialog:7: no limitation table", true},
        {"\r\n", P::error, nullptr, true},
    };
    test::TempDir dir;
    auto record = std::make_shared<test::JournalRecord>();
    std::string expectedStderr;
    std::vector<std::string> expectedEntries;
    std::vector<LogPriority> expectedPriorities;
    StderrCapture capture(dir.file("stderr"));
    {
        LinuxDebugOutput sink("KRV857xVIVade", std::make_unique<test::RecordingJournal>(record));
        for (const Case& c : cases) {
            if (c.journalOnly) {
                sink.writeJournalOnly(c.text, c.priority);
            } else {
                sink.write(c.text, c.priority);
                expectedStderr += c.text;
            }
            if (c.entry) {
                expectedEntries.push_back(c.entry);
                expectedPriorities.push_back(c.priority);
            }
        }
    }
    EXPECT_EQ(capture.take(), expectedStderr);
    EXPECT_EQ(record->tags, std::vector<std::string>{"KRV857xVIVade"});
    EXPECT_EQ(record->entries, expectedEntries);
    EXPECT_EQ(record->priorities, expectedPriorities);
}

}  // namespace
}  // namespace krv
