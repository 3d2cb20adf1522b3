// Where a program keeps its data: beside its program file, or, installed,
// in a state folder of its own; and what a user lacks to write there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/ProgramDataFolder.h"
#include "tests/support/TestPlatform.h"

namespace krv {
namespace {

TEST(ProgramDataFolder, AnInstalledProgramHasAStateFolderOfItsOwnOthersKeepTheirs)
{
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {
        {"/usr/bin/KRV857xVIVade", "/var/lib/krv857x/KRV857xVIVade"},
        {"/usr/local/bin/KRV857xShowStatus", "/var/lib/krv857x/KRV857xShowStatus"},
        // Built, copied or linked anywhere else: beside the program file.
        {"/home/op/krv/build/release/app/KRV857xVIVade", "/home/op/krv/build/release/app"},
        {"/srv/station/KRV857xVIVade", "/srv/station"},
        {"/usr/bin/station/KRV857xVIVade", "/usr/bin/station"},
        {"/opt/usr/bin/KRV857xVIVade", "/opt/usr/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(programDataFolder(c.program), c.folder) << c.program;
}

TEST(ProgramDataFolder, SaysWhatIsMissingToWriteTheFolder)
{
    test::TempDir dir;
    EXPECT_EQ(folderWriteProblem(dir.path()), "");
    const std::string gone = dir.file("KRV857xVIVade");
    const std::string missing = folderWriteProblem(gone);
    EXPECT_NE(missing.find("The folder " + gone + " does not exist"), std::string::npos) << missing;
    if (::geteuid() != 0) {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const std::string refused = folderWriteProblem(dir.path());
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        EXPECT_NE(refused.find("This user may not write the folder " + dir.path() + ": only its owner does"),
                  std::string::npos)
            << refused;
        EXPECT_NE(refused.find("A production run (\"/S\", Start) is started as root."), std::string::npos) << refused;
    }
}

}  // namespace
}  // namespace krv
