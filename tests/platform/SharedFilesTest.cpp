// The files of the station's shared data folder, which the whole group may
// write: opened without following a link, only when plain, made for the
// group whatever the umask; and what root reads on the group's behalf.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/linux/GroupReadable.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

std::string textOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What a member of the group may plant where a shared file belongs, and what
// each way of opening it then does: refused with its reason, nothing behind
// it read, written, made or emptied.
TEST(SharedFile, WhatStandsInAFilesPlaceIsNeverFollowedNorTaken)
{
    TestPlatform platform;
    const struct {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> plant;
        uint32_t error;
    } kPlants[] = {
        {"a link to a file of root's",
         [](const TempDir& d, const std::string& at) { std::filesystem::create_symlink(d.file("root-only"), at); },
         winerr::kCantResolveFilename},
        {"a link to where a file would be made",
         [](const TempDir& d, const std::string& at) { std::filesystem::create_symlink(d.file("made"), at); },
         winerr::kCantResolveFilename},
        {"a pipe", [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
         winerr::kBadFileType},
        {"a folder", [](const TempDir&, const std::string& at) { std::filesystem::create_directory(at); },
         winerr::kBadFileType},
        {"a second name of root's file",
         [](const TempDir& d, const std::string& at) { std::filesystem::create_hard_link(d.file("root-only"), at); },
         winerr::kBadFileType},
    };
    for (const auto& plant : kPlants) {
        for (File::Mode mode : {File::Mode::Read, File::Mode::ReadWrite, File::Mode::Append, File::Mode::CreateTruncate,
                                File::Mode::CreateNew}) {
            SCOPED_TRACE(std::string(plant.name) + ", mode " + std::to_string(static_cast<int>(mode)));
            TempDir d;
            std::ofstream(d.file("root-only")) << "root only";
            const std::string at = d.file("20240305.log");
            plant.plant(d, at);
            File file;
            EXPECT_FALSE(file.openShared(at, mode));
            // Anything at all where a new file was asked for is in the way.
            EXPECT_EQ(lastError(), mode == File::Mode::CreateNew ? winerr::kAlreadyExists : plant.error);
            EXPECT_EQ(textOf(d.file("root-only")), "root only");
            EXPECT_FALSE(std::filesystem::exists(d.file("made")));
        }
        // The whole-file rewrite neither writes through a link nor replaces it.
        TempDir d;
        std::ofstream(d.file("root-only")) << "root only";
        const std::string at = d.file("kv_mp_Toolv0.6.ini");
        plant.plant(d, at);
        // The appends of the message file take the same care.
        EXPECT_FALSE(appendToFile(at, "line\r\n")) << plant.name;
        EXPECT_EQ(textOf(d.file("root-only")), "root only");
        // A second name is replaced by the rename, which leaves the file
        // it shared alone; anything else stays as it was.
        const bool secondName = std::filesystem::is_regular_file(std::filesystem::symlink_status(at));
        EXPECT_EQ(writeFileAtomic(at, "serial_number=AAAABBBB0015\n"), secondName) << plant.name;
        if (!secondName) {
            EXPECT_EQ(lastError(), plant.error) << plant.name;
        }
        EXPECT_EQ(textOf(d.file("root-only")), "root only");
        EXPECT_FALSE(std::filesystem::exists(d.file("made")));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 2) << "no temporary left";
    }
    EXPECT_EQ(errorInWords(winerr::kCantResolveFilename), "error 1921 (a link, not followed)");
    EXPECT_EQ(errorInWords(winerr::kBadFileType), "error 222 (not a plain file)");
}

// A file made there is 0664 under any umask, so the next operator of the
// group appends to it; a file found keeps its mode, and is emptied only when
// asked.
TEST(SharedFile, MadeForTheGroupWhateverTheUmask)
{
    TestPlatform platform;
    TempDir d;
    const mode_t oldMask = ::umask(077);
    File made;
    ASSERT_TRUE(made.openShared(d.file("day.log"), File::Mode::Append));
    size_t done = 0;
    ASSERT_TRUE(made.write("row\n", 4, done));
    made.close();
    ASSERT_TRUE(appendToFile(d.file("ProgramMSG.txt"), "text\r\n"));
    ASSERT_TRUE(writeFileAtomic(d.file("kv_mp_Toolv0.6.ini"), "version=1009\n"));
    File script;
    ASSERT_TRUE(script.openShared(d.file("DiskPartTarget1-1.sc"), File::Mode::CreateTruncate));
    script.close();
    ::umask(oldMask);
    for (const char* name : {"day.log", "ProgramMSG.txt", "kv_mp_Toolv0.6.ini", "DiskPartTarget1-1.sc"})
        EXPECT_EQ(modeOf(d.file(name)) & 07777, 0664u) << name;

    ASSERT_EQ(::chmod(d.file("day.log").c_str(), 0640), 0);
    File found;
    ASSERT_TRUE(found.openShared(d.file("day.log"), File::Mode::Append));
    ASSERT_TRUE(found.write("two\n", 4, done));
    found.close();
    EXPECT_EQ(textOf(d.file("day.log")), "row\ntwo\n");
    EXPECT_EQ(modeOf(d.file("day.log")) & 07777, 0640u);
    ASSERT_TRUE(found.openShared(d.file("day.log"), File::Mode::CreateTruncate));
    found.close();
    EXPECT_EQ(textOf(d.file("day.log")), "");
    File reading;
    ASSERT_TRUE(reading.openShared(d.file("ProgramMSG.txt"), File::Mode::Read));
    EXPECT_EQ(reading.sizeWhenOpened(), 6u);
    EXPECT_FALSE(File().openShared(d.file("ProgramMSG.txt"), File::Mode::CreateNew));
    EXPECT_EQ(lastError(), winerr::kAlreadyExists);
}

// A file qualifies when the group may read it and search every folder on its
// resolved path, by the bits that apply to a member (the group's where the
// group owns it, the others' elsewhere); a folder is judged whole.
TEST(GroupReadable, TheGroupMustBeAbleToReadItAndReachIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other owners and groups need root";
    constexpr unsigned kGroup = 64000;
    TempDir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    const auto make = [&](const std::string& name, mode_t mode, gid_t gid, bool folder) {
        const std::string path = d.file(name);
        if (folder)
            std::filesystem::create_directory(path);
        else
            std::ofstream(path) << "x";
        EXPECT_EQ(::chown(path.c_str(), 0, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const struct {
        const char* name;
        std::function<std::string()> plant;
        const char* refusal;  // empty: the group may read it
    } kCases[] = {
        {"the group's", [&] { return make("fw.bin", 0640, kGroup, false); }, ""},
        {"anyone's", [&] { return make("fw.bin", 0604, 0, false); }, ""},
        {"root's alone", [&] { return make("fw.bin", 0600, 0, false); }, "may not read"},
        // The group owns it but its own bits say no, whatever the others may.
        {"the group's, kept from it", [&] { return make("fw.bin", 0604, kGroup, false); }, "may not read"},
        {"in a folder the group cannot open",
         [&] {
             make("secret", 0700, 0, true);
             return make("secret/fw.bin", 0644, 0, false);
         },
         "may not open the folder"},
        {"through a link to root's file",
         [&] {
             make("secret", 0700, 0, true);
             make("secret/fw.bin", 0644, 0, false);
             std::filesystem::create_symlink(d.file("secret/fw.bin"), d.file("link.bin"));
             return d.file("link.bin");
         },
         "may not open the folder"},
        {"a preload folder the group reads whole",
         [&] {
             make("preload", 0755, 0, true);
             make("preload/sub", 0750, kGroup, true);
             make("preload/sub/a.txt", 0640, kGroup, false);
             return d.file("preload");
         },
         ""},
        {"a preload folder with a root-only file deep in it",
         [&] {
             make("preload", 0755, 0, true);
             make("preload/sub", 0755, 0, true);
             make("preload/sub/secret.txt", 0600, 0, false);
             return d.file("preload");
         },
         "may not read"},
        {"a preload folder with a link to a root-only file",
         [&] {
             make("preload", 0755, 0, true);
             make("secret.txt", 0600, 0, false);
             std::filesystem::create_symlink(d.file("secret.txt"), d.file("preload/secret.txt"));
             return d.file("preload");
         },
         "may not read"},
        {"missing (the run's own check names it)", [&] { return d.file("nothing.bin"); }, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(d.file("fw.bin"));
        std::filesystem::remove_all(d.file("secret"));
        std::filesystem::remove_all(d.file("secret.txt"));
        std::filesystem::remove_all(d.file("link.bin"));
        std::filesystem::remove_all(d.file("preload"));
        const std::string path = c.plant();
        const std::string why = groupReadRefusal(path, kGroup);
        if (*c.refusal == '\0') {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_NE(why.find("the group 64000"), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace krv::test
