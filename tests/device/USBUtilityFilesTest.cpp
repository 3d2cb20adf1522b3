#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/DebugLog.h"
#include "device/DiskPartScriptName.h"
#include "device/SectorBuffer.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "tests/device/UtilityTestSupport.h"

namespace {

namespace fs = std::filesystem;
using krv::test::readAll;
using krv::test::writeAll;

class UtilityFiles : public ::testing::Test {
protected:
    krv::test::TestPlatform platform;
    krv::test::TempDir dir;
    CUSBUtility utility;
};

TEST_F(UtilityFiles, ReadFileFillsTheBufferOrTakesTheWholeFile)
{
    const std::string path = dir.file("ten.bin");
    writeAll(path, "0123456789");

    std::vector<uint8_t> small(4, 0xEE);
    EXPECT_TRUE(utility.vReadFile(path, small.data(), 4));
    EXPECT_EQ(std::string(small.begin(), small.end()), "0123");

    std::vector<uint8_t> big(16, 0xEE);
    EXPECT_TRUE(utility.vReadFile(path, big.data(), 16));
    EXPECT_EQ(std::string(big.begin(), big.begin() + 10), "0123456789");
    EXPECT_EQ(big[10], 0xEE);

    // A caller that needs the buffer full is told how much came.
    uint32_t dwRead = 99;
    EXPECT_TRUE(utility.vReadFile(path, big.data(), 16, &dwRead));
    EXPECT_EQ(dwRead, 10u);
    EXPECT_TRUE(utility.vReadFile(path, small.data(), 4, &dwRead));
    EXPECT_EQ(dwRead, 4u);
    EXPECT_FALSE(utility.vReadFile(dir.file("missing.bin"), big.data(), 16, &dwRead));
    EXPECT_EQ(dwRead, 0u);

    EXPECT_FALSE(utility.vReadFile(dir.file("missing.bin"), big.data(), 16));
    EXPECT_FALSE(utility.vReadFile(path, nullptr, 16));
    EXPECT_FALSE(utility.vReadFile(dir.path(), big.data(), 16));  // a folder is no file
}

// Pages of the file at `path` the page cache holds.
size_t cachedPages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0)
        return fd < 0 ? 0 : (::close(fd), 0);
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    size_t count = 0;
    if (::mincore(map, size, resident.data()) == 0)
        count = static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    ::munmap(map, size);
    return count;
}

// A file the cache does not hold (the write/read test's read-back after the
// volume was mounted again, or a file the cache let go) is read as
// `dd iflag=direct` reads it: from the medium into the page-aligned buffer,
// the cache left empty, instead of through a page of cache and a copy per
// 4 KiB. The part after the last whole page and a file read into a buffer
// that is not page-aligned come through the cache; the bytes are the
// file's either way, and nothing past the asked size is touched.
TEST_F(UtilityFiles, AnUncachedFileIsReadFromTheMediumIntoAnAlignedBuffer)
{
    const std::string path = dir.file("wrtest.bin");
    const size_t fileBytes = (1u << 20) + 1000;
    std::string content(fileBytes, '\0');
    for (size_t i = 0; i < fileBytes; ++i)
        content[i] = static_cast<char>(i * 131 + (i >> 12));
    writeAll(path, content);
    auto dropCache = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    };
    dropCache();
    const int direct = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (direct < 0 || cachedPages(path) != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no direct reads or keeps the pages";
    ::close(direct);

    const size_t room = fileBytes + 8192;
    CSectorBuffer buffer(room);
    std::fill(buffer.data(), buffer.data() + room, 0xEE);
    uint32_t dwRead = 0;
    ASSERT_TRUE(utility.vReadFile(path, buffer.data(), static_cast<uint32_t>(room), &dwRead));
    EXPECT_EQ(dwRead, fileBytes);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.data(), [](char c, uint8_t b) {
        return static_cast<uint8_t>(c) == b;
    }));
    EXPECT_EQ(buffer.data()[fileBytes], 0xEE);
    EXPECT_LE(cachedPages(path), 1u) << "the whole pages were read through the cache";

    // Shorter than the file and not page-aligned: the same bytes, through
    // the cache, none past the asked size.
    dropCache();
    std::fill(buffer.data(), buffer.data() + room, 0xEE);
    const uint32_t dwAsked = (1u << 19) + 77;
    ASSERT_TRUE(utility.vReadFile(path, buffer.data() + 1, dwAsked, &dwRead));
    EXPECT_EQ(dwRead, dwAsked);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + dwAsked, buffer.data() + 1,
                           [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; }));
    EXPECT_EQ(buffer.data()[0], 0xEE);
    EXPECT_EQ(buffer.data()[1 + dwAsked], 0xEE);

    // A file the cache holds is read from the cache, even with an aligned
    // buffer, and its bytes are the ones just written there.
    content[5] = 'X';
    writeAll(path, content);
    std::fill(buffer.data(), buffer.data() + room, 0xEE);
    ASSERT_TRUE(utility.vReadFile(path, buffer.data(), static_cast<uint32_t>(room), &dwRead));
    EXPECT_EQ(dwRead, fileBytes);
    EXPECT_EQ(buffer.data()[5], 'X');
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.data(), [](char c, uint8_t b) {
        return static_cast<uint8_t>(c) == b;
    }));
}

// The read's existence check: a missing file fails on it with its own line,
// never reaching the open's; a folder passes it and fails at the open.
TEST_F(UtilityFiles, ReadFileOfAMissingFileFailsOnTheExistenceCheck)
{
    vDEBUG_SetLevel(4);
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_FALSE(utility.vReadFile(dir.file("missing.bin"), buffer.data(), 16));
    EXPECT_EQ(krv::lastError(), krv::winerr::kFileNotFound);
    EXPECT_TRUE(platform.capture().contains("vCheckFilePathExists: Not Exist , strFilePath : " +
                                            dir.file("missing.bin")))
        << platform.capture().joined();
    EXPECT_FALSE(platform.capture().contains("INVALID_HANDLE_VALUE")) << platform.capture().joined();
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));

    platform.capture().clear();
    EXPECT_FALSE(utility.vReadFile(dir.path(), buffer.data(), 16));
    EXPECT_FALSE(platform.capture().contains("vCheckFilePathExists")) << platform.capture().joined();
    EXPECT_TRUE(platform.capture().contains("INVALID_HANDLE_VALUE Fail , strReadLogicalAddress[" + dir.path() + "]"))
        << platform.capture().joined();
    vDEBUG_SetLevel(0);
}

TEST_F(UtilityFiles, WriteFileReplacesTheWholeFile)
{
    const std::string path = dir.file("cfg.bin");
    writeAll(path, std::string(300, 'Z'));
    const std::vector<uint8_t> data = {1, 2, 3, 0, 5};
    EXPECT_TRUE(utility.vWriteFile(path, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(readAll(path), std::string("\x01\x02\x03\x00\x05", 5));

    EXPECT_FALSE(utility.vWriteFile(path, nullptr, 5));
    // A path below a regular file cannot be created.
    EXPECT_FALSE(utility.vWriteFile(path + "/below.bin", data.data(), 5));
    EXPECT_FALSE(utility.vWriteFile("/dev/full", data.data(), 5));
}

TEST_F(UtilityFiles, CopyFileMemLeavesNoStaleTailAndKeepsTimes)
{
    const std::string source = dir.file("src.txt");
    const std::string destination = dir.file("dst.txt");
    writeAll(source, "new content");
    writeAll(destination, std::string(4096, 'O'));
    fs::permissions(source, fs::perms(0640));
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(48));

    EXPECT_TRUE(utility.CopyFileMem(source, destination));
    EXPECT_EQ(readAll(destination), "new content");
    EXPECT_EQ(fs::last_write_time(destination), fs::last_write_time(source));
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640));

    writeAll(dir.file("empty"), "");
    EXPECT_TRUE(utility.CopyFileMem(dir.file("empty"), dir.file("empty.copy")));
    EXPECT_EQ(fs::file_size(dir.file("empty.copy")), 0u);

    EXPECT_FALSE(utility.CopyFileMem(dir.file("missing"), dir.file("out")));
    EXPECT_FALSE(utility.CopyFileMem(source, source + "/below"));
    // What is in the way and is no file stays as it is.
    writeAll(dir.file("folder/inside"), "i");
    EXPECT_FALSE(utility.CopyFileMem(source, dir.file("folder")));
    EXPECT_EQ(readAll(dir.file("folder/inside")), "i");
}

TEST_F(UtilityFiles, CopyFileMemAcrossChunks)
{
    // Sparse source one chunk and a few bytes long, with markers on both
    // sides of the chunk boundary.
    const std::string source = dir.file("big.img");
    {
        std::ofstream out(source, std::ios::binary);
        out << "head";
        out.seekp(static_cast<std::streamoff>(COPY_FILE_CHUNK_SIZE - 2));
        out << "ABCD";
        out << "tail";
    }
    const std::string destination = dir.file("big.copy");
    ASSERT_TRUE(utility.CopyFileMem(source, destination));
    EXPECT_EQ(fs::file_size(destination), COPY_FILE_CHUNK_SIZE + 6);
    std::ifstream a(source, std::ios::binary), b(destination, std::ios::binary);
    std::vector<char> bufA(1 << 20), bufB(1 << 20);
    bool same = true;
    while (same && a && b) {
        a.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
        b.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
        same = a.gcount() == b.gcount() && std::equal(bufA.begin(), bufA.begin() + a.gcount(), bufB.begin());
    }
    EXPECT_TRUE(same);
}

TEST_F(UtilityFiles, DirCopyCopiesTheNestedTree)
{
    const std::string source = dir.file("preload");
    writeAll(source + "/readme.txt", "top");
    writeAll(source + "/docs/manual.pdf", std::string(1000, 'm'));
    writeAll(source + "/docs/deep/er/note.txt", "deep");
    fs::create_directories(source + "/emptyfolder");
    const std::string destination = dir.file("volume");
    fs::create_directory(destination);
    writeAll(destination + "/docs/manual.pdf", std::string(5000, 'x'));  // older and longer

    // Windows separators as a setting may hold them.
    EXPECT_TRUE(utility.Dir_Copy(dir.path() + "\\preload", dir.path() + "\\volume", 3));
    EXPECT_EQ(readAll(destination + "/readme.txt"), "top");
    EXPECT_EQ(readAll(destination + "/docs/manual.pdf"), std::string(1000, 'm'));
    EXPECT_EQ(readAll(destination + "/docs/deep/er/note.txt"), "deep");
    EXPECT_TRUE(fs::is_directory(destination + "/emptyfolder"));

    EXPECT_FALSE(utility.Dir_Copy(dir.file("missing"), destination));
    writeAll(dir.file("plainfile"), "x");
    EXPECT_FALSE(utility.Dir_Copy(source, dir.file("plainfile")));
}

TEST_F(UtilityFiles, ACopyOntoItselfIsRefusedAndLosesNothing)
{
    const std::string source = dir.file("image.bin");
    writeAll(source, "firmware");
    fs::create_symlink(source, dir.file("link.bin"));
    fs::create_hard_link(source, dir.file("hard.bin"));
    fs::create_directory(dir.file("sub"));

    // The same file under its own name, through a link, a hard link and a
    // detour through another folder.
    for (const std::string& destination :
         {source, dir.file("link.bin"), dir.file("hard.bin"), dir.file("sub/../image.bin")}) {
        EXPECT_FALSE(utility.CopyFileMem(source, destination)) << destination;
        EXPECT_EQ(readAll(source), "firmware") << destination;
    }

    const std::string folder = dir.file("preload");
    writeAll(folder + "/a.txt", "a");
    writeAll(folder + "/docs/b.txt", "b");
    EXPECT_FALSE(utility.Dir_Copy(folder, folder));
    EXPECT_FALSE(utility.Dir_Copy(folder, folder + "/docs"));  // would copy into itself without end
    EXPECT_EQ(readAll(folder + "/a.txt"), "a");
    EXPECT_EQ(readAll(folder + "/docs/b.txt"), "b");
    EXPECT_FALSE(fs::exists(folder + "/docs/docs"));
}

TEST_F(UtilityFiles, ALinkInTheWayIsReplacedNeverFollowed)
{
    const std::string victim = dir.file("victim.txt");
    writeAll(victim, "keep me");
    writeAll(dir.file("src.txt"), "new");
    fs::create_symlink(victim, dir.file("dst.txt"));

    EXPECT_TRUE(utility.CopyFileMem(dir.file("src.txt"), dir.file("dst.txt")));
    EXPECT_EQ(readAll(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir.file("dst.txt")));
    EXPECT_EQ(readAll(dir.file("dst.txt")), "new");
}

// The copy runs as root: a symbolic link on either side, to a file or to a
// folder, fails it with the link named, and nothing the link leads to is
// copied onto the volume or written. (A link in the way of a file on the
// volume is replaced, never written through: see below.)
TEST_F(UtilityFiles, DirCopyRefusesLinksOnEitherSide)
{
    vDEBUG_SetLevel(4);
    const std::string outside = dir.file("outside");
    writeAll(outside + "/secret.txt", "only root may read");
    fs::create_directory(outside + "/empty");
    struct Case {
        const char* what;
        const char* link;  // under the case's own folder
        const char* target;  // under `outside`
        bool folder;
    };
    int n = 0;
    for (const Case& c : {Case{"a link to a file in the preload folder", "preload/leak.txt", "secret.txt", false},
                          Case{"a link to a folder in the preload folder", "preload/docs/out", ".", true},
                          Case{"a dangling link in the preload folder", "preload/gone.txt", "gone.txt", false},
                          Case{"a folder link on the volume", "volume/docs", "empty", true}}) {
        SCOPED_TRACE(c.what);
        const std::string base = dir.file("case" + std::to_string(++n));
        writeAll(base + "/preload/readme.txt", "top");
        writeAll(base + "/preload/docs/about.txt", "about");
        fs::create_directories(base + "/volume/docs");
        const std::string link = base + "/" + c.link;
        fs::create_directories(fs::path(link).parent_path());
        if (fs::exists(fs::symlink_status(link)))
            fs::remove_all(link);
        if (c.folder)
            fs::create_directory_symlink(outside + "/" + c.target, link);
        else
            fs::create_symlink(outside + "/" + c.target, link);

        platform.capture().clear();
        EXPECT_FALSE(utility.Dir_Copy(base + "/preload", base + "/volume"));
        EXPECT_EQ(krv::lastError(), krv::winerr::kCantResolveFilename);
        EXPECT_TRUE(platform.capture().contains("[" + link + "] is a symbolic link")) << platform.capture().joined();
        EXPECT_TRUE(fs::is_empty(outside + "/empty"));
        EXPECT_FALSE(fs::exists(outside + "/gone.txt"));
        EXPECT_EQ(readAll(outside + "/secret.txt"), "only root may read");
        for (auto it = fs::recursive_directory_iterator(base + "/volume"); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->is_regular_file()) {
                EXPECT_NE(readAll(it->path().string()), "only root may read") << it->path();
            }
        }
    }
    // One file alone: a link is refused whatever it leads to.
    fs::create_symlink(outside + "/secret.txt", dir.file("single-link"));
    EXPECT_FALSE(utility.CopyFileMem(dir.file("single-link"), dir.file("single-copy")));
    EXPECT_FALSE(fs::exists(dir.file("single-copy")));
    vDEBUG_SetLevel(0);
}

TEST_F(UtilityFiles, APipeWhereAFileBelongsIsRefusedAtOnce)
{
    const std::string pipe = dir.file("pipe.bin");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::vector<uint8_t> buffer(16);
    // Without a writer on the other end, an ordinary open would wait forever.
    EXPECT_FALSE(utility.vReadFile(pipe, buffer.data(), 16));
    EXPECT_FALSE(utility.CopyFileMem(pipe, dir.file("copy.bin")));
}

TEST_F(UtilityFiles, FolderSizeCountsFilesNotLinks)
{
    const std::string folder = dir.file("tree");
    writeAll(folder + "/a", std::string(10, 'a'));
    writeAll(folder + "/sub/b", std::string(20, 'b'));
    writeAll(folder + "/sub/deeper/c", std::string(30, 'c'));
    writeAll(dir.file("outside"), std::string(1000, 'o'));
    fs::create_symlink(dir.file("outside"), folder + "/link-to-file");
    fs::create_directory_symlink(dir.path(), folder + "/sub/link-to-top");  // would loop if followed

    EXPECT_EQ(utility.dGetFolderSize(folder, 0), 60.0);
    EXPECT_EQ(utility.dGetFolderSize(folder + "/sub/b", 1), 20.0);
    EXPECT_EQ(utility.dGetFolderSize(folder + "/link-to-file", 1), 0.0);
    EXPECT_EQ(utility.dGetFolderSize(folder + "/sub/b", 0), 0.0);
    EXPECT_EQ(utility.dGetFolderSize(dir.file("missing"), 0), 0.0);
    EXPECT_EQ(utility.dGetFolderSize(dir.file("missing"), 1), 0.0);
}

TEST_F(UtilityFiles, DeleteFolderTreeRemovesLinksNotTheirTargets)
{
    const std::string folder = dir.file("tree");
    writeAll(folder + "/a", "a");
    writeAll(folder + "/sub/b", "b");
    writeAll(dir.file("keep/precious"), "p");
    fs::create_directory_symlink(dir.file("keep"), folder + "/sub/link");
    ::chmod((folder + "/a").c_str(), 0444);

    EXPECT_TRUE(utility.vDeleteFolderTree(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(readAll(dir.file("keep/precious")), "p");

    fs::create_directory_symlink(dir.file("keep"), dir.file("top-link"));
    EXPECT_TRUE(utility.vDeleteFolderTree(dir.file("top-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("top-link"))));
    EXPECT_TRUE(fs::exists(dir.file("keep/precious")));

    EXPECT_FALSE(utility.vDeleteFolderTree(""));
}

TEST_F(UtilityFiles, BrowseListReplacesTheFileInTheProgramFolder)
{
    utility.m_szProgramFolder = dir.path();
    EXPECT_TRUE(utility.vSaveBINBrowseList("C:\\fw\\a.bin\r\nC:\\fw\\b.bin\r\n"));
    EXPECT_TRUE(utility.vSaveBINBrowseList("C:\\fw\\c.bin\r\n"));
    EXPECT_EQ(readAll(dir.file("BrowsedBINPath.txt")), "C:\\fw\\c.bin\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    utility.m_szProgramFolder = dir.file("BrowsedBINPath.txt");  // not a folder
    EXPECT_FALSE(utility.vSaveBINBrowseList("x"));
}

TEST_F(UtilityFiles, DiskPartScriptIsDeletedFromTheCurrentFolder)
{
    krv::test::InTempCurrentFolder cwd;
    writeAll(cwd.dir().file(strDiskPartScriptName(3)), "select disk 3\r\n");
    writeAll(cwd.dir().file(strDiskPartScriptName(4)), "select disk 4\r\n");
    // Another program's script for the same drive in the same folder.
    writeAll(cwd.dir().file("DiskPartTarget3-1.sc"), "select disk 3\r\n");
    vDEBUG_SetLevel(1);
    EXPECT_TRUE(utility.vDelDiskPartSetupInfo(3));
    EXPECT_FALSE(fs::exists(cwd.dir().file(strDiskPartScriptName(3))));
    EXPECT_TRUE(fs::exists(cwd.dir().file(strDiskPartScriptName(4))));
    EXPECT_TRUE(fs::exists(cwd.dir().file("DiskPartTarget3-1.sc")));
    EXPECT_FALSE(utility.vDelDiskPartSetupInfo(3));
    EXPECT_TRUE(platform.capture().contains("No strDiskPartFileName[" + strDiskPartScriptName(3) + "] to Delete"));
    vDEBUG_SetLevel(0);
}

}  // namespace
