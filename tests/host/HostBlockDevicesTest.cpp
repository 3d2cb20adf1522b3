// The host backend's disks and volumes over a fake machine: image files
// standing in for the nodes, written by the real partitioning tools.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/DeviceClasses.h"
#include "platform/host/HostBlockDevices.h"
#include "platform/host/HostVolumes.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// Wires one fake machine into the host backend. Members are built in declaration order, so the
// tree exists before the table, guard and mounts read its catalog, roots and paths. The block
// devices and the volumes share one table, guard and mounts, so a table refresh made through a
// disk handle is seen by the volumes service too.
struct HostDisks {
    HostDiskTree tree;
    std::shared_ptr<HostVolumeTable> table = std::make_shared<HostVolumeTable>(tree.catalog);
    std::shared_ptr<HostWriteGuard> guard = std::make_shared<HostWriteGuard>(tree.roots(), hostBridgeChips());
    std::shared_ptr<HostVolumeMounts> mounts = std::make_shared<HostVolumeMounts>(guard, tree.proc(), tree.mountRoot());
    HostBlockDevices devices{table, guard, mounts};
    HostVolumes volumes{table, guard, mounts};
};

// Opens with Query access, which answers layout questions but cannot read data, as the refusal
// test shows. Failures go through EXPECT rather than ASSERT, since ASSERT cannot return a value.
// On failure an empty DriveLayout comes back, so the caller's own size and style checks report the
// problem.
DriveLayout layoutOf(HostBlockDevices& devices, int number)
{
    auto disk = devices.openDisk(number, BlockAccess::Query, BlockShare::ReadWrite);
    EXPECT_TRUE(disk) << lastError();
    DriveLayout layout;
    if (disk) {
        EXPECT_TRUE(disk->driveLayout(layout)) << lastError();
    }
    return layout;
}

TEST(HostBlockDevicesTest, LayoutsAsTheWindowSystemListsThem)
{
    HostDisks h;
    // The third argument is the size in MiB, so this disk is 16 MiB; the geometry test's 8u << 20
    // for an 8 MiB disk bears this out.
    h.tree.addDisk("sdb", 1, 16);
    // One FAT32 (type c) bootable primary, an extended container (type 5) from sector 8192, and
    // inside it two logicals: type 7 at 10240 and type 83 at 14336.
    h.tree.partition("sdb", "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=4096, type=c, bootable\n"
                            "start=8192, size=16384, type=5\nstart=10240, size=2048, type=7\n"
                            "start=14336, size=2048, type=83\n");
    h.tree.addDisk("sdc", 2, 16);
    h.tree.partition("sdc", std::string("label: gpt\nstart=2048, size=2048, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\n"
                                        "start=4096, size=8192, type=") + kBasicData +
                                ", uuid=11111111-2222-3333-4444-555555555555, name=data\n");
    // A file system over the whole disk carries 55 AA at the end of sector 0: no table.
    h.tree.addDisk("sdd", 3, 16);
    // 32768 sectors of 512 bytes cover the whole 16 MiB disk from sector 0, so the file system's
    // boot sector sits where a partition table would be.
    h.tree.format("sdd", 0, 32768, "mkfs.exfat %s");
    h.tree.addDisk("sde", 4, 1);

    DriveLayout mbr = layoutOf(h.devices, 1);
    EXPECT_EQ(mbr.style, PartitionStyle::Mbr);
    EXPECT_EQ(mbr.mbrSignature, 0x1234abcdu);
    ASSERT_EQ(mbr.partitions.size(), 12u);  // four primaries, then four per logical partition
    struct Entry { size_t index; uint8_t type; uint64_t start; uint32_t number; };
    // Each logical's block of four holds the logical first, then the link to the next (type 05,
    // start 0 here). So the first logical is at 4 with its link at 5, and the second is at 8 with
    // an empty link at 9 because it is the last. The container and the links get number 0, and the
    // real partitions are numbered 1, 2, 3 in disk order.
    for (Entry e : {Entry{0, 0x0C, 2048, 1}, Entry{1, 0x05, 8192, 0}, Entry{2, 0, 0, 0}, Entry{4, 0x07, 10240, 2},
                    Entry{5, 0x05, 0, 0}, Entry{8, 0x83, 14336, 3}, Entry{9, 0, 0, 0}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(mbr.partitions[e.index].mbrType, e.type);
        EXPECT_EQ(mbr.partitions[e.index].startingOffset, e.start * 512);
        EXPECT_EQ(mbr.partitions[e.index].partitionNumber, e.number);
    }
    EXPECT_TRUE(mbr.partitions[0].bootIndicator);
    // Hidden sectors count the sectors before the partition, which is its start sector, 2048.
    EXPECT_EQ(mbr.partitions[0].hiddenSectors, 2048u);

    DriveLayout gpt = layoutOf(h.devices, 2);
    EXPECT_EQ(gpt.style, PartitionStyle::Gpt);
    ASSERT_EQ(gpt.partitions.size(), 2u);
    EXPECT_EQ(gpt.partitions[1].partitionNumber, 2u);
    EXPECT_EQ(gpt.partitions[1].startingOffset, 4096u * 512);
    EXPECT_EQ(gpt.partitions[1].length, 8192u * 512);
    EXPECT_EQ(gpt.partitions[1].gptName, "data");
    EXPECT_EQ(guidText(gpt.partitions[1].gptType), std::string("{") + kBasicData + "}");

    // Disk 3 carries the 55 AA signature but no table, and disk 4 is blank; both report Raw.
    EXPECT_EQ(layoutOf(h.devices, 3).style, PartitionStyle::Raw);
    EXPECT_EQ(layoutOf(h.devices, 4).style, PartitionStyle::Raw);

    // Volumes: the recognised MBR entries and the GPT basic-data partition.
    EXPECT_EQ(h.volumes.letters(), (std::vector<char>{'D', 'E', 'F', 'G'}));
    // Disk 1 takes three letters, so only one is left. The name looked up under G below carries
    // the GPT partition's uuid, which places G on disk 2's basic-data partition.
    EXPECT_EQ(h.volumes.lettersOfDisk(1), (std::vector<char>{'D', 'E', 'F'}));
    std::string name;
    ASSERT_TRUE(h.volumes.volumeName('g', name));
    // The volume name is built from the GPT partition's uuid. The letter is matched without regard
    // to case.
    EXPECT_EQ(name, "\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\");
}

TEST(HostBlockDevicesTest, ReadsWholeSectorsOfTheDiskOrTheVolume)
{
    // Run once for each sector size. For 4096 the partition starts at 1 MiB and is 4 MiB long,
    // inside the 8 MiB disk.
    for (uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        HostDisks h;
        h.tree.addDisk("sdb", 1, 8, true, false, sector);
        h.tree.partition("sdb", "label: dos\nstart=256, size=1024, type=7\n");
        const uint64_t start = 256ull * sector, length = 1024ull * sector;
        // Markers at the volume's first byte and its last four bytes. Offsets given to the volume
        // handle are counted from the partition's start, not the disk's.
        h.tree.poke("sdb", start, "VOLUME-FIRST");
        h.tree.poke("sdb", start + length - 4, "LAST");

        auto volume = h.devices.open("\\\\.\\d:", BlockAccess::Read, BlockShare::ReadWrite);
        ASSERT_TRUE(volume) << lastError();
        // One buffer aligned, one not: both give the same bytes.
        std::vector<uint8_t> raw(3 * sector + 1);
        // Offsetting by one byte gives a buffer that is not aligned. Reads must still land whole
        // sectors in it.
        for (uint8_t* buffer : {raw.data(), raw.data() + 1}) {
            // Seeded with 99, so a call that leaves the count untouched is caught.
            size_t done = 99;
            ASSERT_TRUE(volume->read(0, buffer, sector, done)) << lastError();
            EXPECT_EQ(done, sector);
            EXPECT_EQ(std::memcmp(buffer, "VOLUME-FIRST", 12), 0);
            ASSERT_TRUE(volume->read(length - sector, buffer, sector, done));
            EXPECT_EQ(std::memcmp(buffer + sector - 4, "LAST", 4), 0);
        }
        struct Case { uint64_t offset; size_t length; uint32_t error; };
        // Cases: reading at the end, or across the end, fails with 27. An offset of one byte, or
        // half a sector, fails with 87. Each failure leaves the count at 0.
        for (Case c : {Case{length, sector, 27}, Case{length - sector, 2 * sector, 27}, Case{1, sector, 87},
                       Case{0, sector / 2, 87}}) {
            size_t done = 99;
            EXPECT_FALSE(volume->read(c.offset, raw.data(), c.length, done));
            EXPECT_EQ(lastError(), c.error) << c.offset << "+" << c.length;
            EXPECT_EQ(done, 0u);
        }
        DiskGeometry g;
        ASSERT_TRUE(volume->geometry(g));
        EXPECT_EQ(g.bytesPerSector, sector);
        // The geometry of a volume handle reports the whole disk, 8 MiB, not the partition's 4
        // MiB.
        EXPECT_EQ(g.diskSize, 8u << 20);
        EXPECT_EQ(g.mediaType, mediatype::kFixed);
        PartitionInfo info;
        ASSERT_TRUE(volume->partitionInfo(info));
        EXPECT_EQ(info.startingOffset, start);
        // Hidden sectors stay 256 for both sector sizes, because they are counted in the disk's
        // own sectors.
        EXPECT_EQ(info.hiddenSectors, 256u);
    }
}

// Covers a system disk, a bridge disk whose chip is unnamed, and that disk's volume. Each opens
// for writing, and lock and dismount report success, but every write is refused with access denied
// and nothing is transferred.
TEST(HostBlockDevicesTest, NothingIsWrittenAndQueryHandlesDoNotRead)
{
    HostDisks h;
    h.tree.addDisk("sda", 0, 4, false, true);
    h.tree.addDisk("sdb", 1, 4);
    h.tree.diskOf("sdb").chip.clear();  // a USB disk that names no bridge chip
    h.tree.partition("sdb", "label: dos\nstart=2048, size=2048, type=c\n");
    std::vector<uint8_t> buffer(512, 0xAB);
    size_t done = 7;
    // Lower-case d on the volume elsewhere in these tests shows that drive letters are matched
    // without regard to case.
    for (const char* path : {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1", "\\\\.\\D:"}) {
        SCOPED_TRACE(path);
        auto handle = h.devices.open(path, BlockAccess::ReadWrite, BlockShare::ReadWrite);
        ASSERT_TRUE(handle) << lastError();
        EXPECT_TRUE(handle->lock());
        EXPECT_TRUE(handle->dismount());
        EXPECT_FALSE(handle->write(0, buffer.data(), buffer.size(), done));
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
        EXPECT_EQ(done, 0u);
    }
    auto volume = h.devices.openVolume('D', BlockAccess::ReadWrite, BlockShare::ReadWrite);
    EXPECT_FALSE(volume->setPartitionType(0x07));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    auto query = h.devices.openDisk(1, BlockAccess::Query, BlockShare::ReadWrite);
    EXPECT_FALSE(query->read(0, buffer.data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    std::vector<uint8_t> sector0(512);
    ASSERT_TRUE(h.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite)->read(0, sector0.data(), 512, done));
    // Sector 0 still ends in 55 AA: the partition table survived, and a Read handle reads what a
    // Query handle may not.
    EXPECT_EQ(sector0[510], 0x55);
    EXPECT_EQ(sector0[511], 0xAA);
}

TEST(HostBlockDevicesTest, NamesAndWhatTheyOpen)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    h.tree.partition("sdb", std::string("label: gpt\nstart=2048, size=2048, type=") + kBasicData +
                                ", uuid=0A0B0C0D-0E0F-4011-8213-141516171819\n");
    struct Case { const char* path; uint32_t error; uint32_t partition; };
    // Names ignore case and accept forward slashes. Volume GUIDs match the partition's upper-case
    // uuid. Names that are well formed but unknown give 2. Malformed names, including plain Linux
    // paths, give 123.
    for (Case c : {Case{"\\\\.\\PhysicalDrive1", 0, 0}, Case{"//./PHYSICALDRIVE1", 0, 0}, Case{"\\\\.\\d:", 0, 1},
                   Case{"\\\\?\\Volume{0a0b0c0d-0e0f-4011-8213-141516171819}", 0, 1},
                   Case{"\\\\.\\PhysicalDrive2", 2, 0}, Case{"\\\\.\\E:", 2, 0},
                   Case{"\\\\?\\Volume{0a0b0c0d-0e0f-4011-8213-000000000000}", 2, 0},
                   Case{"\\\\.\\PhysicalDrive", 123, 0}, Case{"\\\\.\\PhysicalDrive1x", 123, 0},
                   Case{"\\\\?\\Volume{nonsense}", 123, 0}, Case{"/dev/sdb", 123, 0}}) {
        SCOPED_TRACE(c.path);
        auto handle = h.devices.open(c.path, BlockAccess::Query, BlockShare::ReadWrite);
        if (c.error) {
            EXPECT_FALSE(handle);
            EXPECT_EQ(lastError(), c.error);
            continue;
        }
        ASSERT_TRUE(handle) << lastError();
        StorageDeviceNumber n;
        ASSERT_TRUE(handle->deviceNumber(n));
        EXPECT_EQ(n.deviceType, devicetype::kDisk);
        EXPECT_EQ(n.deviceNumber, 1u);
        // Disk names give partition 0 and volume names partition 1, yet every name resolves to
        // disk 1.
        EXPECT_EQ(n.partitionNumber, c.partition);
        StorageDeviceDescriptor d;
        ASSERT_TRUE(handle->deviceDescriptor(d));
        EXPECT_EQ(d.serialNumber, "SER1");
    }
}

// What the backend answers for disk 1 when its node may not be opened: a
// list of what is wrong (empty when all is as it should be).
std::string accessRefusalFaults(HostDisks& h)
{
    // A check fails if the call succeeds or if it fails with an error other than access denied.
    // The error number goes into the text, so the child's stderr line shows what came back.
    std::string faults;
    if (h.devices.open("\\\\.\\PhysicalDrive1", BlockAccess::ReadWrite, BlockShare::ReadWrite) ||
        lastError() != winerr::kAccessDenied)
        faults += "open by name: error " + std::to_string(lastError()) + "; ";
    if (h.devices.openDisk(1, BlockAccess::Query, BlockShare::ReadWrite) || lastError() != winerr::kAccessDenied)
        faults += "open: error " + std::to_string(lastError()) + "; ";
    if (h.devices.claimDisk(1) || lastError() != winerr::kAccessDenied)
        faults += "claim: error " + std::to_string(lastError()) + "; ";
    const std::string use = h.devices.diskInUse(1);
    // The whole sentence is compared, so the operator's wording is held as well as the error
    // number.
    if (use != "PhysicalDrive1 cannot be read, error 5 (access refused)")
        faults += "in use: [" + use + "]; ";
    // A disk the system does not list at all is still not found.
    if (h.devices.openDisk(2, BlockAccess::Query, BlockShare::ReadWrite) || lastError() != winerr::kFileNotFound)
        faults += "missing disk: error " + std::to_string(lastError()) + "; ";
    return faults;
}

// A disk node this user may not open is refused access (5), never "not
// found" (2): the operator's fix is a group's rights, not a cable. Root opens
// any node, so as root the questions are asked by a child that has left root.
TEST(HostBlockDevicesTest, ANodeTheUserMayNotOpenIsAnAccessRefusal)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    // With no permission bits at all, only a process with root's rights can open the node.
    std::filesystem::permissions(h.tree.node("sdb"), std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(accessRefusalFaults(h), "");
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, because once the user id leaves root the process
        // may no longer change its group ids.
        const bool left = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
        const std::string faults = left ? accessRefusalFaults(h) : "root could not be left";
        if (!faults.empty())
            std::fprintf(stderr, "%s\n", faults.c_str());
        ::_exit(faults.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's line on stderr";
}

TEST(HostBlockDevicesTest, AHandleRefusesADeviceThatTookItsPlace)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    h.tree.partition("sdb", "label: dos\nstart=2048, size=2048, type=7\n");
    auto disk = h.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    auto volume = h.devices.openVolume('D', BlockAccess::Read, BlockShare::ReadWrite);
    // Both handles are taken before the swap, so every later call is made on a handle that is
    // already open.
    ASSERT_TRUE(disk && volume);
    // The drive was unplugged and another took its name: a new diskseq.
    h.tree.bumpDiskseq("sdb");
    std::vector<uint8_t> buffer(512);
    size_t done = 0;
    DiskGeometry g;
    DriveLayout layout;
    StorageDeviceNumber n;
    // Each query on either handle fails with device not connected. The layout call's error code is
    // not checked here.
    for (BlockDevice* handle : {disk.get(), volume.get()}) {
        EXPECT_FALSE(handle->read(0, buffer.data(), 512, done));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        EXPECT_FALSE(handle->geometry(g));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        EXPECT_FALSE(handle->driveLayout(layout));
        EXPECT_FALSE(handle->deviceNumber(n));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    }
    // A node removed from under its name is gone too.
    auto fresh = h.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    ASSERT_TRUE(fresh) << lastError();
    // Removing the node has the same effect as a new diskseq on a handle opened after the bump.
    std::filesystem::remove(h.tree.node("sdb"));
    EXPECT_FALSE(fresh->read(0, buffer.data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
}

TEST(HostBlockDevicesTest, LettersGoToBridgeVolumesAndStayWhilePresent)
{
    HostDisks h;
    // The system disk, not behind a bridge, holds a type 83 partition and a type 82 partition.
    h.tree.addDisk("vda", 0, 4, false, true);
    h.tree.partition("vda", "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=2048, type=82\n");
    // The root volume's numbers match vda's first partition. That partition takes C, and the type
    // 82 partition takes nothing.
    h.tree.catalog->root = HostRootVolume{0, 2048 * 512, 2048 * 512};
    h.tree.addDisk("sdb", 1, 4);
    h.tree.partition("sdb", "label: dos\nstart=2048, size=2048, type=7\n");
    h.tree.addDisk("sdc", 2, 4);
    h.tree.partition("sdc", "label: dos\nstart=2048, size=2048, type=7\n");
    // Not behind a bridge, so its partition gets no letter even though it has the same layout as
    // sdb and sdc.
    h.tree.addDisk("sdd", 3, 4, /*bridge=*/false);
    h.tree.partition("sdd", "label: dos\nstart=2048, size=2048, type=7\n");

    EXPECT_EQ(h.volumes.letters(), (std::vector<char>{'C', 'D', 'E'}));
    EXPECT_EQ(h.volumes.lettersOfDisk(0), std::vector<char>{'C'});
    EXPECT_TRUE(h.volumes.lettersOfDisk(3).empty());
    std::vector<DiskExtent> extents;
    // The lower-case e is matched. The extent reports the partition's byte offset on disk 2: 2048
    // × 512 = 1 MiB.
    ASSERT_TRUE(h.volumes.diskExtents('e', extents));
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_EQ(extents[0].diskNumber, 2u);
    EXPECT_EQ(extents[0].startingOffset, 2048u * 512);

    // D leaves; E stays E; the next bridge gets the lowest free letter.
    h.tree.removeDisk(1);
    EXPECT_EQ(h.volumes.letters(), (std::vector<char>{'C', 'E'}));
    EXPECT_FALSE(h.volumes.driveLetterInUse('D'));
    EXPECT_TRUE(h.volumes.driveLetterInUse('c'));
    h.tree.addDisk("sdf", 4, 4);
    h.tree.partition("sdf", "label: dos\nstart=2048, size=2048, type=7\n");
    // D, freed when disk 1 left, is the lowest free letter, so the new bridge disk takes it while
    // disk 2 keeps E.
    EXPECT_EQ(h.volumes.lettersOfDisk(4), std::vector<char>{'D'});
    EXPECT_EQ(h.volumes.lettersOfDisk(2), std::vector<char>{'E'});
}

TEST(HostBlockDevicesTest, TheTableIsReadAgainOnlyWhenAsked)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 8);
    h.tree.partition("sdb", "label: dos\nlabel-id: 0x0badf00d\nstart=2048, size=2048, type=7\n");
    std::string before;
    ASSERT_TRUE(h.volumes.volumeName('D', before));
    auto disk = h.devices.openDisk(1, BlockAccess::Read, BlockShare::ReadWrite);
    ASSERT_TRUE(disk);
    // The table is rewritten under the open handle, adding a type c partition at 8192 and keeping
    // the label-id and the first partition as they were.
    h.tree.partition("sdb", "label: dos\nlabel-id: 0x0badf00d\nstart=2048, size=2048, type=7\n"
                            "start=8192, size=2048, type=c\n");
    DriveLayout layout;
    ASSERT_TRUE(disk->driveLayout(layout));
    // Until asked, the handle keeps serving the layout it read before, and the volumes service
    // still shows only D.
    EXPECT_EQ(layout.partitions[1].mbrType, 0);
    EXPECT_EQ(h.volumes.letters(), std::vector<char>{'D'});

    // Refreshing through the disk handle also updates the table the volumes service reads, so E
    // appears there as well.
    ASSERT_TRUE(disk->updateProperties()) << lastError();
    ASSERT_TRUE(disk->driveLayout(layout));
    EXPECT_EQ(layout.partitions[1].mbrType, 0x0C);
    EXPECT_EQ(h.volumes.letters(), (std::vector<char>{'D', 'E'}));
    std::string after;
    ASSERT_TRUE(h.volumes.volumeName('D', after));
    EXPECT_EQ(after, before);  // the unchanged partition keeps its name and letter
}

TEST(HostBlockDevicesTest, ClonedDrivesGetVolumeNamesOfTheirOwn)
{
    HostDisks h;
    // Both disks get the same label-id and the same partition, so nothing in the table tells them
    // apart.
    for (auto [name, number] : {std::pair{"sdb", 1}, std::pair{"sdc", 2}}) {
        h.tree.addDisk(name, number, 4);
        h.tree.partition(name, "label: dos\nlabel-id: 0x5eed5eed\nstart=2048, size=2048, type=7\n");
    }
    std::string d, e;
    ASSERT_TRUE(h.volumes.volumeName('D', d));
    ASSERT_TRUE(h.volumes.volumeName('E', e));
    // Even so, the two volumes are named apart.
    EXPECT_NE(d, e);
    // The name is the partition's, not the process's: a new table gives the same.
    HostDisks again;
    again.tree.addDisk("sdb", 1, 4);
    // A separate HostDisks with its own table gives disk 1 the same name again, so the name does
    // not depend on anything kept in the process.
    again.tree.partition("sdb", "label: dos\nlabel-id: 0x5eed5eed\nstart=2048, size=2048, type=7\n");
    std::string d2;
    ASSERT_TRUE(again.volumes.volumeName('D', d2));
    EXPECT_EQ(d2, d);
    // Volume names end in a backslash; open takes the name without it, and that name resolves to
    // disk 2.
    auto byName = h.devices.open(e.substr(0, e.size() - 1), BlockAccess::Query, BlockShare::ReadWrite);
    ASSERT_TRUE(byName);
    StorageDeviceNumber n;
    ASSERT_TRUE(byName->deviceNumber(n));
    EXPECT_EQ(n.deviceNumber, 2u);
}

TEST(HostBlockDevicesTest, ExclusiveHandlesAndVolumeLocks)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 4);
    h.tree.partition("sdb", "label: dos\nstart=2048, size=2048, type=7\n");
    {
        auto exclusive = h.devices.openVolume('D', BlockAccess::Read, BlockShare::None);
        ASSERT_TRUE(exclusive);
        EXPECT_FALSE(h.devices.openVolume('D', BlockAccess::Read, BlockShare::ReadWrite));
        EXPECT_EQ(lastError(), winerr::kSharingViolation);
    }
    auto first = h.devices.openVolume('D', BlockAccess::Read, BlockShare::ReadWrite);
    // Unlocking a volume that holds no lock fails with error 158.
    EXPECT_FALSE(first->unlock());
    EXPECT_EQ(lastError(), 158u);
    {
        auto second = h.devices.openVolume('D', BlockAccess::Read, BlockShare::ReadWrite);
        EXPECT_FALSE(h.devices.openVolume('D', BlockAccess::Read, BlockShare::None));
        EXPECT_EQ(lastError(), winerr::kSharingViolation);
        // While another handle is open on the volume, a lock is refused with access denied. Once
        // that handle is gone, the same lock succeeds.
        EXPECT_FALSE(first->lock());
        EXPECT_EQ(lastError(), winerr::kAccessDenied);
    }
    EXPECT_TRUE(first->lock());
    EXPECT_TRUE(first->unlock());
}

TEST(HostBlockDevicesTest, FileSystemsAreReadFromTheVolumesBytes)
{
    HostDisks h;
    h.tree.addDisk("sdb", 1, 64);
    // Four partitions; the first three are formatted below, and the fourth, G, is left without a
    // file system.
    h.tree.partition("sdb", "label: dos\nstart=2048, size=40960, type=c\nstart=43008, size=20480, type=7\n"
                            "start=65536, size=20480, type=7\nstart=88064, size=20480, type=7\n");
    // The serial is given with -i, so the FAT volume's serial can be checked exactly below.
    h.tree.format("sdb", 2048, 40960, "mkfs.fat -F 32 -n FATLBL -i 1234ABCD %s");
    h.tree.format("sdb", 43008, 20480, "mkfs.exfat -L EXLBL %s");
    h.tree.format("sdb", 65536, 20480, "mkntfs -F -Q -L NTLBL %s");
    struct Case { char letter; const char* fs; const char* label; };
    // File system name, label and a serial that is not zero are all read from the volume's own
    // bytes.
    for (Case c : {Case{'D', "FAT32", "FATLBL"}, Case{'E', "exFAT", "EXLBL"}, Case{'F', "NTFS", "NTLBL"}}) {
        SCOPED_TRACE(c.letter);
        VolumeInformation info;
        ASSERT_TRUE(h.volumes.volumeInformation(c.letter, info)) << lastError();
        EXPECT_EQ(info.fileSystem, c.fs);
        EXPECT_EQ(info.label, c.label);
        EXPECT_NE(info.serialNumber, 0u);
        // No partition device of the kernel's to mount it from.
        EXPECT_TRUE(h.volumes.mountPath(c.letter).empty());
        // These partitions have no kernel partition node of their own, so there is nothing to
        // mount. The error is not ready.
        EXPECT_EQ(lastError(), winerr::kNotReady);
    }
    VolumeInformation fat;
    ASSERT_TRUE(h.volumes.volumeInformation('d', fat));
    EXPECT_EQ(fat.serialNumber, 0x1234ABCDu);
    VolumeInformation none;
    // G exists but carries no file system, so it is unrecognised, not missing.
    EXPECT_FALSE(h.volumes.volumeInformation('G', none));
    EXPECT_EQ(lastError(), winerr::kUnrecognizedVolume);
    VolumeFreeSpace space;
    EXPECT_FALSE(h.volumes.freeSpace('G', space));
    EXPECT_EQ(lastError(), winerr::kUnrecognizedVolume);
    EXPECT_FALSE(h.volumes.volumeInformation('I', none));
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
    // A file system the window system does not know reads as none, whole
    // and recognisable as it is to Linux.
    h.tree.addDisk("sdc", 2, 16);
    h.tree.partition("sdc", "label: dos\nstart=2048, size=20480, type=83\n");
    h.tree.format("sdc", 2048, 20480, "mkfs.ext4 -q -F -L EXTLBL %s");
    // An ext4 volume gets letter H but reads as unrecognised for both information and free space,
    // just like the empty G.
    EXPECT_FALSE(h.volumes.volumeInformation('H', none));
    EXPECT_EQ(lastError(), winerr::kUnrecognizedVolume);
    EXPECT_FALSE(h.volumes.freeSpace('H', space));
    EXPECT_EQ(lastError(), winerr::kUnrecognizedVolume);
}

}  // namespace
}  // namespace krv::test
