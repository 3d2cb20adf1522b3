// How format's switches and PnPUtil's options are read.
#include <gtest/gtest.h>

#include "platform/ConsoleCommandLines.h"

namespace krv {
namespace {

// The drive argument's letter comes back upper-cased ("e:" gives 'E') and so does the file system
// name ("exfat" gives "EXFAT"), while the label keeps its case; /Q and /y set quick and yes.
TEST(ConsoleCommandLines, FormatSwitches)
{
    FormatCommandLine f;
    std::string why;
    ASSERT_TRUE(parseFormatCommandLine({"e:/Q", "/FS:exfat", "/V:Data", "/y"}, f, why)) << why;
    EXPECT_EQ(f.letter, 'E');
    EXPECT_EQ(f.fileSystem, "EXFAT");
    EXPECT_EQ(f.label, "Data");
    EXPECT_TRUE(f.quick);
    EXPECT_TRUE(f.yes);
    // A blank ends a switch, as format reads its line.
    FormatCommandLine blank;
    EXPECT_FALSE(parseFormatCommandLine({"E:", "/Q", "/V:My Disk"}, blank, why));
    EXPECT_EQ(why, "Invalid parameter - Disk");
    FormatCommandLine g;
    // With no drive argument, the refusal names nothing after its dash.
    EXPECT_FALSE(parseFormatCommandLine({"/Q", "/FS:NTFS"}, g, why));
    EXPECT_EQ(why, "Required parameter missing -");
    FormatCommandLine h;
    EXPECT_FALSE(parseFormatCommandLine({"E:", "/FS:FAT12"}, h, why));
    EXPECT_EQ(why, "Invalid parameter - /FS:FAT12");
    // Only /enum-devices together with /connected counts as enumerating; another option beside it,
    // or /connected alone, does not.
    EXPECT_TRUE(pnpUtilEnumerates({"/enum-devices", "/connected"}));
    EXPECT_FALSE(pnpUtilEnumerates({"/enum-devices", "/drivers"}));
    EXPECT_FALSE(pnpUtilEnumerates({"/connected"}));
}

}  // namespace
}  // namespace krv
