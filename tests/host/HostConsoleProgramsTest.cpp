// The host's console programs: the program runner, diskpart's scripts as
// the system writes them (the same layouts the bench's diskpart gives),
// format and label, each refused by the write guard where it must be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "format/Fat32Format.h"
#include "platform/ConsoleCommandLines.h"
#include "platform/DeviceClasses.h"
#include "platform/StopSource.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostConsolePrograms.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"
#include "platform/host/HostProgramRunner.h"
#include "platform/host/HostVolumes.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/host/HostLoopFixture.h"
#include "tests/support/OtherProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

using Clock = std::chrono::steady_clock;

bool noChildLeft()
{
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(HostProgramRunnerTest, InputOutputExitCodesAndEnds)
{
    ConsoleResult r = runHostProgram("sh", {"-c", "echo err >&2; cat; exit 3"}, "typed\n", 10'000, nullptr);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 3u);
    EXPECT_EQ(r.output, "typed\nerr\n");  // standard output first, then the errors

    // A program that ends without reading what it was given: the rest of
    // the input is dropped, and this process lives on.
    r = runHostProgram("sh", {"-c", "exit 0"}, std::string(4 << 20, 'y'), 10'000, nullptr);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);

    r = runHostProgram("krv-no-such-program", {}, {}, 1000, nullptr);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);

    struct Case {
        const char* what;
        const char* script;
        uint64_t timeoutMs;
        int stopAfterMs;   // -1: no stop request
        int atMostMs;
    };
    for (Case c : {Case{"time-out", "sleep 30", 200, -1, 1500},
                   Case{"stop request", "sleep 30", 30'000, 200, 1500},
                   Case{"deaf to SIGTERM", "trap '' TERM; while :; do sleep 0.05; done", 200, -1,
                        static_cast<int>(kHostProgramGraceMs) + 1500}}) {
        SCOPED_TRACE(c.what);
        StopSource stop;
        std::thread stopper;
        if (c.stopAfterMs >= 0)
            stopper = std::thread([&stop, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
                stop.requestStop();
            });
        const auto began = Clock::now();
        r = runHostProgram("sh", {"-c", c.script}, {}, c.timeoutMs, &stop);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        if (stopper.joinable())
            stopper.join();
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.finished);
        EXPECT_LT(took, c.atMostMs);
        EXPECT_TRUE(noChildLeft());
    }
}

// A caller started from a hostile shell: a folder of its own first on PATH
// holding a program of the name asked for, a library to preload, a locale
// and a variable of its own. The program the runner starts is the system's,
// and it sees none of it.
TEST(HostProgramRunnerTest, TheSystemsProgramRunsInAnEnvironmentOfItsOwn)
{
    TempDir dir;
    for (const char* name : {"env", "sh"}) {
        std::ofstream(dir.file(name)) << "#!/bin/sh\necho impostor\n";
        std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
    }
    const std::string path = dir.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedEnv hostilePath("PATH", path.c_str());
    ScopedEnv preload("LD_PRELOAD", dir.file("libnothing.so").c_str());
    ScopedEnv locale("LANG", "de_DE.UTF-8");
    ScopedEnv own("KRV_CALLER_ONLY", "1");

    ConsoleResult r = runHostProgram("env", {}, {}, 10'000, nullptr);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);
    std::vector<std::string> seen;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"})) << r.output;

    // What the program starts in turn is looked up in the system's folders too.
    r = runHostProgram("sh", {"-c", "env | grep -c KRV_CALLER_ONLY; command -v sh"}, {}, 10'000, nullptr);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.output.rfind("0\n/", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find(dir.path()), std::string::npos) << r.output;

    // A path is not a program name.
    r = runHostProgram(dir.file("env"), {}, {}, 10'000, nullptr);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
}

struct HostMachine {
    HostDiskTree tree;
    std::shared_ptr<HostVolumeTable> table = std::make_shared<HostVolumeTable>(tree.catalog);
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(tree.roots(), hostBridgeChips());
    std::shared_ptr<HostVolumeMounts> mounts = std::make_shared<HostVolumeMounts>(guard, tree.proc(), tree.mountRoot());
    HostConsolePrograms programs{table, guard, mounts, tree.file("sys")};
    HostBlockDevices devices{table, guard, mounts};

    // The script the system writes for the disk, run under the run's claim
    // on it (`claim`) as from the partition step on.
    ConsoleResult diskpart(int disk, char letter, uint8_t style, uint32_t offsetMB, bool claim = true)
    {
        const std::string script = tree.file("DiskPartTarget" + std::to_string(disk) + ".sc");
        std::ofstream(script) << strDiskPartScript(disk, letter, style, offsetMB);
        std::unique_ptr<DiskClaim> held = claim ? devices.claimDisk(disk) : nullptr;
        return programs.run({"diskpart.exe", {"/s", script}, {}, 60'000});
    }
};

std::vector<uint8_t> wholeImage(const HostDiskTree& tree, const std::string& name)
{
    return tree.bytes(name, 0, static_cast<size_t>(std::filesystem::file_size(tree.node(name))));
}

TEST(HostDiskPartTest, TheSystemsScriptsGiveTheBenchLayouts)
{
    constexpr const char* kReserved = "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}";
    constexpr const char* kBasicData = "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}";
    struct Expected {
        uint64_t start, length;
        const char* gptType;   // null: MBR type 07
    };
    struct Case {
        uint8_t style;
        uint32_t offsetMB;
        uint32_t sectorSize;
        std::vector<Expected> partitions;   // the bench's numbers on a 64 MiB disk
    };
    const std::vector<Case> cases = {
        {PARTITION_STYLE_MBR, 0, 512, {{1 << 20, 63 << 20, nullptr}}},
        {PARTITION_STYLE_MBR, 2, 512, {{2 << 20, 62 << 20, nullptr}}},
        {PARTITION_STYLE_GPT, 0, 512, {{17408, 16 << 20, kReserved}, {17 << 20, 49265664, kBasicData}}},
        {PARTITION_STYLE_GPT, 32, 512, {{17408, 16 << 20, kReserved}, {32 << 20, 33537024, kBasicData}}},
        {PARTITION_STYLE_GPT, 0, 4096, {{24576, 16 << 20, kReserved}, {17 << 20, 49258496, kBasicData}}},
        {PARTITION_STYLE_MBR, 0, 4096, {{1 << 20, 63 << 20, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style == PARTITION_STYLE_GPT ? "GPT" : "MBR") + " offset " +
                     std::to_string(c.offsetMB) + " MB, sectors of " + std::to_string(c.sectorSize));
        HostMachine m;
        m.tree.addDisk("sda", 0, 8, false, true);
        m.tree.addDisk("sdb", 1, 64, true, false, c.sectorSize);
        // An earlier table of the other kind, and a file system where the
        // new partition begins: neither may show through.
        m.tree.partition("sdb", c.style == PARTITION_STYLE_GPT ? "label: dos\nstart=2048, size=4096, type=c\n"
                                                                : "label: gpt\nstart=2048, size=4096\n");
        m.tree.poke("sdb", 17 << 20, std::string("\xEB\x76\x90" "EXFAT   ", 11));
        ConsoleResult r = m.diskpart(1, 'K', c.style, c.offsetMB);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_NE(r.output.find("DiskPart succeeded in creating the specified partition."), std::string::npos);

        std::optional<HostDiskView> view = m.table->disk(1);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->layout.style, c.style == PARTITION_STYLE_GPT ? PartitionStyle::Gpt : PartitionStyle::Mbr);
        std::vector<PartitionInfo> used;
        for (const PartitionInfo& p : view->layout.partitions)
            if (p.length)
                used.push_back(p);
        ASSERT_EQ(used.size(), c.partitions.size());
        for (size_t i = 0; i < used.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(used[i].startingOffset, c.partitions[i].start);
            EXPECT_EQ(used[i].length, c.partitions[i].length);
            if (c.partitions[i].gptType)
                EXPECT_EQ(guidText(used[i].gptType), c.partitions[i].gptType);
            else
                EXPECT_EQ(used[i].mbrType, 0x07);
        }
        std::optional<HostVolume> k = m.table->volumeByLetter('K');
        ASSERT_TRUE(k);
        EXPECT_EQ(k->partition.startingOffset, c.partitions.back().start);
        EXPECT_EQ(m.tree.bytes("sdb", c.partitions.back().start, 11), std::vector<uint8_t>(11, 0));
    }
}

// As on the bench: `clean` frees the drive's own letter for the style the
// next run asks for, and a letter alone is given though nothing else changes.
TEST(HostDiskPartTest, CleanFreesTheDrivesOwnLetters)
{
    HostMachine m;
    m.tree.addDisk("sda", 0, 8, false, true);
    m.tree.addDisk("sdb", 1, 64);
    for (const auto& [style, offset] : {std::pair{PARTITION_STYLE_MBR, 1ull << 20}, std::pair{PARTITION_STYLE_GPT, 17ull << 20},
                                        std::pair{PARTITION_STYLE_MBR, 1ull << 20}}) {
        SCOPED_TRACE(offset);
        ConsoleResult r = m.diskpart(1, 'K', style, 0);
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        std::optional<HostVolume> k = m.table->volumeByLetter('K');
        ASSERT_TRUE(k);
        EXPECT_EQ(k->partition.startingOffset, offset);
    }
    const std::string script = m.tree.file("letter.sc");
    std::ofstream(script) << "select disk 1\nselect partition 1\nassign letter=L\n";
    std::unique_ptr<DiskClaim> held = m.devices.claimDisk(1);
    ConsoleResult r = m.programs.run({"diskpart.exe", {"/s", script}, {}, 60'000});
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::optional<HostVolume> l = m.table->volumeByLetter('L');
    ASSERT_TRUE(l);
    EXPECT_EQ(l->partition.startingOffset, 1u << 20);
}

TEST(HostDiskPartTest, RefusedDisksAreLeftAsTheyWere)
{
    struct Case {
        const char* what;
        std::function<void(HostDiskTree&)> setUp;
        int disk;
        const char* says;
        bool claim = true;
    };
    const std::vector<Case> cases = {
        {"system disk", nullptr, 0, "Clean is not allowed on the disk containing the current boot"},
        {"USB disk of another chip", [](HostDiskTree& t) { t.diskOf("sdb").chip = "0578"; }, 1, "Access is denied"},
        {"not on USB", [](HostDiskTree& t) { t.diskOf("sdb").usbSysPath.clear(); }, 1, "Access is denied"},
        {"partition mounted elsewhere", [](HostDiskTree& t) { t.mount("8:17", "/media/usb"); }, 1,
         "The disk is in use: "},
        {"no such disk", nullptr, 7, "The disk you specified is not valid."},
        // Only a disk this process holds its claim on is changed.
        {"a bridge drive nobody claimed", nullptr, 1, "Access is denied", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostMachine m;
        m.tree.addDisk("sda", 0, 8, false, true);
        m.tree.addDisk("sdb", 1, 8);
        m.tree.partition("sdb", "label: dos\nstart=2048, size=4096, type=7\n");
        m.tree.addPartitionNode("sdb", 1, 2048, 4096);
        if (c.setUp)
            c.setUp(m.tree);
        const std::vector<uint8_t> system = wholeImage(m.tree, "sda"), bridge = wholeImage(m.tree, "sdb");
        ConsoleResult r = m.diskpart(c.disk, 'K', PARTITION_STYLE_MBR, 0, c.claim);
        EXPECT_TRUE(r.finished);
        EXPECT_NE(r.exitCode, 0u);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(wholeImage(m.tree, "sda"), system);
        EXPECT_EQ(wholeImage(m.tree, "sdb"), bridge);
        EXPECT_FALSE(m.table->volumeByLetter('K'));
    }
}

TEST(HostConsoleProgramsTest, FormatMakesTheFileSystemOnThePartitionDevice)
{
    HostMachine m;
    m.tree.addDisk("sdb", 1, 64);
    m.tree.addDisk("sdc", 2, 64);
    m.tree.diskOf("sdc").chip.clear();
    for (const char* name : {"sdb", "sdc"}) {
        m.tree.partition(name, "label: dos\nstart=2048, size=129024, type=7\n");
        m.tree.addPartitionNode(name, 1, 2048, 129024);
    }
    ConsoleResult r = m.programs.run({"format.com", {"D:/Q", "/FS:NTFS", "/y"}, {}, 60'000});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("Format complete."), std::string::npos);
    // The partition device's stand-in got the file system, the disk's other bytes nothing.
    EXPECT_EQ(commandOutput("blkid -p -o value -s TYPE " + m.tree.node("sdb1")), "ntfs");

    const std::vector<uint8_t> before = wholeImage(m.tree, "sdc1");
    r = m.programs.run({"format.com", {"E:/Q", "/FS:EXFAT", "/y"}, {}, 60'000});
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_NE(r.output.find("Access is denied."), std::string::npos) << r.output;
    EXPECT_EQ(wholeImage(m.tree, "sdc1"), before);

    // Declined without /y; bad switches; powercfg does not start.
    r = m.programs.run({"format.com", {"D:", "/Q", "/FS:EXFAT"}, "n\n", 60'000});
    EXPECT_EQ(r.exitCode, 5u);
    r = m.programs.run({"format.com", {"D:", "/FS:FAT12"}, {}, 60'000});
    EXPECT_EQ(r.exitCode, 1u);
    r = m.programs.run({"powercfg", {"/getactivescheme"}});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
}

// Labels that begin as the programs' options do: each is written as it is,
// or refused where the machine's program cannot take it, never left
// unwritten with the step reported done.
TEST(HostConsoleProgramsTest, LabelsThatLookLikeOptionsAreWrittenOrRefused)
{
    struct Case {
        const char* fileSystem;   // format.com's /FS:, or FAT32 made here
        const char* label;
        uint32_t exitCode;
        const char* after;        // the label the volume then carries
    };
    const std::vector<Case> cases = {
        {"EXFAT", "-i", 0, "-i"},
        {"EXFAT", "--help", 0, "--help"},
        {"EXFAT", "", 0, ""},
        {"EXFAT", "Ünï", 0, "Ünï"},
        {"FAT32", "-r", 0, "-R"},
        {"FAT32", "-V", 0, "-V"},
        {"NTFS", "KRV-N", 0, "KRV-N"},
        {"NTFS", "Ünï", 0, "Ünï"},
        // ntfslabel can be handed no label that begins with "-".
        {"NTFS", "-n", formatexit::kLabelFailed, "KEEP"},
        {"NTFS", "--new-serial", formatexit::kLabelFailed, "KEEP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileSystem) + " \"" + c.label + "\"");
        HostMachine m;
        m.tree.addDisk("sdb", 1, 64);
        m.tree.partition("sdb", "label: dos\nstart=2048, size=129024, type=7\n");
        m.tree.addPartitionNode("sdb", 1, 2048, 129024);
        const std::string node = m.tree.node("sdb1");
        if (std::string(c.fileSystem) == "FAT32") {
            ASSERT_EQ(commandOutput("mkfs.fat -F 32 -n KEEP " + node + " >/dev/null 2>&1; echo $?"), "0");
        } else {
            ConsoleResult r = m.programs.run({"format.com", {"D:/Q", std::string("/FS:") + c.fileSystem, "/V:KEEP", "/y"}, {}, 60'000});
            ASSERT_EQ(r.exitCode, 0u) << r.output;
        }
        // The partition's stand-in is a file of its own: the disk's stand-in
        // gets its bytes, where the label program finds the file system.
        ASSERT_EQ(commandOutput("dd if=" + node + " of=" + m.tree.node("sdb") +
                                " bs=512 seek=2048 conv=notrunc status=none; echo $?"),
                  "0");
        ASSERT_EQ(commandOutput("blkid -p -o value -s LABEL " + node), "KEEP");
        ConsoleResult r = m.programs.run({"label.exe", {"D:", c.label}, {}, 60'000});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_EQ(commandOutput("blkid -p -o value -s LABEL " + node), c.after);
    }
    // format.com's own label (/V:) reaches the new volume as it is.
    for (const char* fileSystem : {"NTFS", "EXFAT"}) {
        SCOPED_TRACE(fileSystem);
        HostMachine m;
        m.tree.addDisk("sdb", 1, 64);
        m.tree.partition("sdb", "label: dos\nstart=2048, size=129024, type=7\n");
        m.tree.addPartitionNode("sdb", 1, 2048, 129024);
        ConsoleResult r =
            m.programs.run({"format.com", {"D:/Q", std::string("/FS:") + fileSystem, "/V:-n", "/y"}, {}, 60'000});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_EQ(commandOutput("blkid -p -o value -s LABEL " + m.tree.node("sdb1")), "-n");
    }
}

TEST(HostConsoleProgramsTest, PnpUtilListsThePciFunctions)
{
    HostMachine m;
    const std::string function = m.tree.file("sys/bus/pci/devices/0000:05:00.0");
    std::filesystem::create_directories(function);
    for (auto [attribute, value] : {std::pair{"vendor", "0x1d0c"}, std::pair{"device", "0x8574"},
                                    std::pair{"subsystem_vendor", "0x2c4b"}, std::pair{"subsystem_device", "0x8573"},
                                    std::pair{"revision", "0x03"}})
        std::ofstream(function + "/" + attribute) << value << "\n";
    ConsoleResult r = m.programs.run({"PnPUtil", {"/enum-devices", "/connected"}});
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("Instance ID:                PCI\\VEN_1D0C&DEV_8574&SUBSYS_85732C4B&REV_03\\0000:05:00.0\r\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(m.programs.run({"PnPUtil", {"/bogus"}}).exitCode, 87u);
}

// The host's services over one loop device, PhysicalDrive1.
struct LoopServices {
    std::shared_ptr<FixtureCatalog> catalog = std::make_shared<FixtureCatalog>();
    std::shared_ptr<HostVolumeTable> table;
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(host::HostRoots{}, hostBridgeChips());
    std::shared_ptr<HostVolumeMounts> mounts;
    HostConsolePrograms programs;
    HostVolumes volumes;
    HostBlockDevices devices;

    explicit LoopServices(const HostLoopDisk& loop)
        : table((catalog->present.push_back(loop.disk(1)), std::make_shared<HostVolumeTable>(catalog))),
          mounts(std::make_shared<HostVolumeMounts>(guard, "/proc", loop.file("mounts"))),
          programs(table, guard, mounts, "/sys"), volumes(table, guard, mounts), devices(table, guard, mounts)
    {
    }
};

TEST(HostConsoleProgramsTest, LoopDevicePartitionedFormattedAndLabelledByTheProgramAndTheService)
{
    HostLoopDisk loop(64);
    KRV_NEED_LOOP(loop);
    LoopServices m(loop);
    const HostDisk disk = m.catalog->present.back();
    HostConsolePrograms& programs = m.programs;
    HostVolumes& volumes = m.volumes;
    std::unique_ptr<DiskClaim> claim = m.devices.claimDisk(1);
    ASSERT_TRUE(claim) << lastError();
    const std::string script = loop.file("DiskPartTarget1.sc");
    for (auto [style, fileSystem, label] : {std::tuple{PARTITION_STYLE_GPT, "EXFAT", "KRVDATA"},
                                            std::tuple{PARTITION_STYLE_MBR, "NTFS", "KRV NTFS"}}) {
        SCOPED_TRACE(fileSystem);
        std::ofstream(script) << strDiskPartScript(1, 'M', style, 0);
        ConsoleResult r = programs.run({"diskpart.exe", {"/s", script}, {}, 60'000});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        // The kernel shows the new partitions, no others.
        const std::vector<HostKernelPartition> parts = hostKernelPartitions(disk);
        ASSERT_EQ(parts.size(), style == PARTITION_STYLE_GPT ? 2u : 1u);
        EXPECT_EQ(parts.back().start, 17 * 2048u * (style == PARTITION_STYLE_GPT) + 2048u * (style != PARTITION_STYLE_GPT));
        r = programs.run({"format.com", {"M:/Q", std::string("/FS:") + fileSystem, "/y"}, {}, 60'000});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        r = programs.run({"label.exe", {"M:", label}, {}, 60'000});
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        VolumeInformation info;
        ASSERT_TRUE(volumes.volumeInformation('M', info)) << lastError();
        EXPECT_EQ(info.fileSystem, style == PARTITION_STYLE_GPT ? "exFAT" : "NTFS");
        EXPECT_EQ(info.label, label);
        // The volumes service writes a label as label.exe does.
        ASSERT_TRUE(volumes.setVolumeLabel('M', "RELABEL")) << lastError();
        ASSERT_TRUE(volumes.volumeInformation('M', info)) << lastError();
        EXPECT_EQ(info.label, "RELABEL");
        EXPECT_FALSE(volumes.setVolumeLabel('Q', "NODRIVE"));
    }
}

// A port's exclusive claim for its disk steps, on a loop device: another
// program's exclusive open through a node of its own (made with mknod, as in
// a container's /dev: another inode, which the claim's lock never reaches)
// is refused before, between and after this process's own partition,
// format, label and mount, which the claim makes room for and takes the
// disk back from; a program that takes the disk while the claim makes room
// leaves the claim lost.
TEST(HostConsoleProgramsTest, AnExclusiveClaimLetsOnlyItsOwnProgramsAtTheDisk)
{
    HostLoopDisk loop(64);
    KRV_NEED_LOOP(loop);
    LoopServices m(loop);
    struct stat st {};
    ASSERT_EQ(::stat(loop.device().c_str(), &st), 0);
    const std::string elsewhere = loop.file("own-dev-sdb");
    ASSERT_EQ(::mknod(elsewhere.c_str(), S_IFBLK | 0600, st.st_rdev), 0) << std::strerror(errno);
    auto otherTakesIt = [&] {
        OtherProcess other([&] { return ::open(elsewhere.c_str(), O_RDONLY | O_EXCL) >= 0; });
        return other.held();
    };

    std::unique_ptr<DiskClaim> claim = m.devices.claimDisk(1, DiskClaimHold::Exclusive);
    ASSERT_TRUE(claim) << lastError();
    EXPECT_FALSE(otherTakesIt());
    const std::string script = loop.file("DiskPartTarget1.sc");
    std::ofstream(script) << strDiskPartScript(1, 'M', PARTITION_STYLE_MBR, 0);
    const struct {
        const char* what;
        std::function<bool()> step;
    } steps[] = {
        {"diskpart", [&] { return m.programs.run({"diskpart.exe", {"/s", script}, {}, 60'000}).exitCode == 0; }},
        {"format", [&] { return m.programs.run({"format.com", {"M:/Q", "/FS:EXFAT", "/y"}, {}, 60'000}).exitCode == 0; }},
        {"label", [&] { return m.programs.run({"label.exe", {"M:", "KRVDATA"}, {}, 60'000}).exitCode == 0; }},
        {"NTFS format", [&] { return m.programs.run({"format.com", {"M:/Q", "/FS:NTFS", "/y"}, {}, 60'000}).exitCode == 0; }},
        {"mount and unmount",
         [&] { return !m.volumes.mountPath('M').empty() && m.mounts->unmountDisk(1); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_TRUE(s.step()) << lastError();
        EXPECT_TRUE(claim->stillHeld()) << lastError();
        EXPECT_FALSE(otherTakesIt());
    }

    std::unique_ptr<OtherProcess> thief;
    {
        host::HostStepAside aside(loop.device());
        thief = std::make_unique<OtherProcess>([&] { return ::open(elsewhere.c_str(), O_RDONLY | O_EXCL) >= 0; });
        ASSERT_TRUE(thief->held());
    }
    setLastError(0);
    EXPECT_FALSE(claim->stillHeld());
    EXPECT_EQ(lastError(), winerr::kSharingViolation);
}

}  // namespace
}  // namespace krv::test
