// Two programs of the tool started on one machine at once: a line script
// started twice, or the variant beside the production tool. Both send vendor
// commands to the same bridges, so the one that comes second leaves with its
// exit code and says why, on stderr and in the message file, and the first
// goes on. On the host backend of a machine tree with no bridge, where the
// first waits for a drive.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "app/CmdLineJobs.h"
#include "app/settings/IniRecord.h"
#include "tests/e2e/CmdLineRun.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ProductionRunSetup.h"

namespace {

using krv::test::CmdLineRun;
using krv::test::countOf;
using krv::test::ToolRun;

int shell(int32_t code) { return code & 0xFF; }

TEST(OneInstance, TheSecondProgramOnAMachineLeavesAndTheFirstGoesOn)
{
    const struct {
        const char* name;
        CmdLineRun::Program second;
        const char* secondJob;
    } cases[] = {
        {"the production tool twice", CmdLineRun::Program::VIVade, "/S"},
        {"the variant beside the production tool", CmdLineRun::Program::ShowStatus, "/O"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krv::test::FakeMachine machine;
        CmdLineRun first;
        first.useHostMachine(machine.path(""));
        first.writeSettings([](IniRecord& r) {
            r.CmdLineTimeOut = 600;
            r.CmdLineNoDevRetryMax = 0;
        });
        auto running = first.start({"/S"});
        // The first waits for a drive once its job is set.
        const auto waiting = [&] { return running->errSoFar().find("plug in timer") != std::string::npos; };
        ASSERT_TRUE(krv::test::pollUntil(waiting)) << running->errSoFar();

        CmdLineRun second(c.second);
        second.useHostMachine(machine.path(""));
        // Should it wait for a drive as well, not for long.
        second.writeSettings([](IniRecord& r) {
            r.CmdLineTimeOut = 5;
            r.CmdLineNoDevRetryMax = 0;
        });
        const ToolRun r = second.run({c.secondJob});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, shell(CMDLINE_EXIT_ALREADY_RUNNING)) << r.err;
        EXPECT_NE(r.err.find("already running"), std::string::npos) << r.err;
        EXPECT_NE(second.currentFile("ProgramMSG.txt").find("already running"), std::string::npos);
        // The second never took the job in hand.
        EXPECT_EQ(r.err.find("plug in timer"), std::string::npos) << r.err;

        // The first still waits for its drive.
        EXPECT_EQ(running->errSoFar().find("exit code"), std::string::npos) << running->errSoFar();
        running->signal(SIGKILL);
        running->wait();
    }
}

// Two stations sharing one program folder (a network folder), each with its
// own bench: started together, the two programs count from one settings
// file. No serial number ever reaches two bridges; a program that finds the
// other counting, or the counter moved on since it read it, ends -3 before
// any bridge is written and says why.
TEST(OneSerialCounter, TwoProgramsOnOneProgramFolderNeverWriteOneSerialTwice)
{
    constexpr int kPorts = 2;
    const auto serialOf = [](const CmdLineRun& run, int port) {
        char path[32];
        std::snprintf(path, sizeof path, "/ports/%02d/config-0-0.bin", port);
        return krv::test::readFile(run.benchFolder() + path).substr(4, 12);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CmdLineRun first;
        CmdLineRun second;
        second.useProgramFolderOf(first);
        for (CmdLineRun* run : {&first, &second})
            run->createBench({"--ports", std::to_string(kPorts)});
        krv::test::writeRunFiles(first.programFolder());
        first.writeSettings([&](IniRecord& r) {
            krv::test::setRunSettings(r, first.programFolder());
            r.format_enable = 0;
            r.preload_enable = 0;
        });

        auto one = first.start({"/S"});
        auto two = second.start({"/S"});
        const ToolRun ends[] = {one->wait(), two->wait()};
        std::set<std::string> written;
        int ran = 0;
        for (int i = 0; i < 2; ++i) {
            CmdLineRun& run = i == 0 ? first : second;
            const ToolRun& end = ends[i];
            ASSERT_FALSE(end.timedOut);
            if (end.exitCode == 0) {
                ++ran;
                for (int port = 1; port <= kPorts; ++port) {
                    const std::string serial = serialOf(run, port);
                    EXPECT_TRUE(written.insert(serial).second) << serial << " written twice";
                }
                continue;
            }
            EXPECT_EQ(end.exitCode, shell(CMDLINE_EXIT_REFUSED)) << end.err.substr(0, 6000);
            EXPECT_NE(run.currentFile("ProgramMSG.txt").find("The serial numbers of this run cannot be reserved"),
                      std::string::npos)
                << run.currentFile("ProgramMSG.txt");
            for (int port = 1; port <= kPorts; ++port)
                EXPECT_EQ(countOf(run.krvbench("log", {std::to_string(port)}).out, " disk  E1 "), 0) << port;
        }
        EXPECT_GE(ran, 1);
        // The counter stands past every serial written.
        const std::string next = ran == 2 ? "AAAABBBB0005" : "AAAABBBB0003";
        EXPECT_NE(krv::test::readFile(first.settingsPath()).find("serial_number=" + next), std::string::npos);
    }
}

}  // namespace
