// Storing the settings: the whole file or nothing, a failure that says so,
// and a record that a refused store leaves as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/IniTestSupport.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own IniFixture, which holds the settings object, the recorded message boxes,
// the captured log and a temporary folder; nothing carries over between tests.
class IniStoreTest : public ::testing::Test {
protected:
    // Defaults are set before every test, so a successful store must match production_defaults.ini
    // byte for byte.
    void SetUp() override { f.ini.vSetDefaultSettings(); }
    IniFixture f;
};

TEST_F(IniStoreTest, NewFileIsWrittenAndReportedWritten)
{
    const std::string path = f.dir.file("new.ini");
    EXPECT_TRUE(f.ini.vStoreINIFile(path));
    EXPECT_EQ(readFileBytes(path), readFileBytes(goldenPath("production_defaults.ini")));
    // A successful store raises no message box.
    EXPECT_TRUE(f.boxes.texts.empty());
}

TEST_F(IniStoreTest, ReplacesTheOldFileWholeAndLeavesNoTemporaryFile)
{
    const std::string path = f.dir.file("kv_mp_Toolv0.6.ini");
    // The old file holds 100000 bytes; the whole-file comparison below catches any of them left
    // behind.
    writeFileBytes(path, std::string(100000, 'o'));
    // An unusual mode is set here so the later check can show that the replacement keeps the old
    // file's permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(f.ini.vStoreINIFile(path));
    EXPECT_EQ(readFileBytes(path), readFileBytes(goldenPath("production_defaults.ini")));
    // A count of exactly one entry in the folder means no temporary file was left beside the
    // settings file.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniStoreTest, WindowsSeparatorsAreTakenAndALinkIsRefusedNotFollowed)
{
    fs::create_directory(f.dir.file("sub"));
    // The path is built with backslashes and read back with forward slashes, so the store must
    // treat backslashes as separators.
    ASSERT_TRUE(f.ini.vStoreINIFile(f.dir.path() + "\\sub\\new.ini"));
    EXPECT_EQ(readFileBytes(f.dir.file("sub/new.ini")), readFileBytes(goldenPath("production_defaults.ini")));

    // A member of the group plants a link to a file of root's where the
    // settings file stands: root's store neither writes through it nor
    // replaces it, and says why.
    const std::string real = f.dir.file("sub/real.ini");
    writeFileBytes(real, "old");
    fs::create_symlink(real, f.dir.file("link.ini"));
    // Refusing the link has three parts: the store returns false, the link stays a link, and its
    // target keeps "old".
    EXPECT_FALSE(f.ini.vStoreINIFile(f.dir.path() + "\\link.ini"));
    EXPECT_TRUE(fs::is_symlink(f.dir.file("link.ini")));
    EXPECT_EQ(readFileBytes(real), "old");
    EXPECT_NE(f.ini.strLastProblem().find("a link, not followed"), std::string::npos) << f.ini.strLastProblem();
}

TEST_F(IniStoreTest, FailedCheckWritesNothingAndKeepsTheRecord)
{
    const std::string path = f.dir.file("kv_mp_Toolv0.6.ini");
    writeFileBytes(path, "operator's file");
    // A 21-character serial number fails the store's check; the file and the record must both stay
    // as they were.
    f.ini.m_pINI.serial_number.set(std::string(21, '1'));
    EXPECT_FALSE(f.ini.vStoreINIFile(path));
    EXPECT_EQ(readFileBytes(path), "operator's file");
    EXPECT_EQ(f.ini.m_pINI.serial_number, std::string(21, '1'));
    EXPECT_TRUE(f.boxed("Invalid SN Size"));
    EXPECT_TRUE(f.platform.capture().contains("vStoreINIFile: Check INI Type Not Valid , strINIFilePath : " + path));
    EXPECT_NE(f.ini.strLastProblem().find("serial_number: Invalid SN Size"), std::string::npos);
}

// A named case whose function prepares the folder and returns a path the store cannot write.
struct Unwritable {
    const char* name;
    std::string (*path)(const TempDir&);
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const Unwritable& c, std::ostream* os)
{
    *os << c.name;
}

const Unwritable kUnwritable[] = {
    // A folder whose parent is a regular file cannot exist, whoever asks.
    {"ParentIsARegularFile",
     [](const TempDir& d) {
         writeFileBytes(d.file("plain"), "x");
         return d.file("plain/sub/kv_mp_Toolv0.6.ini");
     }},
    {"PathIsAFolder",
     [](const TempDir& d) {
         fs::create_directory(d.file("folder.ini"));
         return d.file("folder.ini");
     }},
    // A full device: written in place (never renamed over), and the write fails.
    {"FullDevice", [](const TempDir&) { return std::string("/dev/full"); }},
};

class IniStoreFailureTest : public ::testing::TestWithParam<Unwritable> {};

TEST_P(IniStoreFailureTest, FailsAndSaysSo)
{
    IniFixture f;
    f.ini.vSetDefaultSettings();
    const std::string path = GetParam().path(f.dir);
    // Only the device case needs /dev/full, so only that case is skipped where it is missing.
    const bool bDevice = path == "/dev/full";
    if (bDevice && !fs::is_character_file(path))
        GTEST_SKIP() << "no /dev/full here";

    EXPECT_FALSE(f.ini.vStoreINIFile(path));
    EXPECT_TRUE(f.boxed(path + " File/Path Not Read/Write"));
    EXPECT_TRUE(f.platform.capture().contains("vStoreINIFile: strINIFilePath : " + path));
    EXPECT_NE(f.ini.strLastProblem().find(path + ": the settings file could not be written"), std::string::npos)
        << f.ini.strLastProblem();
    // The device must still be a character file afterwards: it was written in place, not replaced
    // by a rename.
    if (bDevice) {
        EXPECT_TRUE(fs::is_character_file(path));
    }
}

// Names each instance after its case, for example
// Places/IniStoreFailureTest.FailsAndSaysSo/PathIsAFolder.
INSTANTIATE_TEST_SUITE_P(Places, IniStoreFailureTest, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::test
