// The one-instance claim of the host backend: one holder per machine (the
// machine's lock folder under /run), until the holder goes, and a lock file
// that nobody else can turn into a write through a link or a special file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/LastError.h"
#include "platform/host/HostPlatform.h"
#include "platform/linux/LinuxDebugOutput.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

constexpr const char* kName = "krv857x";

std::string textOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The host backend as a program of its own gets it on the machine `m`.
std::unique_ptr<Platform> hostOf(const FakeMachine& m)
{
    return std::make_unique<Platform>(
        "host", host::hostServices(std::make_shared<host::HostMachine>(m.roots(), hostBridgeChips()), std::make_unique<LinuxDebugOutput>()));
}

TEST(HostInstanceClaim, OneHolderPerMachineUntilItGoes)
{
    FakeMachine m;
    auto first = hostOf(m);
    auto second = hostOf(m);
    EXPECT_TRUE(first->systemInfo().claimProgramInstance(kName));
    EXPECT_TRUE(first->systemInfo().claimProgramInstance(kName));  // the holder again
    EXPECT_FALSE(second->systemInfo().claimProgramInstance(kName));
    EXPECT_EQ(lastError(), winerr::kAlreadyExists);
    first.reset();  // the holder's process ends
    EXPECT_TRUE(second->systemInfo().claimProgramInstance(kName));
}

TEST(HostInstanceClaim, TheLockFileIsMadeOnlyAsAPlainFileOfItsOwn)
{
    const std::string lock = std::string("run/lock/") + kName + ".lock";
    const struct {
        const char* name;
        std::function<void(FakeMachine&)> plant;
        bool claimed;
    } cases[] = {
        // A machine whose lock folder is not there yet gets it.
        {"no lock folder", [](FakeMachine&) {}, true},
        {"a file left by an earlier run", [&](FakeMachine& m) { m.file(lock, ""); }, true},
        {"a link to a file of the system",
         [&](FakeMachine& m) {
             m.file("etc/shadow", "root:x:0:\n");
             m.link(lock, "etc/shadow");
         },
         false},
        {"a link to where a file would be made",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("etc"));
             m.link(lock, "etc/made-by-root");
         },
         false},
        {"a pipe", [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("run/lock"));
             ASSERT_EQ(::mkfifo(m.path(lock).c_str(), 0666), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine m;
        c.plant(m);
        const mode_t oldMask = ::umask(077);
        auto platform = hostOf(m);
        const bool claimed = platform->systemInfo().claimProgramInstance(kName);
        ::umask(oldMask);
        EXPECT_EQ(claimed, c.claimed);
        if (claimed) {
            // Readable by every operator's program, so that theirs see it held.
            struct stat st {};
            ASSERT_EQ(::lstat(m.path(lock).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        // Nothing planted was followed or changed.
        if (std::filesystem::exists(m.path("etc/shadow")))
            EXPECT_EQ(textOf(m.path("etc/shadow")), "root:x:0:\n");
        EXPECT_FALSE(std::filesystem::exists(m.path("etc/made-by-root")));
    }
}

}  // namespace
}  // namespace krv::test
