// Writes through the host backend's disk handles and the write guard's
// rule, over image files standing in for the nodes, and on loop devices the
// test makes for what only a real block device shows (direct I/O, the
// kernel's partition devices, exclusive opens).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostPartitionNodes.h"
#include "platform/host/Sysfs.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/host/HostLoopFixture.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

// Members initialize in declaration order, and each one is built from those above it: the volume
// table from the tree's catalog, the guard from the tree's roots and the bridge chips, and the
// block devices from the table, the guard and mounts over the tree's proc and mount root.
// Reordering the fields would hand unbuilt objects to the constructors.
struct HostDisks {
    HostDiskTree tree;
    std::shared_ptr<HostVolumeTable> table = std::make_shared<HostVolumeTable>(tree.catalog);
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(tree.roots(), hostBridgeChips());
    HostBlockDevices devices{table, guard, std::make_shared<HostVolumeMounts>(guard, tree.proc(), tree.mountRoot())};
};

// Byte i is seed + 7·i cut to eight bits, so neighbouring bytes always differ. For example, seed 3
// gives 3, 10, 17, …. Seeding from a case's offset gives each case different data.
std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The disk is drive 1 with 4 MiB. Its one partition starts at sector 2048 and is 4096 sectors
// long, so volume D begins at byte 2048·512 = 1,048,576.
TEST(HostWritesTest, WholeSectorsInsideTheRangeReachTheDisk)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    h.tree.partition("sdb", "label: dos\nstart=2048, size=4096, type=7\n");
    struct Case {
        const char* path;
        uint64_t offset;
        size_t length;
        bool lock;
        uint32_t error;      // 0: written
        uint64_t diskAt;     // where the bytes land on the disk
    };
    // 4096 sectors × 512 bytes = 2,097,152. The last case starts 512 bytes before this end and
    // asks for 1024, so half of it lies outside the volume.
    const uint64_t volumeBytes = 4096 * 512;
    // Cases: an offset of 100 or a length of 100 is refused as not whole sectors. The last disk
    // sector takes 512 bytes but not 1024. Volume D refuses an unlocked write. A locked one lands
    // at the partition start plus the offset, e.g. 1,048,576 + 1024.
    for (Case c : {Case{"\\\\.\\PhysicalDrive1", 512, 1024, false, 0, 512},
                   Case{"\\\\.\\PhysicalDrive1", (4 << 20) - 512, 512, false, 0, (4 << 20) - 512},
                   Case{"\\\\.\\PhysicalDrive1", 100, 512, false, winerr::kInvalidParameter, 100},
                   Case{"\\\\.\\PhysicalDrive1", 512, 100, false, winerr::kInvalidParameter, 512},
                   Case{"\\\\.\\PhysicalDrive1", (4 << 20) - 512, 1024, false, 27, (4 << 20) - 512},
                   Case{"\\\\.\\D:", 0, 512, false, winerr::kAccessDenied, 2048 * 512},
                   Case{"\\\\.\\D:", 1024, 512, true, 0, 2048 * 512 + 1024},
                   Case{"\\\\.\\D:", volumeBytes - 512, 1024, true, 27, 2048 * 512 + volumeBytes - 512}}) {
        SCOPED_TRACE(std::string(c.path) + " @" + std::to_string(c.offset) + "+" + std::to_string(c.length));
        // A new handle is opened for each case, so the lock a case takes stays with that case.
        auto handle = h.devices.open(c.path, BlockAccess::ReadWrite, BlockShare::ReadWrite);
        ASSERT_TRUE(handle) << lastError();
        if (c.lock) {
            ASSERT_TRUE(handle->lock()) << lastError();
        }
        // The disk bytes at the target are saved first so that a refused write can be shown to
        // have changed nothing.
        const std::vector<uint8_t> before = h.tree.bytes("sdb", c.diskAt, c.length);
        // One byte past an aligned start: the buffer itself is not aligned.
        std::vector<uint8_t> storage(c.length + 1);
        const std::vector<uint8_t> data = pattern(c.length, static_cast<uint8_t>(c.offset));
        std::memcpy(storage.data() + 1, data.data(), c.length);
        // done starts at 99 so that a failing write which never sets it is caught by the check for
        // 0 below.
        size_t done = 99;
        const bool ok = handle->write(c.offset, storage.data() + 1, c.length, done);
        if (c.error == 0) {
            ASSERT_TRUE(ok) << lastError();
            EXPECT_EQ(done, c.length);
            EXPECT_EQ(h.tree.bytes("sdb", c.diskAt, c.length), data);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(lastError(), c.error);
            EXPECT_EQ(done, 0u);
            EXPECT_EQ(h.tree.bytes("sdb", c.diskAt, c.length), before);
        }
    }
    // A dismounted volume takes writes too; a read handle never does.
    auto volume = h.devices.openVolume('D', BlockAccess::ReadWrite, BlockShare::ReadWrite);
    // After dismount, the write below succeeds without a lock.
    ASSERT_TRUE(volume->dismount());
    size_t done = 0;
    EXPECT_TRUE(volume->write(0, pattern(512, 3).data(), 512, done)) << lastError();
    // This handle is opened for reading only; its write is refused with access denied.
    auto reader = h.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    EXPECT_FALSE(reader->write(0, pattern(512, 3).data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
}

// The before hooks run before the open and the between hooks after it. The cases that change the
// disk after the open show that the guard's rule is checked again at write time, not only when the
// handle opens.
TEST(HostWritesTest, TheGuardRefusesAndNothingIsWritten)
{
    struct Case {
        const char* what;
        std::function<void(HostDiskTree&)> before;   // before the handle opens
        std::function<void(HostDiskTree&)> between;  // between open and write
        uint32_t error;
    };
    // The first case changes nothing and must succeed, which shows the setup alone is writable.
    const std::vector<Case> cases = {
        {"bridge drive", nullptr, nullptr, 0},
        {"system disk", [](HostDiskTree& t) { t.diskOf("sdb").system = true; }, nullptr, winerr::kAccessDenied},
        {"drive 0", [](HostDiskTree& t) { t.diskOf("sdb").number = 0; }, nullptr, winerr::kAccessDenied},
        {"not on USB", [](HostDiskTree& t) { t.diskOf("sdb").usbSysPath.clear(); }, nullptr, winerr::kAccessDenied},
        {"USB disk of another chip", [](HostDiskTree& t) { t.diskOf("sdb").chip = "2109"; }, nullptr,
         winerr::kAccessDenied},
        {"partition mounted elsewhere", [](HostDiskTree& t) { t.mount("8:17", "/media/x"); }, nullptr,
         winerr::kAccessDenied},
        {"disk mounted elsewhere after open", nullptr, [](HostDiskTree& t) { t.mount("8:16", "/mnt"); },
         winerr::kAccessDenied},
        // Not made by this process: anyone may mount under that folder.
        {"partition mounted under the backend's root by another program",
         [](HostDiskTree& t) { t.mount("8:17", t.mountRoot() + "/D-1"); }, nullptr, winerr::kAccessDenied},
        {"new USB address", nullptr, [](HostDiskTree& t) { t.setUsb("sdb", "devnum", "42"); },
         winerr::kDeviceNotConnected},
        {"other USB serial", nullptr, [](HostDiskTree& t) { t.setUsb("sdb", "serial", "OTHER"); },
         winerr::kDeviceNotConnected},
        {"USB device gone", nullptr,
         [](HostDiskTree& t) { std::filesystem::remove_all(t.usbDevice("sdb")); }, winerr::kDeviceNotConnected},
    };
    // Every case builds its own tree, so a mount or a changed USB field never carries over to the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostDisks h;
        h.tree.addDisk("sdb", 1, 4);
        h.tree.partition("sdb", "label: dos\nstart=2048, size=4096, type=7\n");
        // The partition node is sdb1, so its mounts are named 8:17 while the whole disk is 8:16.
        h.tree.addPartitionNode("sdb", 1, 2048, 4096);
        if (c.before)
            c.before(h.tree);
        auto disk = h.devices.openDisk(h.tree.diskOf("sdb").number, BlockAccess::ReadWrite, BlockShare::ReadWrite);
        ASSERT_TRUE(disk) << lastError();
        if (c.between)
            c.between(h.tree);
        // All 4 MiB of the disk are saved so that a refused write can be shown to leave every byte
        // as it was.
        const std::vector<uint8_t> before = h.tree.bytes("sdb", 0, 4 << 20);
        size_t done = 0;
        // 1 MiB is sector 2048, the start of the partition.
        const bool ok = disk->write(1 << 20, pattern(4096, 9).data(), 4096, done);
        EXPECT_EQ(ok, c.error == 0) << lastError();
        // Successful cases have nothing more to check.
        if (c.error == 0)
            continue;
        EXPECT_EQ(lastError(), c.error);
        EXPECT_EQ(h.tree.bytes("sdb", 0, 4 << 20), before);
    }
    // A disk that took the node's name (a new diskseq) is refused by the
    // node check before the guard is asked.
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    auto disk = h.devices.openDisk(1, BlockAccess::ReadWrite, BlockShare::ReadWrite);
    // The diskseq changes after the open, so the identity the handle recorded no longer matches
    // the node.
    h.tree.bumpDiskseq("sdb");
    size_t done = 0;
    EXPECT_FALSE(disk->write(0, pattern(512, 1).data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
}

// Volumes D and E lie on sdb (its primary FAT partition and the logical inside the extended one),
// F on the GPT disk sdc, and G on sdd.
TEST(HostWritesTest, PartitionTypeByteOfPrimaryAndLogicalEntries)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 16);
    h.tree.partition("sdb", "label: dos\nstart=2048, size=4096, type=c\nstart=8192, size=16384, type=5\n"
                            "start=10240, size=2048, type=83\n");
    h.tree.addDisk("sdc", 2, 8);
    h.tree.partition("sdc", "label: gpt\nstart=2048, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
    h.tree.addDisk("sdd", 3, 4);
    h.tree.partition("sdd", "label: dos\nstart=2048, size=4096, type=7\n");
    // With no chip, sdd no longer counts as a bridge disk, so the guard refuses G's write further
    // down.
    h.tree.diskOf("sdd").chip.clear();
    for (char letter : {'D', 'E'}) {
        auto volume = h.devices.openVolume(letter, BlockAccess::ReadWrite, BlockShare::ReadWrite);
        ASSERT_TRUE(volume);
        ASSERT_TRUE(volume->setPartitionType(0x07)) << lastError();
        PartitionInfo info;
        ASSERT_TRUE(volume->partitionInfo(info));
    }
    DriveLayout layout;
    ASSERT_TRUE(h.devices.openDisk(1, BlockAccess::Query, BlockShare::ReadWrite)->driveLayout(layout));
    // Entries 0–3 are the four primary slots, so the logical partition appears at index 4, after
    // them.
    EXPECT_EQ(layout.partitions[0].mbrType, 0x07);
    EXPECT_EQ(layout.partitions[1].mbrType, 0x05);  // the container is left alone
    EXPECT_EQ(layout.partitions[4].mbrType, 0x07);
    // The MBR table begins at byte 446 and each 16-byte entry keeps its type at offset 4, so this
    // is the first entry's type.
    EXPECT_EQ(h.tree.bytes("sdb", 446 + 4, 1)[0], 0x07);

    auto gpt = h.devices.openVolume('F', BlockAccess::ReadWrite, BlockShare::ReadWrite);
    ASSERT_TRUE(gpt);
    // A GPT partition has no MBR type byte, so the request is refused as an invalid function.
    EXPECT_FALSE(gpt->setPartitionType(0x07));
    EXPECT_EQ(lastError(), winerr::kInvalidFunction);
    auto reader = h.devices.openVolume('D', BlockAccess::Read, BlockShare::ReadWrite);
    EXPECT_FALSE(reader->setPartitionType(0x0C));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(h.tree.bytes("sdb", 446 + 4, 1)[0], 0x07);
    auto refused = h.devices.openVolume('G', BlockAccess::ReadWrite, BlockShare::ReadWrite);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->setPartitionType(0x0C));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_EQ(h.tree.bytes("sdd", 446 + 4, 1)[0], 0x07);
}

// Gives nullopt when the kernel lists no partition with this number.
std::optional<HostKernelPartition> kernelPartition(const HostDisk& disk, int number)
{
    for (const HostKernelPartition& p : hostKernelPartitions(disk))
        if (p.number == number)
            return p;
    return std::nullopt;
}

TEST(HostWritesTest, LoopDeviceDirectWritesPartitionDevicesAndLocks)
{
    HostLoopDisk loop(32);
    KRV_NEED_LOOP(loop);
    // sfdisk writes the table without telling the kernel. The partition device therefore appears
    // only after updateProperties below.
    runTool("echo 'label: dos\nstart=2048, size=8192, type=7' | sfdisk --no-reread --no-tell-kernel " + loop.device());
    auto catalog = std::make_shared<FixtureCatalog>();
    catalog->present.push_back(loop.disk(1));
    const HostDisk& disk = catalog->present.back();
    auto table = std::make_shared<HostVolumeTable>(catalog);
    auto guard = std::make_shared<HostWriteGuard>(host::HostRoots{}, hostBridgeChips());
    // The mount root is a folder under the loop fixture, and mounts are read from the real /proc.
    HostBlockDevices devices(table, guard, std::make_shared<HostVolumeMounts>(guard, "/proc", loop.file("mounts")));

    auto whole = devices.openDisk(1, BlockAccess::ReadWrite, BlockShare::ReadWrite);
    ASSERT_TRUE(whole) << lastError();
    ASSERT_TRUE(whole->updateProperties()) << lastError();
    auto p1 = kernelPartition(disk, 1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->start, 2048u);
    EXPECT_EQ(p1->sectors, 8192u);
    const std::string node = "/dev/" + p1->name;

    auto volume = devices.openVolume('D', BlockAccess::ReadWrite, BlockShare::ReadWrite);
    ASSERT_TRUE(volume) << lastError();
    {
        // Someone else holds the partition device exclusively: no lock.
        int other = ::open(node.c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(other, 0);
        EXPECT_FALSE(volume->lock());
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
        ::close(other);
    }
    ASSERT_TRUE(volume->lock()) << lastError();
    // The lock itself holds the partition device exclusively, so a second exclusive open fails
    // with EBUSY.
    EXPECT_LT(::open(node.c_str(), O_RDONLY | O_EXCL), 0);
    EXPECT_EQ(errno, EBUSY);

    // Direct I/O from a buffer that is not sector-aligned.
    std::vector<uint8_t> storage(8192 + 1);
    const std::vector<uint8_t> data = pattern(8192, 5);
    std::memcpy(storage.data() + 1, data.data(), data.size());
    size_t done = 0;
    ASSERT_TRUE(volume->write(4096, storage.data() + 1, data.size(), done)) << lastError();
    std::vector<uint8_t> back(data.size());
    // The image is read at 2048·512 + 4096 = 1,052,672 bytes, the volume offset moved by the
    // partition start.
    std::ifstream(loop.image(), std::ios::binary).seekg(2048 * 512 + 4096).read(reinterpret_cast<char*>(back.data()), 8192);
    EXPECT_EQ(back, data);
    ASSERT_TRUE(volume->unlock());
    int again = ::open(node.c_str(), O_RDONLY | O_EXCL);
    EXPECT_GE(again, 0);
    ::close(again);
    // The volume handle is released before the table under it is rewritten.
    volume.reset();

    // A new table written through the disk handle: the partition device follows it.
    std::vector<uint8_t> mbr(512);
    ASSERT_TRUE(whole->read(0, mbr.data(), 512, done));
    // MBR fields are little-endian. Bytes 0x00, 0x10 at entry offset 8 make 0x1000 = 4096. Bytes
    // 0x00, 0x30 at offset 12 make 0x3000 = 12288.
    mbr[446 + 8] = 0x00, mbr[446 + 9] = 0x10;   // start 4096
    mbr[446 + 12] = 0x00, mbr[446 + 13] = 0x30; // 12288 sectors
    ASSERT_TRUE(whole->write(0, mbr.data(), 512, done)) << lastError();
    // This makes the kernel read the new table. Without it the partition would keep its old start
    // and size.
    ASSERT_TRUE(whole->updateProperties()) << lastError();
    p1 = kernelPartition(disk, 1);
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->start, 4096u);
    EXPECT_EQ(p1->sectors, 12288u);
    // The partition was moved, not added, so the kernel still lists exactly one.
    EXPECT_EQ(hostKernelPartitions(disk).size(), 1u);
}

}  // namespace
}  // namespace krv::test
