// A disk in use by anything but this program is never changed: the reasons
// the in-use test gives on a fixture machine, the port's claim on a disk,
// and on loop devices the test makes what only the kernel shows (another
// process's lock or exclusive open, a mount in another mount namespace,
// active swap), each with the disk's bytes left as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/swap.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/LastError.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostConsolePrograms.h"
#include "platform/host/HostDiskUse.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostWriteGuard.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/host/HostLoopFixture.h"
#include "tests/support/OtherProcess.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// A fixture machine: its system disk vda (root on vda1) and a bridge drive
// sdb (8:16) with two partitions sdb1 (8:17) and sdb2 (8:18).
struct UseMachine {
    FakeMachine m;
    std::string root = m.roots().run + "/krv/volumes";

    UseMachine()
    {
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        const FakeDisk vda = fakeDisk("vda", 254, 0, 1);
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 1, 1, 2048, 100);
        m.mount(254, 1, "/", "/dev/vda1");
        m.usbDevice("usb2", 1, fakeUsb("KRV0001"));
        const FakeDisk sdb = fakeDisk("sdb", 8, 16, 5, "sg1");
        m.usbDisk("2-1", sdb, 0);
        m.partition(sdb, 1, 17, 2048, 100);
        m.partition(sdb, 2, 18, 4096, 100);
        fs::create_directories(m.path("proc/self/ns"));
        fs::create_symlink("mnt:[4026531841]", m.path("proc/self/ns/mnt"));
    }
    // The bridge as the catalog gives it: behind USB, a bridge chip.
    HostDisk bridge() const
    {
        HostDisk d;
        d.number = 1;
        d.node = m.path("dev/sdb");
        d.sysBlock = m.path(m.blockFolder("sdb"));
        d.bridge = true;
        d.usbSysPath = m.path("sys/bus/usb/devices/2-1");
        d.chip = "8574";
        return d;
    }
    HostDisk system() const
    {
        HostDisk d;
        d.number = 0;
        d.node = m.path("dev/vda");
        d.sysBlock = m.path(m.blockFolder("vda"));
        d.system = true;
        return d;
    }
    // Process `pid` in mount namespace `ns` with its own mount table.
    void process(int pid, const std::string& ns, const std::string& mountinfo)
    {
        const std::string folder = "proc/" + std::to_string(pid);
        m.file(folder + "/mountinfo", mountinfo);
        fs::create_directories(m.path(folder + "/ns"));
        fs::create_symlink(ns, m.path(folder + "/ns/mnt"));
    }
    std::string node(const std::string& name) const { return m.path("dev/" + name); }
    // A device node of the number under the machine's "nodes" folder.
    std::string block(unsigned major, unsigned minor) const { return deviceNode(S_IFBLK, major, minor); }
    std::string character(unsigned major, unsigned minor) const { return deviceNode(S_IFCHR, major, minor); }
    std::string deviceNode(mode_t type, unsigned major, unsigned minor) const
    {
        fs::create_directories(m.path("nodes"));
        const std::string at = m.path("nodes/" + std::string(type == S_IFBLK ? "b" : "c") + std::to_string(major) +
                                      "-" + std::to_string(minor));
        if (!fs::exists(at))
            ::mknod(at.c_str(), type | 0600, makedev(major, minor));
        return at;
    }
    bool canMakeNodes() const { return fs::exists(block(7, 250)); }
    // Process `pid` named `program`, started by `parent`, with descriptors
    // (number, what it opened).
    void holder(int pid, const std::string& program, int parent,
                const std::vector<std::pair<std::string, std::string>>& descriptors)
    {
        const std::string folder = "proc/" + std::to_string(pid);
        m.file(folder + "/comm", program + "\n");
        m.file(folder + "/stat", std::to_string(pid) + " (" + program + ") S " + std::to_string(parent) + " 1 1 0\n");
        fs::create_directories(m.path(folder + "/fd"));
        for (const auto& [fd, target] : descriptors)
            fs::create_symlink(target, m.path(folder + "/fd/" + fd));
    }
    std::thread letGo;
    // A mount of the fixture's table registered as this process's own
    // until the machine goes.
    void own(unsigned long id)
    {
        host::HostOwnHolds::process().addMount(id);
        owned.push_back(id);
    }
    ~UseMachine()
    {
        for (unsigned long id : owned)
            host::HostOwnHolds::process().removeMount(id);
    }
    std::vector<unsigned long> owned;
};

TEST(HostDiskUseTest, EachReasonNamesTheNodeAndTheGuardRefusesTheDisk)
{
    struct Case {
        const char* what;
        std::function<void(UseMachine&)> setUp;
        std::string says;   // after the node's path; empty: free
        const char* node = "sdb";
        const char* ends = "";  // how the reason ends
    };
    const std::vector<Case> cases = {
        {"free", nullptr, ""},
        {"a mount this process made", [](UseMachine& u) { u.own(u.m.mount(8, 17, u.root + "/D-1", "/dev/sdb1")); },
         ""},
        {"a mount under the mount root that this process did not make",
         [](UseMachine& u) { u.m.mount(8, 17, u.root + "/Z-1", "/dev/sdb1", "vfat"); },
         " is mounted at ", "sdb1", "/Z-1"},
        {"a mount of ours elsewhere in the table does not make another one ours",
         [](UseMachine& u) {
             u.own(u.m.mount(8, 18, u.root + "/D-1", "/dev/sdb2"));
             u.m.mount(8, 17, u.root + "/Z-1", "/dev/sdb1", "vfat");
         },
         " is mounted at ", "sdb1", "/Z-1"},
        {"mounted elsewhere", [](UseMachine& u) { u.m.mount(8, 17, "/media/op/DRIVE", "/dev/sdb1"); },
         " is mounted at /media/op/DRIVE", "sdb1"},
        {"mounted in another mount namespace",
         [](UseMachine& u) {
             u.process(4242, "mnt:[4026532999]", "40 30 8:18 / /srv/other rw - ext4 /dev/sdb2 rw\n");
         },
         " is mounted at /srv/other", "sdb2"},
        {"the mount root's path in another namespace is no mount of ours",
         [](UseMachine& u) {
             u.process(4243, "mnt:[4026533000]", "40 30 8:17 / " + u.root + "/D-1 rw - vfat /dev/sdb1 rw\n");
         },
         " is mounted at ", "sdb1"},
        {"another process of this namespace is this namespace",
         [](UseMachine& u) {
             u.own(u.m.mount(8, 17, u.root + "/D-1", "/dev/sdb1"));
             u.process(4244, "mnt:[4026531841]", "40 30 8:17 / " + u.root + "/D-1 rw - vfat /dev/sdb1 rw\n");
         },
         ""},
        {"active swap", [](UseMachine& u) { u.m.swap("/dev/sdb2"); }, " is active swap", "sdb2"},
        {"swap of a disk that has left", [](UseMachine& u) { u.m.swap("/dev/sdb2\\040(deleted)"); }, ""},
        {"held by device-mapper",
         [](UseMachine& u) {
             u.m.virtualBlock("dm-0", 253, 0, {"sdb1"});
             u.m.link(u.m.blockFolder("sdb1") + "/holders/dm-0", "sys/devices/virtual/block/dm-0");
         },
         " is held by device-mapper dm-0", "sdb1"},
        {"held by md", [](UseMachine& u) {
             u.m.virtualBlock("md0", 9, 0, {"sdb"});
             u.m.link(u.m.blockFolder("sdb") + "/holders/md0", "sys/devices/virtual/block/md0");
         },
         " is held by md0", "sdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseMachine u;
        if (c.setUp)
            c.setUp(u);
        const std::string why = HostDiskUse(u.m.roots()).reason(u.bridge());
        if (c.says.empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why.substr(0, u.node(c.node).size() + c.says.size()), u.node(c.node) + c.says) << why;
        EXPECT_TRUE(why.ends_with(c.ends)) << why;
        HostWriteGuard guard(u.m.roots(), hostBridgeChips());
        setLastError(0);
        EXPECT_EQ(guard.mayWrite(u.bridge()), c.says.empty());
        EXPECT_EQ(lastError(), c.says.empty() ? 0u : winerr::kAccessDenied);
    }
    UseMachine u;
    EXPECT_EQ(HostDiskUse(u.m.roots()).reason(u.system()), u.node("vda") + " is a disk the system runs from");
}

// A program holding the bridge's disk, a partition or its sg node open is
// found by the device number of what it holds, wherever its node lies; this
// process and the programs it started are its own. The fixture's processes
// hold nodes made under a folder of their own, as a container's /dev would.
TEST(HostDiskUseTest, AProgramHoldingTheDiskOpenIsNamedWithItsPid)
{
    const std::string self = std::to_string(::getpid());
    struct Case {
        const char* what;
        std::function<void(UseMachine&)> setUp;
        std::string says;  // after the node's path; empty: free
        const char* node = "sdb1";
    };
    const std::vector<Case> cases = {
        {"fusefat holds a partition read-write",
         [](UseMachine& u) { u.holder(812, "fusefat", 1, {{"5", u.block(8, 17)}}); }, " is open in fusefat (pid 812)"},
        {"a program holds the whole disk beside descriptors of no disk",
         [](UseMachine& u) {
             u.holder(813, "dd", 1, {{"0", "/dev/null"}, {"1", u.m.path("proc")}, {"7", u.block(8, 16)}});
         },
         " is open in dd (pid 813)", "sdb"},
        {"a program holds the disk's sg node",
         [](UseMachine& u) { u.holder(814, "sg_raw", 1, {{"3", u.character(21, 1)}}); }, " is open in sg_raw (pid 814)",
         "sg1"},
        {"another disk and a character device of the disk's number are not the disk",
         [](UseMachine& u) { u.holder(815, "cat", 1, {{"3", u.block(8, 33)}, {"4", u.character(8, 17)}}); }, ""},
        {"this process's own descriptors",
         [self](UseMachine& u) { u.holder(std::stoi(self), "krv", 1, {{"9", u.block(8, 17)}}); }, ""},
        {"a program this process started, and the one that started",
         [self](UseMachine& u) {
             u.holder(900, "sh", std::stoi(self), {});
             u.holder(901, "mkfs.fat (x)", 900, {{"4", u.block(8, 17)}});
         },
         ""},
        {"a holder that lets go within the settle",
         [](UseMachine& u) {
             u.holder(816, "udev-worker", 1, {{"12", u.block(8, 16)}});
             u.letGo = std::thread([path = u.m.path("proc/816/fd/12")] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                 fs::remove(path);
             });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseMachine u;
        if (!u.canMakeNodes())
            GTEST_SKIP() << "device nodes cannot be made here";
        u.m.file(u.m.blockFolder("sdb") + "/device/scsi_generic/sg1/dev", "21:1\n");
        c.setUp(u);
        const std::string why = HostDiskUse(u.m.roots()).reason(u.bridge());
        if (u.letGo.joinable())
            u.letGo.join();
        EXPECT_EQ(why, c.says.empty() ? "" : u.node(c.node) + c.says);
        HostWriteGuard guard(u.m.roots(), hostBridgeChips());
        EXPECT_EQ(guard.mayWrite(u.bridge()), c.says.empty());
    }
}

// The run's claim on a disk, on a fixture tree whose nodes are image files.
struct ClaimDisks {
    HostDiskTree tree;
    std::shared_ptr<HostVolumeTable> table = std::make_shared<HostVolumeTable>(tree.catalog);
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(tree.roots(), hostBridgeChips());
    std::shared_ptr<HostVolumeMounts> mounts = std::make_shared<HostVolumeMounts>(guard, tree.proc(), tree.mountRoot());
    HostBlockDevices devices{table, guard, mounts};
};

// True when another process can take the block-device lock of `node` now.
bool othersCanLock(const std::string& node)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HostDiskClaimTest, OnlyAFreeBridgeDriveIsClaimedAndTheClaimHoldsItsLock)
{
    ClaimDisks d;
    d.tree.addDisk("sda", 0, 4, false, true);
    d.tree.addDisk("sdb", 1, 4);
    d.tree.addDisk("sdc", 2, 4);
    d.tree.diskOf("sdc").chip = "0578";
    d.tree.addDisk("sdd", 3, 4);
    d.tree.addPartitionNode("sdd", 1, 2048, 4096);
    d.tree.mount("8:49", "/media/op/DRIVE");
    struct Case {
        int number;
        uint32_t error;
    };
    for (Case c : {Case{0, winerr::kAccessDenied}, Case{2, winerr::kAccessDenied}, Case{3, winerr::kSharingViolation},
                   Case{7, winerr::kFileNotFound}}) {
        SCOPED_TRACE(c.number);
        setLastError(0);
        EXPECT_EQ(d.devices.claimDisk(c.number), nullptr);
        EXPECT_EQ(lastError(), c.error);
    }
    EXPECT_EQ(d.devices.diskInUse(3), d.tree.node("sdd1") + " is mounted at /media/op/DRIVE");
    EXPECT_EQ(d.devices.diskInUse(7), "PhysicalDrive7 does not exist");

    ASSERT_TRUE(othersCanLock(d.tree.node("sdb")));
    std::unique_ptr<DiskClaim> claim = d.devices.claimDisk(1);
    ASSERT_NE(claim, nullptr) << lastError();
    EXPECT_EQ(claim->number(), 1);
    EXPECT_TRUE(claim->stillHeld());
    EXPECT_FALSE(othersCanLock(d.tree.node("sdb")));
    // Its own lock is no other program's use; a second claim is refused.
    EXPECT_EQ(d.devices.diskInUse(1), "");
    setLastError(0);
    EXPECT_EQ(d.devices.claimDisk(1), nullptr);
    EXPECT_EQ(lastError(), winerr::kSharingViolation);

    // The node given to another device: the claim no longer holds its disk.
    d.tree.bumpDiskseq("sdb");
    setLastError(0);
    EXPECT_FALSE(claim->stillHeld());
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    claim.reset();
    EXPECT_TRUE(othersCanLock(d.tree.node("sdb")));
}

// Active swap on a partition, switched off at the end whatever happened.
class SwapOn {
public:
    explicit SwapOn(const std::string& node) : node_(node)
    {
        on_ = std::system(("mkswap " + node + " >/dev/null 2>&1").c_str()) == 0 && ::swapon(node.c_str(), 0) == 0;
    }
    ~SwapOn()
    {
        if (on_)
            ::swapoff(node_.c_str());
    }
    bool on() const { return on_; }

private:
    std::string node_;
    bool on_ = false;
};

// Waits (bounded) until nothing holds `node` exclusively any more, as a
// killed process's mount namespace is let go after it ended.
void waitUntilFree(const std::string& node)
{
    krv::test::pollUntil(
        [&] {
            const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (fd < 0)
                return false;
            ::close(fd);
            return true;
        },
        std::chrono::milliseconds(20));
}

// While the machine's root leads to no block device, any disk may be the one
// it runs from: every disk is refused, the reason saying why and naming the
// mount, until the root can be traced again.
TEST(HostDiskUseTest, NoDiskIsChangedWhileTheSystemDisksCannotBeToldApart)
{
    ClaimDisks d;
    d.tree.addDisk("sdb", 1, 4);
    const std::string mountinfo = d.tree.proc() + "/self/mountinfo";
    struct Root {
        const char* line;
        const char* named;
    };
    for (Root root : {Root{"1 0 0:40 / / rw - overlay overlay rw\n", "/ (overlay)"},
                      Root{"1 0 0:41 / / rw - zfs rpool/ROOT/debian rw\n", "/ (rpool/ROOT/debian)"}}) {
        SCOPED_TRACE(root.named);
        std::ofstream(mountinfo) << root.line;
        EXPECT_EQ(d.devices.diskInUse(1), std::string("the system disks cannot be told apart from the others (") +
                                              root.named + " leads to no block device), so no disk is changed");
        setLastError(0);
        EXPECT_EQ(d.devices.claimDisk(1), nullptr);
        EXPECT_EQ(lastError(), winerr::kSharingViolation);
        std::unique_ptr<BlockDevice> disk = d.devices.openDisk(1, BlockAccess::ReadWrite, BlockShare::ReadWrite);
        ASSERT_NE(disk, nullptr) << lastError();
        const std::vector<uint8_t> ones(512, 0xA5);
        size_t done = 0;
        setLastError(0);
        EXPECT_FALSE(disk->write(0, ones.data(), ones.size(), done));
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
        EXPECT_EQ(d.tree.bytes("sdb", 0, 512), std::vector<uint8_t>(512, 0));
    }
    std::ofstream(mountinfo) << "";
    EXPECT_EQ(d.devices.diskInUse(1), "");
    EXPECT_NE(d.devices.claimDisk(1), nullptr) << lastError();
}

TEST(HostDiskUseTest, LoopDeviceInUseByAnotherProcessIsNeitherClaimedNorWritten)
{
    HostLoopDisk loop(32);
    KRV_NEED_LOOP(loop);
    runTool("echo 'label: dos\nstart=2048, size=16384, type=83\nstart=18432, size=20480, type=82' | sfdisk "
            "--no-reread --no-tell-kernel " +
            loop.device());
    runTool("partx -a " + loop.device());
    const std::string part1 = loop.device() + "p1", part2 = loop.device() + "p2";
    runTool("mkfs.ext4 -q -F " + part1);
    auto catalog = std::make_shared<FixtureCatalog>();
    catalog->present.push_back(loop.disk(1));
    const HostDisk disk = catalog->present.back();
    const std::string root = loop.file("run/krv/volumes");
    auto table = std::make_shared<HostVolumeTable>(catalog);
    auto guard = std::make_shared<HostWriteGuard>(host::HostRoots{}, hostBridgeChips());
    auto mounts = std::make_shared<HostVolumeMounts>(guard, "/proc", root);
    HostBlockDevices devices(table, guard, mounts);
    const std::string dev = loop.device();
    const std::string folder = loop.file("elsewhere");
    fs::create_directories(folder);

    struct Case {
        const char* what;
        std::function<std::unique_ptr<OtherProcess>()> hold;   // null: swap
        std::string says;
        std::function<void()> undo = nullptr;  // what the case leaves behind, taken away
    };
    // A mount namespace that no process is in any more, kept by a bind mount
    // of its nsfs file here (as `unshare --mount=FILE` leaves one).
    const std::string kept = loop.file("kept-ns");
    std::ofstream(kept) << "";
    auto keepNamespace = [&] {
        return std::make_unique<OtherProcess>([&] {
            int ready[2];
            if (::pipe(ready) != 0)
                return false;
            const pid_t inside = ::fork();
            if (inside == 0) {
                const char ok = ::unshare(CLONE_NEWNS) == 0 &&
                                        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                        ::mount(part1.c_str(), folder.c_str(), "ext4", 0, nullptr) == 0
                                    ? 'y'
                                    : 'n';
                (void)!::write(ready[1], &ok, 1);
                ::pause();
                ::_exit(0);
            }
            char ok = 'n';
            const bool mounted = inside > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
            const std::string ns = "/proc/" + std::to_string(inside) + "/ns/mnt";
            const bool bound = mounted && ::mount(ns.c_str(), kept.c_str(), nullptr, MS_BIND, nullptr) == 0;
            ::kill(inside, SIGKILL);
            ::waitpid(inside, nullptr, 0);
            return bound;
        });
    };
    const std::vector<Case> cases = {
        {"another process holds its block-device lock",
         [&] {
             return std::make_unique<OtherProcess>([&] {
                 int fd = ::open(dev.c_str(), O_RDONLY);
                 return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
             });
         },
         dev + " is locked by another program"},
        {"another process has it open exclusively",
         [&] { return std::make_unique<OtherProcess>([&] { return ::open(dev.c_str(), O_RDONLY | O_EXCL) >= 0; }); },
         dev + " is in use by another program"},
        {"a partition is mounted in another mount namespace",
         [&] {
             return std::make_unique<OtherProcess>([&] {
                 return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        ::mount(part1.c_str(), folder.c_str(), "ext4", 0, nullptr) == 0;
             });
         },
         part1 + " is mounted at " + folder},
        {"a partition is active swap", nullptr, part2 + " is active swap"},
#ifndef __SANITIZE_THREAD__
        // The namespace is read by a forked child of this threaded process,
        // whose calls ThreadSanitizer's runtime does not carry: the case is
        // left to the other builds.
        {"a partition is mounted in a mount namespace no process is in", keepNamespace,
         part1 + " is mounted at " + folder + " in a mount namespace no program is in",
         [&] { ::umount2(kept.c_str(), MNT_DETACH); }},
#endif
    };
    std::vector<uint8_t> sector(512, 0xA5), before(512), after(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::unique_ptr<OtherProcess> other = c.hold ? c.hold() : nullptr;
            std::unique_ptr<SwapOn> swap = c.hold ? nullptr : std::make_unique<SwapOn>(part2);
            if ((other && !other->held()) || (swap && !swap->on())) {
                ADD_FAILURE() << "could not set the case up here";
                continue;
            }
            EXPECT_EQ(devices.diskInUse(1), c.says);
            setLastError(0);
            EXPECT_EQ(devices.claimDisk(1), nullptr);
            EXPECT_EQ(lastError(), winerr::kSharingViolation);
            EXPECT_FALSE(guard->mayWrite(disk));
            // A write of the whole disk is refused and the disk keeps its bytes.
            std::unique_ptr<BlockDevice> handle = devices.openDisk(1, BlockAccess::ReadWrite, BlockShare::ReadWrite);
            ASSERT_NE(handle, nullptr) << lastError();
            size_t done = 0;
            ASSERT_TRUE(handle->read(0, before.data(), before.size(), done));
            setLastError(0);
            EXPECT_FALSE(handle->write(0, sector.data(), sector.size(), done));
            EXPECT_EQ(lastError(), winerr::kAccessDenied);
            ASSERT_TRUE(handle->read(0, after.data(), after.size(), done));
            EXPECT_EQ(after, before);
        }
        if (c.undo)
            c.undo();
        waitUntilFree(dev);
        // Once the other holder has gone, the disk is free and claimed.
        EXPECT_EQ(devices.diskInUse(1), "");
        EXPECT_NE(devices.claimDisk(1), nullptr) << lastError();
    }
}

// A program this process did not start (its parent ended, as a daemon's
// does) holding `node` open read-write, named "holder", until the object goes.
class ForeignHolder {
public:
    explicit ForeignHolder(const std::string& node)
    {
        int ready[2], life[2];
        if (::pipe(ready) != 0 || ::pipe(life) != 0)
            return;
        const pid_t middle = ::fork();
        if (middle == 0) {
            if (::fork() == 0) {
                ::close(life[1]);
                ::prctl(PR_SET_NAME, "holder");
                const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
                const int pid = fd >= 0 ? ::getpid() : 0;
                (void)!::write(ready[1], &pid, sizeof pid);
                char end = 0;
                (void)!::read(life[0], &end, 1);  // until the test lets go
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(life[0]);
        ::waitpid(middle, nullptr, 0);
        if (::read(ready[0], &pid_, sizeof pid_) != sizeof pid_)
            pid_ = 0;
        ::close(ready[0]);
        life_ = life[1];
    }
    ~ForeignHolder() { letGo(); }
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;

    int pid() const { return pid_; }
    void letGo()
    {
        if (life_ >= 0)
            ::close(life_);
        life_ = -1;
    }

private:
    int pid_ = 0;
    int life_ = -1;
};

// Through the real /proc: a program holding a partition open read-write,
// with no lock, no exclusive open and no mount, keeps the disk from every
// change until it lets go; a program this process started is its own.
TEST(HostDiskUseTest, LoopPartitionOpenReadWriteByAnotherProgramIsInUse)
{
    HostLoopDisk loop(16);
    KRV_NEED_LOOP(loop);
    runTool("echo 'label: dos\nstart=2048, size=16384, type=83' | sfdisk --no-reread --no-tell-kernel " +
            loop.device());
    runTool("partx -a " + loop.device());
    const std::string part1 = loop.device() + "p1";
    const HostDisk disk = loop.disk(1);
    const HostDiskUse use{host::HostRoots{}};
    HostWriteGuard guard(host::HostRoots{}, hostBridgeChips());
    ASSERT_EQ(use.reason(disk), "");
    {
        OtherProcess child([&] { return ::open(part1.c_str(), O_RDWR | O_CLOEXEC) >= 0; });
        ASSERT_TRUE(child.held());
        EXPECT_EQ(use.reason(disk), "") << "a program this process started";
    }
    ForeignHolder holder(part1);
    ASSERT_NE(holder.pid(), 0);
    EXPECT_EQ(use.reason(disk), part1 + " is open in holder (pid " + std::to_string(holder.pid()) + ")");
    EXPECT_FALSE(guard.mayWrite(disk));
    holder.letGo();
    pollUntil([&] { return use.reason(disk).empty(); }, std::chrono::milliseconds(20));
    EXPECT_EQ(use.reason(disk), "");
}

}  // namespace
}  // namespace krv::test
