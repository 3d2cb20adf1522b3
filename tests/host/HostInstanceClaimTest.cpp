// The one-instance claim of the host backend: one holder per machine (the
// tool's folder under /run), until the holder goes, and a lock file that
// nobody else can plant, hold, or turn into a write through a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(HostInstanceClaim, TheLockIsClaimedOnlyInAFolderAndFileOfTheToolsOwn)
{
    const std::string lock = std::string("run/krv/") + kName + ".lock";
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(FakeMachine&)> plant;
        bool claimed;
        const char* refusal;  // what the reason says; empty: no reason
        bool needsRoot;
    } cases[] = {
        // A machine whose folder is not there yet (a /run just made) gets it.
        {"no folder", [](FakeMachine&) {}, true, "", false},
        {"a file left by an earlier run", [&](FakeMachine& m) { m.file(lock, ""); }, true, "", false},
        // Where the programs once kept it, in a folder every user writes:
        // a stranger's file there is no claim.
        {"a stranger's lock in the machine's lock folder",
         [&](FakeMachine& m) { m.file(std::string("run/lock/") + kName + ".lock", ""); }, true, "", false},
        {"a link to a file of the system",
         [&](FakeMachine& m) {
             m.file("etc/shadow", "root:x:0:\n");
             m.link(lock, "etc/shadow");
         },
         false, "is a link", false},
        {"a link to where a file would be made",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("etc"));
             std::filesystem::create_directories(m.path("run/krv"));
             m.link(lock, "etc/made-by-root");
         },
         false, "is a link", false},
        {"a link in the folder's place",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("etc"));
             std::filesystem::create_directories(m.path("run"));
             m.link("run/krv", "etc");
         },
         false, "not a folder of its own", false},
        {"a pipe",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("run/krv"));
             ASSERT_EQ(::mkfifo(m.path(lock).c_str(), 0666), 0);
         },
         false, "not a plain file", false},
        {"a folder any user may write",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("run/krv"));
             ASSERT_EQ(::chmod(m.path("run/krv").c_str(), 01777), 0);
         },
         false, "may be written by any user", false},
        // Set up for the station's group by hand (2775): a member could
        // remove the held lock and let a second program start.
        {"a folder the group may write",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("run/krv"));
             ASSERT_EQ(::chmod(m.path("run/krv").c_str(), 02775), 0);
         },
         false, "may be written by group", false},
        {"a folder of another user",
         [&](FakeMachine& m) {
             std::filesystem::create_directories(m.path("run/krv"));
             ASSERT_EQ(::chown(m.path("run/krv").c_str(), 65534, 65534), 0);
         },
         false, "belongs to user 65534", true},
        {"a file of another user",
         [&](FakeMachine& m) {
             m.file(lock, "");
             ASSERT_EQ(::chown(m.path(lock).c_str(), 65534, 65534), 0);
         },
         false, "belongs to user 65534", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;  // only root gives a file away
        FakeMachine m;
        c.plant(m);
        const bool planted = std::filesystem::exists(m.path(lock));
        const mode_t oldMask = ::umask(077);
        auto platform = hostOf(m);
        const bool claimed = platform->systemInfo().claimProgramInstance(kName);
        ::umask(oldMask);
        EXPECT_EQ(claimed, c.claimed);
        EXPECT_NE(platform->systemInfo().claimRefusal().find(c.refusal), std::string::npos)
            << platform->systemInfo().claimRefusal();
        if (claimed) {
            struct stat st {};
            ASSERT_EQ(::lstat(m.path(lock).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // Made by the claim: root's and the group's; a file found is kept as it is.
            if (!planted) {
                EXPECT_EQ(st.st_mode & 07777, 0660u);
            }
            ASSERT_EQ(::lstat(m.path("run/krv").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        } else {
            EXPECT_EQ(lastError(), winerr::kAccessDenied);
        }
        // Nothing planted was followed or changed.
        if (std::filesystem::exists(m.path("etc/shadow"))) {
            EXPECT_EQ(textOf(m.path("etc/shadow")), "root:x:0:\n");
        }
        EXPECT_FALSE(std::filesystem::exists(m.path("etc/made-by-root")));
    }
}

// A user who may not run the tool (neither root nor in the file's group)
// cannot open the lock, so cannot hold it to keep the programs from starting.
TEST(HostInstanceClaim, AUserOfNeitherRootNorTheGroupCannotOpenTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a stranger's open needs root to become the stranger";
    FakeMachine m;
    auto platform = hostOf(m);
    ASSERT_TRUE(platform->systemInfo().claimProgramInstance(kName));
    const std::string lock = m.path(std::string("run/krv/") + kName + ".lock");
    // The machine tree's own folders may be root's alone: the stranger is
    // let through to the folder, as /run and /run/krv let every user through.
    for (std::filesystem::path p = m.path("run/krv"); p.string().size() > 1; p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::open(lock.c_str(), O_RDONLY);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the stranger opened the lock; 2: could not become the stranger";
}

}  // namespace
}  // namespace krv::test
