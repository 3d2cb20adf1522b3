// A line script's "/S" stopped by a signal while the bridges' firmware is
// being written: SIGTERM from the script's time-out or the machine's
// shutdown, SIGINT from Ctrl+C, SIGHUP when its console goes. The program
// hears it as the window's Exit: the run stops at its next safe point, never
// inside an EEPROM image write, says on stderr that it is finishing the
// write, and ends with the stopped code. A second signal does not cut the
// write either. Judged from the bench's side: every firmware bank holds one
// whole image, the old one or the new one, never the new first part over the
// old second part (a bank that boots and runs half of each).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "app/CmdLineJobs.h"
#include "tests/e2e/CmdLineRun.h"
#include "tests/support/ProductionRunSetup.h"
#include "tests/support/HangGuard.h"

namespace {

using krv::test::CmdLineRun;
using krv::test::ToolRun;

int shell(int32_t code) { return code & 0xFF; }

// The first part of a firmware image ends here; the second part follows.
constexpr size_t kSecondPart = 65280;

std::string bankOf(const CmdLineRun& run, int port, int bank)
{
    char path[64];
    std::snprintf(path, sizeof path, "/ports/%02d/firmware-%d.bin", port, bank);
    return krv::test::readFile(run.benchFolder() + path);
}

TEST(StopSignal, ARunStoppedInTheFirmwareWriteLeavesEveryBankWhole)
{
    constexpr int kPorts = 2;
    const std::string image = krv::test::runFirmware();
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        CmdLineRun job;
        // Each command takes 40 ms of real time: the first part of an image is
        // stored well before the second.
        job.createBench({"--ports", std::to_string(kPorts), "--disk-size", "1G", "--command-ms", "2000"});
        krv::test::writeRunFiles(job.programFolder());
        job.writeSettings([&](IniRecord& r) {
            krv::test::setRunSettings(r, job.programFolder());
            r.format_enable = 0;
            r.preload_enable = 0;
        });
        // Port 1's second part waits out its time-out once (then its retry
        // stores the image): the half-written bank stands long enough to be
        // seen on a loaded machine, where one command's time passes between
        // two looks.
        ASSERT_EQ(job.krvbench("fault", {"1", "timeout", "1", "--cdb", "E3D0"}).exitCode, 0);
        std::string before[kPorts + 1][2];
        for (int port = 1; port <= kPorts; ++port)
            for (int bank = 0; bank < 2; ++bank)
                before[port][bank] = bankOf(job, port, bank);

        auto program = job.start({"/S"});
        // Some bank holds the new first part over its old second part: an
        // image is being written.
        auto halfWritten = [&] {
            for (int port = 1; port <= kPorts; ++port)
                for (int bank = 0; bank < 2; ++bank) {
                    const std::string now = bankOf(job, port, bank);
                    if (now.size() == image.size() && now.compare(0, kSecondPart, image, 0, kSecondPart) == 0 &&
                        now.compare(kSecondPart, std::string::npos, image, kSecondPart) != 0)
                        return true;
                }
            return false;
        };
        bool bCaught = false;
        const auto giveUp = std::chrono::steady_clock::now() + krv::test::kHangGuard;
        while (!bCaught && std::chrono::steady_clock::now() < giveUp) {
            bCaught = halfWritten();
            if (!bCaught)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(bCaught) << program->errSoFar().substr(0, 4000);
        program->signal(nSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        program->signal(nSignal);
        const ToolRun ended = program->wait();
        ASSERT_FALSE(ended.timedOut);
        const std::string tail = ended.err.substr(ended.err.size() > 8000 ? ended.err.size() - 8000 : 0);
        EXPECT_EQ(ended.exitCode, shell(CMDLINE_EXIT_STOPPED)) << tail;
        // The program says so when an image was under way at the signal. On a
        // loaded machine the signal may be handled only after the last image
        // was done: then no image line follows it.
        if (ended.err.find("finishing the firmware write") == std::string::npos) {
            const size_t nStop = ended.err.find("stopping at the next safe point");
            ASSERT_NE(nStop, std::string::npos) << tail;
            EXPECT_EQ(ended.err.find("v8574UpdateFirmware", nStop), std::string::npos)
                << "an image was still being written after the signal, and the program did not say so\n"
                << tail;
        }

        int nNew = 0;
        for (int port = 1; port <= kPorts; ++port)
            for (int bank = 0; bank < 2; ++bank) {
                const std::string now = bankOf(job, port, bank);
                const bool bNew = now == image;
                EXPECT_TRUE(bNew || now == before[port][bank]) << "port " << port << " bank " << bank;
                nNew += bNew ? 1 : 0;
            }
        // The image under way was finished.
        EXPECT_GE(nNew, 1);
    }
}

}  // namespace
