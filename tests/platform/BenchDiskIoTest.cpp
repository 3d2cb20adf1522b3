// Sector I/O on a bench drive's disk: whole sectors into and out of its
// sparse image, as the drive's own READ(16)/WRITE(16) commands in its log,
// refused outside the rules, failing where a fault says, and taking the
// time its port's line needs to carry the bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>

#include "platform/LastError.h"
#include "platform/bench/BenchLayout.h"
#include "tests/support/BenchFixture.h"

namespace krv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A whole-sector byte offset: LBA 0x41000 times 512. Its WRITE(16) below therefore carries 0x41000
// in its LBA bytes, and the fault, rate and no-line tests reuse the same spot.
constexpr uint64_t kSpeedArea = 0x41000ULL * 512;

// Bytes run seed, seed + 1, … and wrap at 256, so a shifted, dropped or repeated sector shows up
// as a mismatch.
Bytes pattern(size_t length, uint8_t seed)
{
    Bytes b(length);
    std::iota(b.begin(), b.end(), seed);
    return b;
}

// Opens by disk number through the current platform. A number with no disk gives null, as the
// refusal test checks for drive 7.
std::unique_ptr<BlockDevice> disk(int number, BlockAccess access = BlockAccess::ReadWrite)
{
    return Platform::current().blockDevices().openDisk(number, access);
}

TEST(BenchDiskIo, SectorsGoIntoTheSparseImageAndComeBack)
{
    BenchFixture bench(2);
    auto d = disk(bench.physicalDrive(2));
    ASSERT_TRUE(d);
    // 1 MiB is 2048 sectors, written and then read back at the same offset through one handle.
    Bytes out = pattern(1 << 20, 7), in(1 << 20, 0);
    size_t done = 0;
    ASSERT_TRUE(d->write(kSpeedArea, out.data(), out.size(), done));
    EXPECT_EQ(done, out.size());
    ASSERT_TRUE(d->read(kSpeedArea, in.data(), in.size(), done));
    EXPECT_EQ(in, out);

    // Another disk, or the other handle of the same one, sees the same bytes.
    Bytes other(512, 0xAA);
    ASSERT_TRUE(disk(bench.physicalDrive(1), BlockAccess::Read)->read(kSpeedArea, other.data(), 512, done));
    EXPECT_EQ(other, Bytes(512, 0)) << "port 1's disk is another image";
    // This second, read-only handle on port 2 adds a third command to that port's log, which is
    // counted below.
    ASSERT_TRUE(disk(bench.physicalDrive(2), BlockAccess::Read)->read(kSpeedArea, other.data(), 512, done));
    EXPECT_TRUE(std::equal(other.begin(), other.end(), out.begin()));

    struct stat st{};
    // The image's apparent size is the whole 256 GiB disk. st_blocks counts 512-byte units, so
    // staying under 8 MiB after a 1 MiB write means the file is sparse.
    ASSERT_EQ(::stat(bench::diskImagePath(bench.portFolder(2)).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 256ULL << 30);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 8ULL << 20) << "only what was written takes room";

    DiskGeometry g;
    ASSERT_TRUE(d->geometry(g));
    EXPECT_EQ(g.diskSize, 256ULL << 30);
    EXPECT_EQ(g.bytesPerSector, 512u);
    EXPECT_EQ(g.tracksPerCylinder, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    // Integer division: 256 GiB over 255 × 63 × 512 = 8225280 bytes per cylinder gives 33418, and
    // the remainder is dropped.
    EXPECT_EQ(g.cylinders, (256ULL << 30) / (255 * 63 * 512));
    EXPECT_EQ(g.mediaType, mediatype::kFixed);

    // The drive received them as commands: WRITE(16), then READ(16), each
    // with its LBA and block count.
    std::vector<std::vector<uint8_t>> cdbs;
    for (const auto& e : bench.devices().log(2))
        if (!e.cdb.empty())
            cdbs.push_back(e.cdb);
    // Three commands: the WRITE(16) and READ(16) on d, plus the READ(16) on the second port-2
    // handle. Port 1's read lands in port 1's own log.
    ASSERT_EQ(cdbs.size(), 3u);
    // Bytes 2 to 9 hold the LBA 0x41000 (kSpeedArea / 512), and bytes 10 to 13 hold 0x800, which
    // is 2048 blocks for the 1 MiB.
    EXPECT_EQ(cdbs[0], (std::vector<uint8_t>{0x8A, 0, 0, 0, 0, 0, 0, 0x04, 0x10, 0x00, 0, 0, 0x08, 0x00, 0, 0}));
    EXPECT_EQ(cdbs[1][0], 0x88);
}

TEST(BenchDiskIo, TransfersOutsideTheRulesAreRefused)
{
    bench::BenchSettings s;
    s.ports.resize(1);
    s.ports[0].diskSize = 1ULL << 30;
    BenchFixture bench(s);
    Bytes buffer(4096);
    size_t done = 0;
    struct Case {
        const char* name;
        int drive;
        BlockAccess access;
        bool write;
        uint64_t offset;
        size_t length;
        uint32_t error;
    };
    // Every case opens and is refused only at transfer time, with done left at 0. The rules:
    // offset and length are whole sectors, the range ends inside the 1 GiB disk (the third case
    // runs 512 bytes past it), and the handle's access allows the direction. The system disk
    // refuses writes even through a ReadWrite handle.
    const Case cases[] = {
        {"offset inside a sector", 1, BlockAccess::ReadWrite, false, 100, 512, winerr::kInvalidParameter},
        {"part of a sector", 1, BlockAccess::ReadWrite, true, 0, 1000, winerr::kInvalidParameter},
        {"past the end", 1, BlockAccess::ReadWrite, false, (1ULL << 30) - 512, 1024, 27},
        {"query access", 1, BlockAccess::Query, false, 0, 512, winerr::kAccessDenied},
        {"read access", 1, BlockAccess::Read, true, 0, 512, winerr::kAccessDenied},
        {"the system disk", 0, BlockAccess::ReadWrite, true, 1 << 20, 512, winerr::kAccessDenied},
    };
    for (const auto& c : cases) {
        auto d = disk(c.drive, c.access);
        ASSERT_TRUE(d) << c.name;
        setLastError(0);
        bool moved = c.write ? d->write(c.offset, buffer.data(), c.length, done) : d->read(c.offset, buffer.data(), c.length, done);
        EXPECT_FALSE(moved) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
        EXPECT_EQ(done, 0u) << c.name;
    }
    // A one-port bench has no drive 7, so the open itself fails.
    EXPECT_FALSE(disk(7));
    EXPECT_EQ(lastError(), winerr::kFileNotFound);
    // A drive name that is not a number is refused as a name, while forward slashes and lower case
    // reach the same device.
    EXPECT_FALSE(Platform::current().blockDevices().open("\\\\.\\PhysicalDriveX", BlockAccess::Read));
    EXPECT_EQ(lastError(), winerr::kInvalidName);
    EXPECT_TRUE(Platform::current().blockDevices().open("//./physicaldrive1", BlockAccess::Read));
}

TEST(BenchDiskIo, AWriteFaultAtAnOffsetHitsTheTransferOverIt)
{
    BenchFixture bench(1);
    auto d = disk(1);
    bench::Fault fault;
    fault.kind = bench::FaultKind::Fail;
    // The fault covers the sector at kSpeedArea + 4096, and only commands whose CDB starts with
    // 0x8A (WRITE(16)).
    fault.offset = kSpeedArea + 4096;
    fault.cdbPrefix = {0x8A};
    std::string outcome;
    ASSERT_TRUE(bench.devices().addFault(1, fault, outcome)) << outcome;

    Bytes out = pattern(8192, 1), in(8192, 0xEE);
    size_t done = 0;
    EXPECT_TRUE(d->read(kSpeedArea, in.data(), in.size(), done)) << "a read over it is no write";
    // This write runs from kSpeedArea - 8192 up to exactly kSpeedArea, so it stops short of the
    // faulted offset.
    EXPECT_TRUE(d->write(kSpeedArea - 8192, out.data(), out.size(), done)) << "a write before it passes";
    setLastError(0);
    EXPECT_FALSE(d->write(kSpeedArea, out.data(), out.size(), done));
    EXPECT_EQ(lastError(), winerr::kIoDevice);
    ASSERT_TRUE(d->read(kSpeedArea, in.data(), in.size(), done));
    // The failed write spanned the faulted sector, and none of its 8192 bytes landed, not even the
    // sectors in front of the fault.
    EXPECT_EQ(in, Bytes(8192, 0)) << "nothing of the failed write reached the disk";
    EXPECT_TRUE(d->write(kSpeedArea, out.data(), out.size(), done)) << "the fault hit once";
}

TEST(BenchDiskIo, AHandleDoesNotFollowADeviceThatLeft)
{
    BenchFixture bench(1);
    auto d = disk(1);
    Bytes buffer(512);
    size_t done = 0;
    ASSERT_TRUE(bench.unplug(1));
    setLastError(0);
    EXPECT_FALSE(d->read(0, buffer.data(), 512, done));
    EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
    DiskGeometry g;
    EXPECT_FALSE(d->geometry(g));
    ASSERT_TRUE(bench.plug(1));
    // After the plug the device is a new appearance: the old handle still fails, and only a fresh
    // open by the new number reads.
    EXPECT_FALSE(d->read(0, buffer.data(), 512, done));
    EXPECT_TRUE(disk(bench.physicalDrive(1))->read(0, buffer.data(), 512, done));
}

// A transfer takes the bench time its bytes need on the port's line: the
// link's payload rate at its speed, or the slower rate a cable gives; a
// write to a drive that stores more slowly than that takes the drive's time.
TEST(BenchDiskIo, ATransferTakesTheTimeOfItsPortsLine)
{
    struct Port {
        const char* name;
        const char* link;
        const char* speed;
        uint32_t linkMbps;
        uint32_t writeMbps;
        // Expected ticks for 1 MiB are 1048576 bytes at the named rate, rounded up. For example,
        // at 40 MB/s that is 26214.4 → 26215, at 450 MB/s 2330.2 → 2331, and at 1050 MB/s 998.6 →
        // 999.
        uint64_t writeUs;   // for 1 MiB
        uint64_t readUs;
    } ports[] = {
        {"USB 2 High Speed, ~40 MB/s", "USB2", "High", 0, 0, 26215, 26215},
        {"USB 3 Gen1x1, ~450 MB/s", "USB3", "Gen1x1", 0, 0, 2331, 2331},
        {"USB 3 Gen2x1, ~1050 MB/s", "USB3", "Gen2x1", 0, 0, 999, 999},
        {"USB 3 Gen2x1 through a 10 MB/s cable", "USB3", "Gen2x1", 80, 0, 104858, 104858},
        {"USB 3 Gen2x1, a drive that stores 40 MB/s", "USB3", "Gen2x1", 0, 320, 26215, 999},
        {"USB 2 High Speed, a drive that stores 100 MB/s", "USB2", "High", 0, 800, 26215, 26215},
    };
    bench::BenchSettings settings;
    for (const Port& p : ports) {
        bench::PortSettings port;
        port.link = p.link;
        port.speed = p.speed;
        port.linkMbps = p.linkMbps;
        port.writeMbps = p.writeMbps;
        // Port i + 1 gets ports[i], and the loop below relies on this when it opens
        // physicalDrive(i + 1).
        settings.ports.push_back(port);
    }
    BenchFixture bench(settings);
    Bytes out = pattern(1 << 20, 3), in(1 << 20, 0);
    for (size_t i = 0; i < std::size(ports); ++i) {
        SCOPED_TRACE(ports[i].name);
        auto d = disk(bench.physicalDrive(static_cast<int>(i + 1)));
        ASSERT_TRUE(d);
        size_t done = 0;
        for (bool write : {true, false}) {
            const uint64_t before = bench.clock().ticks();
            // Port 4's 80 Mbps cable gives 10 MB/s, so 104857.6 → 104858 either way. Port 5's 320
            // Mbps drive slows only writes, to the 40 MB/s figure, while its reads keep the Gen2x1
            // 999. Port 6's 800 Mbps drive is faster than its USB 2 line, so the line's 26215
            // governs both directions.
            ASSERT_TRUE(write ? d->write(kSpeedArea, out.data(), out.size(), done)
                              : d->read(kSpeedArea, in.data(), in.size(), done));
            EXPECT_EQ(bench.clock().ticks() - before, write ? ports[i].writeUs : ports[i].readUs)
                << (write ? "write" : "read");
        }
        EXPECT_EQ(in, out);
        // A refused transfer never reaches the line.
        const uint64_t before = bench.clock().ticks();
        // 256 GiB is the default disk's end, so this read is refused before any time is charged.
        EXPECT_FALSE(d->read(256ULL << 30, in.data(), in.size(), done));
        EXPECT_EQ(bench.clock().ticks(), before);
    }
}

// A port with no line (the benchmarks' drive) takes no bench time of its own
// for a transfer, yet every transfer is still the drive's command, in its
// log and hit by its faults.
TEST(BenchDiskIo, APortWithNoLineTakesNoTimeButEachTransferIsStillTheDrives)
{
    bench::BenchSettings settings;
    bench::PortSettings port;
    port.link = "USB2";
    port.speed = "High";
    // kNoLine drops the line's time altogether, whereas a linkMbps of 0 keeps the rate of the
    // link's speed.
    port.linkMbps = bench::kNoLine;
    settings.ports.push_back(port);
    BenchFixture bench(settings);
    auto d = disk(bench.physicalDrive(1));
    ASSERT_TRUE(d);
    Bytes out = pattern(1 << 20, 5), in(1 << 20, 0);
    size_t done = 0;
    const uint64_t before = bench.clock().ticks();
    ASSERT_TRUE(d->write(kSpeedArea, out.data(), out.size(), done));
    ASSERT_TRUE(d->read(kSpeedArea, in.data(), in.size(), done));
    EXPECT_EQ(bench.clock().ticks(), before) << "a USB 2 line would take 26 ms a MiB";
    EXPECT_EQ(in, out);

    size_t transfers = 0;
    for (const auto& e : bench.devices().log(1))
        if (!e.cdb.empty() && (e.cdb[0] == 0x88 || e.cdb[0] == 0x8A))
            ++transfers;
    // One READ(16) (0x88) and one WRITE(16) (0x8A): each 1 MiB transfer is a single command in the
    // log.
    EXPECT_EQ(transfers, 2u);

    bench::Fault fault;
    fault.kind = bench::FaultKind::Fail;
    std::string outcome;
    // With neither offset nor CDB prefix set, the fault hits the read that follows.
    ASSERT_TRUE(bench.devices().addFault(1, fault, outcome)) << outcome;
    setLastError(0);
    EXPECT_FALSE(d->read(kSpeedArea, in.data(), in.size(), done));
    EXPECT_EQ(lastError(), winerr::kIoDevice);
}

}  // namespace
}  // namespace krv::test
