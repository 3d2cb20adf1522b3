// The system's file descriptors: what an open lets through, what it tells of
// the file, and how its writes behave afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/HangGuard.h"

namespace krv::test {
namespace {

// What is opened to read has its size taken at the open; what the file
// becomes later is asked with size().
TEST(File, AFileOpenedToReadKnowsItsSizeFromTheOpen)
{
    TestPlatform platform;
    TempDir dir;
    const std::string path = dir.file("ten.bin");
    std::ofstream(path, std::ios::binary) << "0123456789";
    File file;
    ASSERT_TRUE(file.open(path, File::Mode::Read));
    EXPECT_EQ(file.sizeWhenOpened(), 10u);
    std::ofstream(path, std::ios::binary | std::ios::app) << "abc";
    uint64_t now = 0;
    ASSERT_TRUE(file.size(now));
    EXPECT_EQ(now, 13u);
    EXPECT_EQ(file.sizeWhenOpened(), 10u);

    File written;
    ASSERT_TRUE(written.open(path, File::Mode::CreateTruncate));
    EXPECT_EQ(written.sizeWhenOpened(), 0u);
}

// A folder is no file, whichever way it is opened.
TEST(File, AFolderIsRefusedForReadingAndForWriting)
{
    TestPlatform platform;
    TempDir dir;
    for (File::Mode mode : {File::Mode::Read, File::Mode::ReadWrite, File::Mode::CreateTruncate, File::Mode::Append}) {
        File file;
        EXPECT_FALSE(file.open(dir.path(), mode)) << static_cast<int>(mode);
        EXPECT_FALSE(file.isOpen());
    }
}

// Asked to refuse links, an open fails on a link in the path's last place,
// whatever it leads to, and follows none to create a file; else it follows.
TEST(File, AnOpenRefusingLinksFollowsNone)
{
    TestPlatform platform;
    TempDir dir;
    const std::string target = dir.file("target.txt");
    std::ofstream(target) << "target";
    ::symlink(target.c_str(), dir.file("link.txt").c_str());
    ::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str());
    struct Case {
        const char* path;
        File::Mode mode;
    };
    for (const Case& c : {Case{"link.txt", File::Mode::Read}, Case{"link.txt", File::Mode::ReadWrite},
                          Case{"link.txt", File::Mode::CreateTruncate}, Case{"dangling", File::Mode::Append}}) {
        SCOPED_TRACE(c.path);
        File file;
        EXPECT_FALSE(file.open(dir.file(c.path), c.mode, File::Links::Refuse));
        EXPECT_EQ(lastError(), winerr::kCantResolveFilename);
    }
    EXPECT_FALSE(File().open(dir.file("dangling"), File::Mode::CreateNew, File::Links::Refuse));
    EXPECT_FALSE(std::ifstream(dir.file("nowhere")).is_open());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "target");
    File followed;
    EXPECT_TRUE(followed.open(dir.file("link.txt"), File::Mode::Read));
    EXPECT_EQ(followed.sizeWhenOpened(), 6u);
}

// The open never waits for a pipe's other end, but what is written to a pipe
// afterwards waits for its reader: every byte arrives, however much more than
// the pipe holds and however slowly the reader takes it.
TEST(File, APipeOpenedForWritingTakesEveryByteAsItsReaderDrainsIt)
{
    TestPlatform platform;
    TempDir dir;
    const std::string pipe = dir.file("pipe.bin");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<uint8_t> data(1 << 20, 0x5A);   // sixteen times what a pipe holds
    std::atomic<bool> opened{false};
    size_t drained = 0;
    std::thread drain([&] {
        std::vector<uint8_t> chunk(16 << 10);
        const auto giveUp = std::chrono::steady_clock::now() + krv::test::kHangGuard;
        while (drained < data.size() && std::chrono::steady_clock::now() < giveUp) {
            pollfd p{reader, POLLIN, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::read(reader, chunk.data(), chunk.size());
            if (n > 0)
                drained += static_cast<size_t>(n);
            else if (n == 0 && opened)
                break;   // the writer has gone
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));   // a slow reader
        }
    });
    File file;
    ASSERT_TRUE(file.open(pipe, File::Mode::CreateTruncate));
    opened = true;
    size_t done = 0;
    const bool wrote = file.write(data.data(), data.size(), done);
    file.close();
    drain.join();
    ::close(reader);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(done, data.size());
    EXPECT_EQ(drained, data.size());
}

}  // namespace
}  // namespace krv::test
