// The lock file beside a file several programs count from: one holder at a
// time, the holder named to the others, never a lock through a link or on
// anything but a plain file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "platform/LastError.h"
#include "platform/linux/FileLocks.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

// Whether another process could take the lock now (a flock taken twice in
// one process through two opens conflicts too, but a child shows what a
// second program meets). The child's exit: 0 taken, 1 refused with the
// holder named, 2 refused otherwise.
int lockFromAnotherProcess(const std::string& path, const std::string& holder)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ExclusiveLockFile lock;
        std::string why;
        if (lock.tryLock(path, why))
            ::_exit(0);
        ::_exit(why.find(holder) != std::string::npos && why.find(path) != std::string::npos ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExclusiveLockFile, OneHolderAtATimeNamedToTheOthers)
{
    TempDir dir;
    const std::string path = dir.file("settings.ini.lock");
    ExclusiveLockFile lock;
    std::string why;
    ASSERT_TRUE(lock.tryLock(path, why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    const std::string holder = "process " + std::to_string(::getpid()) + " on ";
    EXPECT_EQ(lockFromAnotherProcess(path, holder), 1);
    lock.unlock();
    EXPECT_FALSE(lock.held());
    // The file stays for the next holder, without a holder's line.
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(lockFromAnotherProcess(path, holder), 0);
    // A holder that ended without unlocking (a crash) leaves its line, and
    // no lock: the next program takes it.
    ASSERT_TRUE(lock.tryLock(path, why)) << why;
}

TEST(ExclusiveLockFile, NoLockThroughALinkOrOnAnythingButAPlainFile)
{
    TempDir dir;
    const std::string target = dir.file("elsewhere");
    std::ofstream(target) << "";
    const struct {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"a link to a file", dir.file("link.lock"),
         [&](const std::string& p) { std::filesystem::create_symlink(target, p); }, " is a link"},
        {"a dangling link", dir.file("dangling.lock"),
         [&](const std::string& p) { std::filesystem::create_symlink(dir.file("none"), p); }, " is a link"},
        {"a folder", dir.file("folder.lock"), [](const std::string& p) { std::filesystem::create_directory(p); },
         "could not open "},
        {"a pipe", dir.file("pipe.lock"), [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         " is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(c.path);
        ExclusiveLockFile lock;
        std::string why;
        EXPECT_FALSE(lock.tryLock(c.path, why));
        EXPECT_FALSE(lock.held());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(lastError(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

}  // namespace
}  // namespace krv::test
