// Two programs of the tool started on one machine at once: a line script
// started twice, or the variant beside the production tool. Both send vendor
// commands to the same bridges, so the one that comes second leaves with its
// exit code and says why, on stderr and in the message file, and the first
// goes on. On the host backend of a machine tree with no bridge, where the
// first waits for a drive.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "app/CmdLineJobs.h"
#include "app/settings/IniRecord.h"
#include "tests/e2e/CmdLineRun.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HangGuard.h"

namespace {

using krv::test::CmdLineRun;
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

}  // namespace
