// The backend's own mounts of bridge-drive volumes: made on demand on a loop
// device standing in for a bridge drive, let go before anything touches the
// disk, and never made for a volume that is not the backend's to mount. The
// mount tests run in a mount namespace of their own, so nothing they mount
// reaches the machine's mount table.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "format/Fat32Format.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostConsolePrograms.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/HostVolumes.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/host/HostLoopFixture.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

TEST(HostMountsTest, KernelDriverFirstWhereThereIsOneThenTheFuseProgram)
{
    const std::string withVfat = "nodev\tproc\n\text4\n\tvfat\n\tfuseblk\n";
    const std::string plain = "nodev\tproc\n\text4\n\tfuseblk\n";
    const HostMountWay vfat{"vfat", {}, {}}, exfat{"exfat", {}, {}}, ntfs3{"ntfs3", {}, {}};
    // The FUSE programs that may take nosymfollow are tried with it first;
    // fusefat mounts nothing when given it.
    const HostMountWay fusefat{{}, "fusefat", "rw+"};
    const HostMountWay exfatFuseNoLinks{{}, "mount.exfat-fuse", "nosuid,nodev,noexec,nosymfollow"},
        exfatFuse{{}, "mount.exfat-fuse", "nosuid,nodev,noexec"};
    const HostMountWay ntfs3gNoLinks{{}, "ntfs-3g", "nosuid,nodev,noexec,nosymfollow"},
        ntfs3g{{}, "ntfs-3g", "nosuid,nodev,noexec"};
    struct Case {
        const char* fileSystem;
        std::string filesystems;
        bool modules;
        std::vector<HostMountWay> ways;
    };
    for (const Case& c : {Case{"FAT32", withVfat, false, {vfat, fusefat}}, Case{"FAT", plain, false, {fusefat}},
                          Case{"exFAT", plain, false, {exfatFuseNoLinks, exfatFuse}},
                          Case{"exFAT", plain, true, {exfat, exfatFuseNoLinks, exfatFuse}},
                          Case{"NTFS", plain, false, {ntfs3gNoLinks, ntfs3g}},
                          Case{"NTFS", plain + "\tntfs3\n", false, {ntfs3, ntfs3gNoLinks, ntfs3g}},
                          Case{"RAW", withVfat, true, {}}}) {
        SCOPED_TRACE(std::string(c.fileSystem) + (c.modules ? " modules" : ""));
        EXPECT_EQ(hostMountWays(c.fileSystem, c.filesystems, c.modules), c.ways);
    }
}

// Where the test's process mounts: a mount namespace of its own whose
// mounts do not propagate back. False when that cannot be had here.
bool privateMountNamespace()
{
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mounted(const std::string& folder)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const host::MountEntry& e : host::parseMountInfo(text))
        if (e.mountPoint == folder)
            return true;
    return false;
}

bool haveProgram(const std::string& name) { return !commandOutput("command -v " + name).empty(); }

// A loop device with one MBR partition of type 07 carrying NTFS, its
// partition device shown, as the host services of one bridge drive see it.
struct NtfsDrive {
    HostLoopDisk loop{48};
    std::shared_ptr<FixtureCatalog> catalog = std::make_shared<FixtureCatalog>();
    std::string root = loop.file("run/krv/volumes");
    std::shared_ptr<HostVolumeTable> table = std::make_shared<HostVolumeTable>(catalog);
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(host::HostRoots{}, hostBridgeChips());
    std::shared_ptr<HostVolumeMounts> mounts = std::make_shared<HostVolumeMounts>(guard, "/proc", root);
    HostVolumes volumes{table, guard, mounts};
    HostBlockDevices devices{table, guard, mounts};
    std::string partition;

    bool ready()
    {
        if (loop.device().empty() || !haveProgram("ntfs-3g") || !privateMountNamespace())
            return false;
        runTool("echo 'label: dos\nstart=2048, size=81920, type=7' | sfdisk --no-reread --no-tell-kernel " + loop.device());
        runTool("partx -a " + loop.device());
        partition = loop.device() + "p1";
        runTool("mkntfs -F -Q -L KRV " + partition);
        catalog->present.push_back(loop.disk(1));
        return true;
    }
};

#define KRV_NEED_NTFS_DRIVE(drive) \
    if (!(drive).ready())          \
    GTEST_SKIP() << "needs root, loop devices, ntfs-3g and a mount namespace of its own"

void writeFile(const std::string& path, size_t size, char fill)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

TEST(HostMountsTest, VolumeMountedOnDemandItsFilesAndFreeSpace)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    const std::string folder = d.volumes.mountPath('D');
    ASSERT_FALSE(folder.empty()) << lastError();
    EXPECT_TRUE(folder.starts_with(d.root + "/D-")) << folder;
    EXPECT_TRUE(mounted(folder));
    EXPECT_EQ(d.volumes.mountPath('d'), folder);   // the same mount again
    struct stat st {};
    ASSERT_EQ(::stat(d.root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    writeFile(folder + "/b.txt", 10, 'b');
    writeFile(folder + "/a/z.bin", 5000, 'z');
    writeFile(folder + "/a/c.bin", 0, 'c');
    std::vector<VolumeFile> files = d.volumes.files('D');
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, "a/c.bin");
    EXPECT_EQ(files[1].path, "a/z.bin");
    EXPECT_EQ(files[1].size, 5000u);
    EXPECT_EQ(files[2].path, "b.txt");

    VolumeFreeSpace space;
    ASSERT_TRUE(d.volumes.freeSpace('D', space)) << lastError();
    EXPECT_EQ(space.bytesPerSector, 512u);
    EXPECT_EQ(space.sectorsPerCluster, 8u);   // mkntfs' 4 KiB clusters
    const uint64_t clusterBytes = 4096, volumeBytes = 81920ull * 512;
    EXPECT_LE(space.totalClusters * clusterBytes, volumeBytes);
    EXPECT_GT(space.totalClusters * clusterBytes, volumeBytes * 9 / 10);
    EXPECT_LT(space.freeClusters, space.totalClusters);
    EXPECT_GT(space.freeClusters, 0u);

}

TEST(HostMountsTest, TheMountsGoWithThePlatformAndWhatWasWrittenStays)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    std::string folder;
    {
        auto mounts = std::make_shared<HostVolumeMounts>(d.guard, "/proc", d.root);
        HostVolumes volumes(d.table, d.guard, mounts);
        folder = volumes.mountPath('D');
        ASSERT_FALSE(folder.empty()) << lastError();
        writeFile(folder + "/kept.bin", 300000, 'k');
    }
    EXPECT_FALSE(mounted(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::vector<VolumeFile> files = d.volumes.files('D');
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 300000u);
}

// A format program writes through the partition device, whose page cache is
// not the disk's: what the disk read before the format must not stand for
// the volume after it.
TEST(HostMountsTest, AVolumeFormattedThroughItsPartitionIsReadAsItIsNow)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    if (!haveProgram("mkfs.exfat"))
        GTEST_SKIP() << "needs mkfs.exfat";
    // A handle the run holds on the disk keeps its page cache alive.
    std::unique_ptr<BlockDevice> held = d.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    ASSERT_TRUE(held) << lastError();
    VolumeInformation info;
    ASSERT_TRUE(d.volumes.volumeInformation('D', info)) << lastError();
    EXPECT_EQ(info.fileSystem, "NTFS");
    runTool("mkfs.exfat -L NEWVOL " + d.partition + " >/dev/null");
    ASSERT_TRUE(d.volumes.volumeInformation('D', info)) << lastError();
    EXPECT_EQ(info.fileSystem, "exFAT");
    EXPECT_EQ(info.label, "NEWVOL");
}

// Sectors the kernel has read from the loop device since it was attached.
uint64_t sectorsRead(const HostLoopDisk& loop)
{
    std::ifstream in(loop.sysBlock() + "/stat");
    uint64_t ios = 0, merges = 0, sectors = 0;
    in >> ios >> merges >> sectors;
    return sectors;
}

// Each step of a run asks for the volume's file system again; a bridge on a
// full-speed line reads a MiB a second. The probe looks only for the file
// systems the window system knows and takes only those bytes from the
// medium, however often it is asked.
TEST(HostMountsTest, TheFileSystemIsReadFromAFewKiBOfTheVolume)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    std::unique_ptr<BlockDevice> held = d.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    ASSERT_TRUE(held) << lastError();
    for (int probe = 0; probe < 3; ++probe) {
        SCOPED_TRACE(probe);
        const uint64_t before = sectorsRead(d.loop);
        VolumeInformation info;
        ASSERT_TRUE(d.volumes.volumeInformation('D', info)) << lastError();
        EXPECT_EQ(info.fileSystem, "NTFS");
        EXPECT_EQ(info.label, "KRV");
        EXPECT_LT((sectorsRead(d.loop) - before) * 512, 64u * 1024);
    }
}

TEST(HostMountsTest, LockDismountAndExclusiveOpenLetTheMountGoFirst)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    struct Step {
        const char* what;
        uint32_t busy;   // the error while a file is open under the mount
        std::function<bool(NtfsDrive&)> take;
    };
    std::unique_ptr<BlockDevice> held;
    for (const Step& step :
         {Step{"volume lock", winerr::kAccessDenied, [&](NtfsDrive& x) { held = x.devices.openVolume('D', BlockAccess::ReadWrite, BlockShare::ReadWrite); return held && held->lock(); }},
          Step{"volume dismount", winerr::kAccessDenied, [&](NtfsDrive& x) { held = x.devices.openVolume('D', BlockAccess::ReadWrite, BlockShare::ReadWrite); return held && held->dismount(); }},
          Step{"exclusive disk open", winerr::kSharingViolation, [&](NtfsDrive& x) { held = x.devices.openDisk(1, BlockAccess::ReadWrite, BlockShare::None); return held && held->lock() && held->dismount(); }}}) {
        SCOPED_TRACE(step.what);
        const std::string folder = d.volumes.mountPath('D');
        ASSERT_FALSE(folder.empty()) << lastError();
        writeFile(folder + "/" + step.what, 4096, 'x');
        {
            // A file open under the mount keeps it: the step is refused.
            std::ifstream open(folder + "/" + step.what);
            held.reset();
            EXPECT_FALSE(step.take(d));
            EXPECT_EQ(lastError(), step.busy);
            EXPECT_TRUE(mounted(folder));
        }
        held.reset();
        ASSERT_TRUE(step.take(d)) << lastError();
        EXPECT_FALSE(mounted(folder));
        EXPECT_FALSE(std::filesystem::exists(folder));
        held.reset();
        // Mounted again on another folder: the file was flushed at the unmount.
        const std::string again = d.volumes.mountPath('D');
        ASSERT_FALSE(again.empty()) << lastError();
        EXPECT_NE(again, folder);
        EXPECT_EQ(std::filesystem::file_size(again + "/" + step.what), 4096u);
    }
}

TEST(HostMountsTest, LabelFormatAndDiskpartGetTheVolumeUnmountedFirst)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    HostConsolePrograms programs(d.table, d.guard, d.mounts, "/sys");
    const std::string script = d.loop.file("DiskPartTarget1.sc");
    std::ofstream(script) << strDiskPartScript(1, 'D', PARTITION_STYLE_MBR, 0);
    // The run's claim on the drive, as from its partition step on.
    std::unique_ptr<DiskClaim> claim = d.devices.claimDisk(1);
    ASSERT_TRUE(claim) << lastError();
    struct Case {
        ConsoleCommand command;
        bool filesKept;        // the file written before is there after
        bool fileSystemAfter;  // a file system to mount after
    };
    for (const Case& c : {Case{{"label.exe", {"D:", "NEWNAME"}, {}, 60'000}, true, true},
                          Case{{"format.com", {"D:/Q", "/FS:NTFS", "/y"}, {}, 120'000}, false, true},
                          Case{{"diskpart.exe", {"/s", script}, {}, 60'000}, false, false}}) {
        SCOPED_TRACE(c.command.program);
        const std::string before = d.volumes.mountPath('D');
        ASSERT_FALSE(before.empty()) << lastError();
        writeFile(before + "/old.bin", 100, 'o');
        {
            // A file open under the mount: the program does nothing.
            std::ifstream open(before + "/old.bin");
            EXPECT_NE(programs.run(c.command).exitCode, 0u);
            EXPECT_TRUE(mounted(before));
        }
        ConsoleResult r = programs.run(c.command);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_FALSE(mounted(before));
        const std::string after = d.volumes.mountPath('D');
        EXPECT_NE(after, before);
        EXPECT_EQ(after.empty(), !c.fileSystemAfter) << lastError();
        EXPECT_EQ(d.volumes.files('D').size(), c.filesKept ? 1u : 0u);
    }
}

TEST(HostMountsTest, ADriveThatLeftHasItsMountLetGo)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    const std::string folder = d.volumes.mountPath('D');
    ASSERT_FALSE(folder.empty()) << lastError();
    d.catalog->present.clear();
    EXPECT_TRUE(d.volumes.letters().empty());
    EXPECT_FALSE(mounted(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(HostMountsTest, VolumesThatAreNotTheBackendsToMountAreRefused)
{
    NtfsDrive d;
    KRV_NEED_NTFS_DRIVE(d);
    // Mounted elsewhere by someone else: refused, and not mounted twice.
    const std::string elsewhere = d.loop.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    runTool("ntfs-3g " + d.partition + " " + elsewhere);
    EXPECT_TRUE(d.volumes.mountPath('D').empty());
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_TRUE(d.mounts->folders().empty());
    runTool("umount " + elsewhere);

    // Under the backend's own root, but not made by this process (by hand,
    // or by an earlier run whose mount someone may be using): another
    // program's, refused and left standing.
    const std::string earlier = d.root + "/D-7";
    std::filesystem::create_directories(earlier);
    runTool("ntfs-3g " + d.partition + " " + earlier);
    EXPECT_TRUE(d.volumes.mountPath('D').empty());
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_TRUE(d.mounts->folders().empty());
    EXPECT_TRUE(mounted(earlier));
    runTool("umount " + earlier);

    // A disk the guard refuses: a system disk, one that names no bridge chip.
    for (auto change : {+[](HostDisk& x) { x.system = true; }, +[](HostDisk& x) { x.chip = "1234"; }}) {
        d.catalog->present = {d.loop.disk(1)};
        change(d.catalog->present.back());
        d.catalog->present.back().bridge = true;   // so it has a letter to ask for
        HostVolumeTable table(d.catalog);
        table.refresh();
        std::optional<HostVolume> v = table.volumes().empty() ? std::nullopt : std::optional(table.volumes()[0]);
        ASSERT_TRUE(v);
        VolumeInformation fs{"NTFS", "KRV", 1, 255};
        EXPECT_TRUE(d.mounts->folderOf(d.catalog->present.back(), *v, fs).empty());
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
        EXPECT_TRUE(d.mounts->folders().empty());
    }
}

}  // namespace
}  // namespace krv::test
