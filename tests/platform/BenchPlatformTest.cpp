// The platform the programs get on a bench, and how the environment picks it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/Platform.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchPlatform.h"
#include "tests/platform/RecordingJournal.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/HangGuard.h"

namespace krv {
namespace {

using test::ScopedEnv;

// Fixture giving each test a freshly created two-port bench with time scale 40 in its own
// temporary folder; no test starts out holding it, so each opens the bench itself.
class BenchPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench::BenchSettings s;
        s.timeScale = 40;
        s.ports.resize(2);
        bench::BenchError error;
        // The owner that create returns is a temporary that is destroyed at the end of this
        // statement, so the bench is released before the test body tries to open it.
        ASSERT_TRUE(bench::Bench::create(folder, s, error)) << error.message;
    }

    test::TempDir dir;
    // Member initialisers run in declaration order, so dir must stay declared above folder; the
    // bench subfolder does not exist until create makes it.
    std::string folder = dir.path() + "/bench";
};

TEST_F(BenchPlatformTest, OwnsTheBenchAndRunsAtItsTimeScale)
{
    std::string error;
    auto platform = BenchPlatform::open(folder, error);
    ASSERT_TRUE(platform) << error;
    EXPECT_TRUE(platform->isBench());
    // The platform clock takes its scale from the settings written in SetUp, 40 here.
    EXPECT_EQ(platform->clock().scale(), 40);
    EXPECT_TRUE(platform->volumes().driveLetterInUse('C'));
    EXPECT_FALSE(platform->volumes().driveLetterInUse('D'));
    EXPECT_EQ(platform->bench().portCount(), 2);

    // While the platform holds the bench, a direct Bench::open is refused with kind Owned, even
    // from this same process.
    bench::BenchError second;
    EXPECT_FALSE(bench::Bench::open(folder, second));
    EXPECT_EQ(second.kind, bench::BenchError::Kind::Owned);
    std::string again;
    EXPECT_FALSE(BenchPlatform::open(folder, again));
    // The platform's message carries the owner's pid, which is this process's own because the
    // platform opened the bench here.
    EXPECT_NE(again.find("owned by another process (pid " + std::to_string(::getpid())), std::string::npos) << again;

    // Destroying the platform must release the lock; otherwise the following open would still see
    // Owned.
    platform.reset();
    EXPECT_TRUE(bench::Bench::open(folder, second)) << "the platform lets go of the bench when it ends";
}

TEST_F(BenchPlatformTest, AppliesInboxCommandsWithoutBeingAsked)
{
    std::string error;
    auto platform = BenchPlatform::open(folder, error);
    ASSERT_TRUE(platform) << error;
    std::string id;
    bench::Inbox inbox(bench::inboxPath(folder));
    // Commands number ports from 1, so port 2 here is ports[1] in the settings vector checked
    // below.
    ASSERT_TRUE(inbox.post({"unplug", 2, {}}, id, error)) << error;

    // Bounded: the poll thread looks every few tens of milliseconds.
    auto deadline = std::chrono::steady_clock::now() + krv::test::kHangGuard;
    std::string reason;
    // Waits for the background poll to pick the command up, sleeping 5 ms between looks and giving
    // up at the hang-guard deadline so a stuck poll fails the test instead of hanging it.
    while (inbox.fate(id, reason) == bench::Inbox::Fate::Pending && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(inbox.fate(id, reason), bench::Inbox::Fate::Done);
    EXPECT_FALSE(platform->bench().settings().ports[1].present);

    // On demand, whoever gets there first applies it; the result is the same.
    ASSERT_TRUE(inbox.post({"plug", 2, {}}, id, error)) << error;
    // Applies pending commands on the calling thread, so the fate is already Done with no waiting
    // loop.
    platform->processInboxNow();
    EXPECT_EQ(inbox.fate(id, reason), bench::Inbox::Fate::Done);
    EXPECT_TRUE(platform->bench().settings().ports[1].present);
}

TEST_F(BenchPlatformTest, RefusesABrokenBenchByFileAndLine)
{
    // The bad link is on the fifth line of this text, which is why the expected message says
    // bench.ini:5 and names the full path.
    std::ofstream(bench::settingsPath(folder)) << "[bench]\nports = 1\n[port 1]\nchip = KRV8574\nlink = USB9\n";
    std::string error;
    EXPECT_FALSE(BenchPlatform::open(folder, error));
    // rfind with position 0 returns 0 only when error starts with the expected text, so this is a
    // starts-with check.
    EXPECT_EQ(error.rfind(folder + "/bench.ini:5: unknown link 'USB9'", 0), 0u) << error;
}

// A program's trace must reach the journal under its name: started from the
// desktop, its stderr is read by nobody.
TEST_F(BenchPlatformTest, AProgramsDebugOutputReachesTheJournalUnderItsName)
{
    // The record is shared so the test can still read it after the journal has been moved into the
    // options and then into the platform.
    auto record = std::make_shared<test::JournalRecord>();
    BenchPlatformOptions options;
    options.programName = "KRV857xShowStatus";
    options.journal = std::make_unique<test::RecordingJournal>(record);
    std::string error;
    auto platform = BenchPlatform::open(folder, error, std::move(options));
    ASSERT_TRUE(platform) << error;
    // The leading "\r\n" does not reach the journal: the entry below is the line without it,
    // tagged with the program name from the options.
    platform->debugOutput().write("\r\nERR::MainThreadFun:12: TimeOut dwErrorCode 0");
    EXPECT_EQ(record->tags, std::vector<std::string>{"KRV857xShowStatus"});
    EXPECT_EQ(record->entries, std::vector<std::string>{"ERR::MainThreadFun:12: TimeOut dwErrorCode 0"});
}

TEST_F(BenchPlatformTest, EnvironmentChoosesTheBackend)
{
    {
        // Without a bench, the host backend on the machine under KRV_HOST_ROOT.
#ifndef KRV_TEST_HOOKS
        FAIL() << "this build ignores KRV_HOST_ROOT: configure with -DKRV_TEST_HOOKS=ON";
#endif
        // Clears KRV_BENCH for this block so that createPlatform does not choose the bench
        // backend.
        ScopedEnv env("KRV_BENCH", nullptr);
        test::FakeMachine machine;
        // Points the host backend at the fake machine's root instead of the real system.
        ScopedEnv root("KRV_HOST_ROOT", machine.path("").c_str());
        std::string error;
        auto platform = createPlatform("BenchPlatformTest", {}, error);
        ASSERT_TRUE(platform) << error;
        EXPECT_EQ(platform->backendName(), "host");
    }
    {
        ScopedEnv env("KRV_BENCH", folder.c_str());
        std::string error;
        auto platform = createPlatform("BenchPlatformTest", {}, error);
        ASSERT_TRUE(platform) << error;
        EXPECT_EQ(platform->backendName(), "bench");
        // dynamic_cast yields null unless the object really is a BenchPlatform, so this checks the
        // concrete type as well as the name.
        auto* onBench = dynamic_cast<BenchPlatform*>(platform.get());
        ASSERT_TRUE(onBench);
        EXPECT_EQ(onBench->bench().folder(), folder);
    }
    {
        // A KRV_BENCH that names a missing folder is refused with an error; no fallback to the
        // host backend happens.
        std::string missing = dir.path() + "/nowhere";
        ScopedEnv env("KRV_BENCH", missing.c_str());
        std::string error;
        EXPECT_FALSE(createPlatform("BenchPlatformTest", {}, error));
        EXPECT_NE(error.find(missing + " does not exist"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace krv
