// How diskpart's script lines and format's switches are read.
#include <gtest/gtest.h>

#include "platform/ConsoleCommandLines.h"

namespace krv {
namespace {

TEST(ConsoleCommandLines, DiskPartLines)
{
    struct Case {
        const char* line;
        DiskPartVerb verb;
        uint64_t number;
        std::optional<uint64_t> offsetKB;
        char letter;
    };
    for (const Case& c : {Case{"  ", DiskPartVerb::None, 0, {}, 0},
                          Case{" Select Disk 3 ", DiskPartVerb::SelectDisk, 3, {}, 0},
                          Case{"select disk x", DiskPartVerb::BadArguments, 0, {}, 0},
                          Case{"online disk noerr ", DiskPartVerb::Online, 0, {}, 0},
                          Case{"attributes disk clear readonly noerr", DiskPartVerb::Online, 0, {}, 0},
                          Case{"online disk now", DiskPartVerb::Unknown, 0, {}, 0},
                          Case{"create partition primary offset=32768 ", DiskPartVerb::CreatePrimary, 0, 32768, 0},
                          Case{"create partition primary offset=", DiskPartVerb::BadArguments, 0, {}, 0},
                          Case{"create partition primary", DiskPartVerb::CreatePrimary, 0, {}, 0},
                          Case{"convert GPT", DiskPartVerb::ConvertGpt, 0, {}, 0},
                          Case{"select partition 2", DiskPartVerb::SelectPartition, 2, {}, 0},
                          Case{"assign letter=K", DiskPartVerb::Assign, 0, {}, 'k'},
                          Case{"assign letter=KL", DiskPartVerb::Unknown, 0, {}, 0},
                          Case{"clean all", DiskPartVerb::Unknown, 0, {}, 0}}) {
        SCOPED_TRACE(c.line);
        DiskPartLine l = parseDiskPartLine(c.line);
        EXPECT_EQ(l.verb, c.verb);
        if (c.verb == DiskPartVerb::BadArguments || c.verb == DiskPartVerb::Unknown)
            continue;
        EXPECT_EQ(l.number, c.number);
        EXPECT_EQ(l.offsetKB, c.offsetKB);
        EXPECT_EQ(l.letter, c.letter);
    }
}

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
    EXPECT_FALSE(parseFormatCommandLine({"/Q", "/FS:NTFS"}, g, why));
    EXPECT_EQ(why, "Required parameter missing -");
    FormatCommandLine h;
    EXPECT_FALSE(parseFormatCommandLine({"E:", "/FS:FAT12"}, h, why));
    EXPECT_EQ(why, "Invalid parameter - /FS:FAT12");
    EXPECT_TRUE(pnpUtilEnumerates({"/enum-devices", "/connected"}));
    EXPECT_FALSE(pnpUtilEnumerates({"/enum-devices", "/drivers"}));
    EXPECT_FALSE(pnpUtilEnumerates({"/connected"}));
}

}  // namespace
}  // namespace krv
