/*
 * Tests CUSBUtility's message, path, process, drive-letter, lock and start-up code against a test
 * platform that records message boxes and keeps a virtual clock, inside a temporary current
 * folder. SetUp hooks the box recorder into the platform and TearDown unhooks it, so each test
 * sees only its own boxes. Messages go either to a box, whose caption and icon flags follow the
 * message type, or to PROGRAM_MESSAGE_FILE, which is appended to with a 1000 ms pause per message.
 * Command-line mode sends every message to the file, even one that asks for a box.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "device/USBUtility.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/device/UtilityTestSupport.h"

namespace {

using krv::test::readAll;

// Members are built in declaration order, so the platform, the box recorder and the temporary
// current folder all exist before utility is constructed, and utility is destroyed first.
class UtilityMessages : public ::testing::Test {
protected:
    void SetUp() override { platform.setMessageBoxes(&boxes); }
    void TearDown() override { platform.setMessageBoxes(nullptr); }

    krv::test::TestPlatform platform;
    krv::test::RecordingMessageBoxes boxes;
    krv::test::InTempCurrentFolder cwd;
    CUSBUtility utility;
};

TEST_F(UtilityMessages, BoxCaptionAndIconFollowTheType)
{
    struct Case {
        uint8_t type;
        const char* caption;
        uint32_t icon;
    };
    // Types 1 to 5 each have their own caption and icon bits; type 9 stands for an unknown type
    // and expects an empty caption and no icon bits, e.g. type 3 gives "Warning" with flags kYesNo
    // | 0x30.
    const Case cases[] = {
        {1, "Error", 0x10}, {2, "TimeOut", 0x10}, {3, "Warning", 0x30},
        {4, "Information", 0x40}, {5, "Question", 0x20}, {9, "", 0x00},
    };
    // Every recorded box answers kYes, and both calls must pass that answer back unchanged.
    boxes.answer = krv::id::kYes;
    for (const Case& c : cases) {
        EXPECT_EQ(utility.nShowMessage("text", krv::mb::kYesNo, c.type), krv::id::kYes);
        EXPECT_EQ(utility.nShowProgramMessage("text", c.type, krv::mb::kYesNo,
                                              CUSBUtility::EMessageTarget::eMessageBox),
                  krv::id::kYes);
    }
    // Each case shows two boxes: box 2*i comes from nShowMessage and box 2*i+1 from
    // nShowProgramMessage.
    ASSERT_EQ(boxes.boxes.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (size_t k = 0; k < 2; ++k) {
            const auto& box = boxes.boxes[2 * i + k];
            EXPECT_EQ(box.caption, cases[i].caption);
            EXPECT_EQ(box.flags, krv::mb::kYesNo | cases[i].icon);
        }
    }
    // The box target never creates the message file.
    EXPECT_FALSE(std::filesystem::exists(PROGRAM_MESSAGE_FILE));
}

TEST_F(UtilityMessages, MessageFileIsCreatedThenAppendedWithAPause)
{
    const auto target = CUSBUtility::EMessageTarget::eMessageFile;
    // The file target returns 0 whatever buttons are asked for.
    EXPECT_EQ(utility.nShowProgramMessage("first", 3, 0, target), 0);
    EXPECT_EQ(readAll(PROGRAM_MESSAGE_FILE), "first\r\n");
    EXPECT_EQ(utility.nShowProgramMessage("second", 1, krv::mb::kOkCancel, target), 0);
    EXPECT_EQ(readAll(PROGRAM_MESSAGE_FILE), "first\r\nsecond\r\n");
    // A text that ends its own lines gets its line end all the same.
    EXPECT_EQ(utility.nShowProgramMessage("line one \r\nline two \r\n", 3, 0, target), 0);
    // The text already ends in "\r\n", so the appended line end leaves an empty line.
    EXPECT_EQ(readAll(PROGRAM_MESSAGE_FILE), "first\r\nsecond\r\nline one \r\nline two \r\n\r\n");

    EXPECT_TRUE(boxes.boxes.empty());
    // One 1000 ms pause per message, on the virtual clock.
    EXPECT_EQ(platform.virtualClock().totalSleptMs(), 3000u);
    EXPECT_EQ(platform.virtualClock().monotonicMs(), 3000u);
}

TEST_F(UtilityMessages, UnwritableMessageFileStillPauses)
{
    // A folder at the file's path makes the write fail, yet the call returns 0 and still pauses.
    std::filesystem::create_directory(PROGRAM_MESSAGE_FILE);  // a folder where the file should be
    EXPECT_EQ(utility.nShowProgramMessage("lost", 3, 0, CUSBUtility::EMessageTarget::eMessageFile), 0);
    EXPECT_EQ(platform.virtualClock().totalSleptMs(), 1000u);
}

TEST_F(UtilityMessages, CommandLineModeNeverShowsABox)
{
    // Without a box to ask, a kYesNo message answers kNo and a kOk message answers kOk.
    utility.m_bCommandLineMode = true;
    EXPECT_EQ(utility.nShowMessage("Can not Found KRV419x Device", krv::mb::kYesNo, 1), krv::id::kNo);
    EXPECT_EQ(utility.nShowMessage("plain", krv::mb::kOk, 4), krv::id::kOk);
    // Even a caller that asks for a box gets the file.
    EXPECT_EQ(utility.nShowProgramMessage("asked for a box", 3, krv::mb::kOkCancel,
                                          CUSBUtility::EMessageTarget::eMessageBox),
              0);
    // A second argument of 1 asks for a message when the check fails; here it goes to the file.
    EXPECT_FALSE(utility.vCheckFilePathExists(cwd.dir().file("missing.ini"), 1));

    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(readAll(PROGRAM_MESSAGE_FILE), "Can not Found KRV419x Device\r\nplain\r\nasked for a box\r\n" +
                                                 cwd.dir().file("missing.ini") + " File/Path Not Read/Write\r\n");
}

TEST_F(UtilityMessages, FailedPathCheckShowsThePath)
{
    const std::string missing = cwd.dir().file("missing.bin");
    // With 0 a failed check is silent; with 1 it shows one box naming the path; an existing folder
    // passes.
    EXPECT_FALSE(utility.vCheckFilePathExists(missing, 0));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(utility.vCheckFilePathExists(missing, 1));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, missing + " File/Path Not Read/Write");
    EXPECT_TRUE(utility.vCheckFilePathExists(cwd.dir().path(), 1));
}

// The running test program's own base name, which is a process name sure to exist.
std::string ownBaseName() { return krv::fileNameOf(krv::executablePath()); }

TEST_F(UtilityMessages, ProcessLookupMatchesTheExactName)
{
    const std::string self = ownBaseName();
    ASSERT_FALSE(self.empty());
    std::string upper = self;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // A name with no lowercase letter would make the case test below prove nothing.
    ASSERT_NE(upper, self);

    // The match is exact and case-sensitive: the uppercased name and a one-character-short prefix
    // both find nothing.
    EXPECT_GE(utility.DetectProcess(self), 1);
    EXPECT_EQ(utility.DetectProcess(upper), 0);
    EXPECT_EQ(utility.DetectProcess(self.substr(0, self.size() - 1)), 0);

    // The first of that name in enumeration order: another copy of this test
    // program may run beside us, so the answer is the lowest such id.
    uint32_t first = utility.GetProcessID(self);
    ASSERT_NE(first, 0u);
    EXPECT_LE(first, platform.processes().currentPid());
    // A sibling copy may have ended since.
    std::error_code ec;
    // Checks through /proc that the found id runs an executable of the same base name; skipped if
    // that process has ended.
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(first) + "/exe", ec);
    if (!ec) {
        EXPECT_EQ(krv::fileNameOf(exe.string()), self);
    }
    EXPECT_EQ(utility.GetProcessID(upper), 0u);
    EXPECT_FALSE(utility.KillProcess(0, 0));
}

TEST_F(UtilityMessages, FreeDriveLetterFromE)
{
    auto& letters = platform.letters();
    // E, F and H in use leaves G as the first free letter; with E to Z all in use there is none,
    // and freeing Z alone returns Z, so the search reaches the last letter.
    EXPECT_EQ(utility.cGetFreeDriveLetter(), 'E');  // A to D are never offered
    letters.setInUse('E', true);
    letters.setInUse('F', true);
    letters.setInUse('H', true);
    EXPECT_EQ(utility.cGetFreeDriveLetter(), 'G');
    for (char c = 'E'; c <= 'Z'; ++c)
        letters.setInUse(c, true);
    EXPECT_EQ(utility.cGetFreeDriveLetter(), NO_FREE_DRIVE_LETTER);
    letters.setInUse('Z', false);
    EXPECT_EQ(utility.cGetFreeDriveLetter(), 'Z');
}

TEST_F(UtilityMessages, TheFiveLocksAreIndependent)
{
    krv::WaitableMutex* locks[] = {&utility.m_PartitionCriticalSection,
                                   &utility.m_ChildThreadFormatUtilityCriticalSection,
                                   &utility.m_ReloadFWCriticalSection, &utility.m_ChildThreadPreloadCriticalSection,
                                   &utility.m_ScanCriticalSection};
    // With one lock held here, a second thread try-locks all five: only the held one must fail.
    for (krv::WaitableMutex* held : locks) {
        std::lock_guard guard(*held);
        std::thread other([&] {
            for (krv::WaitableMutex* m : locks) {
                bool got = m->try_lock();
                EXPECT_EQ(got, m != held);
                if (got)
                    m->unlock();
            }
        });
        other.join();
    }
}

TEST_F(UtilityMessages, InitializeFindsTheProgramFolder)
{
    // Stale values set beforehand show that vInitialize resets them.
    utility.g_strFWFileName = "old.bin";
    utility.g_nHighestCDROMNumber = 3;
    utility.m_bSafelyRemoving = 1;
    utility.vInitialize();
    EXPECT_EQ(utility.m_szModulePath, krv::executablePath());
    EXPECT_EQ(utility.m_szProgramFolder, krv::parentFolder(utility.m_szModulePath));
    EXPECT_TRUE(std::filesystem::is_directory(utility.m_szProgramFolder));
    EXPECT_EQ(g_llPerformanceFrequency, platform.clock().tickFrequency());
    EXPECT_TRUE(utility.g_strFWFileName.empty());
    EXPECT_EQ(utility.g_nHighestCDROMNumber.load(), 0);
    EXPECT_EQ(utility.m_bSafelyRemoving.load(), 0);

    utility.vSetProgress(7);
    EXPECT_EQ(utility.ucGetProgress(), 7);
    EXPECT_EQ(utility.ucGetOSVersionCode(), OS_VERSION_UNKNOWN);

    // vShutdown clears the program folder that vInitialize found.
    utility.vShutdown();
    EXPECT_TRUE(utility.m_szProgramFolder.empty());
}

}  // namespace
