// A line script run again on drives it formatted before, with the partition
// style changed between the runs (as an operator changes the setting for the
// next batch, or re-runs a batch that went out with the wrong one): the
// drive keeps its letter from the run before, `clean` frees it, and each run
// leaves the style asked for with the one formatted volume on the letter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/e2e/CmdLineRun.h"
#include "tests/support/ProductionRunSetup.h"

namespace {

using krv::test::CmdLineRun;
using krv::test::ToolRun;

std::string tail(const std::string& text) { return text.substr(text.size() > 12000 ? text.size() - 12000 : 0); }

// Port 1's disk as `krvbench show` lists it: its style, and each volume's
// line ("E: partition 1  FAT32 \"LABEL\"  ...").
struct DiskShown {
    std::string style;
    std::vector<std::string> volumes;
};

DiskShown portDisk(const std::string& show)
{
    DiskShown disk;
    std::istringstream lines(show.substr(show.find("\nDisks\n")));
    bool inPort = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("      ", 0) != 0) {
            inPort = line.find(" port 1 ") != std::string::npos;
            if (inPort)
                disk.style = line.substr(line.size() - 3);
        } else if (inPort) {
            disk.volumes.push_back(line.substr(6));
        }
    }
    return disk;
}

TEST(PartitionStyleRun, EachRunLeavesTheStyleAskedForOnTheDrivesOwnLetter)
{
    CmdLineRun run;
    run.createBench({"--ports", "1", "--disk-size", "256M"});
    krv::test::writeRunFiles(run.programFolder());
    std::string letter;
    struct Step {
        uint8_t type;        // partition_drive_type: 0 MBR, 1 GPT
        const char* style;
        const char* volume;  // after the letter
    };
    for (const Step& s : {Step{0, "MBR", ": partition 1  FAT32 \"KRVRUN\""}, Step{1, "GPT", ": partition 2  FAT32 \"KRVRUN\""},
                          Step{0, "MBR", ": partition 1  FAT32 \"KRVRUN\""}}) {
        SCOPED_TRACE(s.style);
        run.writeSettings([&](IniRecord& r) {
            krv::test::setRunSettings(r, run.programFolder());
            r.fw_enable = 0;
            r.fw_reload = 0;
            r.preload_enable = 0;
            r.partition_drive_type = s.type;
        });
        ToolRun r = run.run({"/S"});
        ASSERT_EQ(r.exitCode, 0) << tail(r.err);
        const std::string show = run.krvbench("show").out;
        const DiskShown disk = portDisk(show);
        EXPECT_EQ(disk.style, s.style) << show;
        ASSERT_EQ(disk.volumes.size(), 1u) << show;
        if (letter.empty())
            letter = disk.volumes[0].substr(0, 1);
        EXPECT_EQ(disk.volumes[0].rfind(letter + s.volume, 0), 0u) << "the drive keeps its letter\n" << show;
    }
}

}  // namespace
