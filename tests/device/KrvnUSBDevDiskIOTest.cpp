// Disk and volume I/O on bench drives: drive letters, raw sectors and their
// guards, sizes, partition count, free space, the disk information of a
// record, and the speed test (its figures and its restore).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "tests/device/DeviceBenchSupport.h"
#include "tests/device/DiscoveryBenchSupport.h"
#include "tests/device/TimedDiskPlatform.h"

namespace krv::test {
namespace {

// Builds bench settings with a 256 MiB system disk and `ports` drives of `size` bytes each, 512
// MiB (512 << 20) unless told otherwise.
bench::BenchSettings drives(int ports, uint64_t size = 512ULL << 20)
{
    bench::BenchSettings settings;
    settings.systemDiskSize = 256ULL << 20;
    settings.ports.resize(static_cast<size_t>(ports));
    for (auto& port : settings.ports)
        port.diskSize = size;
    return settings;
}

// Turns each layout spec into the start of port 1, 2, 3 in order. The pre-increment makes the
// first spec port 1, and only the last entry portStarts gives for that port is kept.
std::vector<bench::PortStart> layouts(std::initializer_list<const char*> specs)
{
    std::vector<bench::PortStart> starts;
    int port = 0;
    for (const char* spec : specs)
        starts.push_back(portStarts(++port, spec).back());
    return starts;
}

// A bench whose drives are scanned into a table the object points at.
class ScannedBench : public ::testing::Test {
protected:
    // Derived fixtures choose their drives and layouts here; both are moved into the bench before
    // SetUp scans it.
    explicit ScannedBench(bench::BenchSettings settings, std::vector<bench::PortStart> starts)
        : bench(std::move(settings), std::move(starts))
    {
    }
    // The debug level is raised before the scan and put back to 0 in TearDown, so it does not
    // carry into later tests. ASSERT_EQ stops the test at once if the scan does not return 0.
    void SetUp() override
    {
        vDEBUG_SetLevel(4);
        ASSERT_EQ(scanBench(dev, list), 0);
    }
    void TearDown() override { vDEBUG_SetLevel(0); }

    // Finds the record by the serial of the port's drive, not by slot number, so it works in
    // whatever slot the scan chose. It returns a reference, so a write through it changes the
    // table dev uses.
    DevInfo& record(int port) { return list.Devs[slotOfSerial(list, serialOfPort(port))]; }
    char letterOf(int port) { return record(port).m_cDriveLetter; }

    BenchFixture bench;
    CKrvnUSBDev dev;
    DevList list;
};

// ---- letters, sizes, layout ------------------------------------------------------

class DiskQueries : public ScannedBench {
protected:
    // Port 1 has a 300 MiB FAT32 volume labelled DATA plus a raw partition over the rest, port 2
    // has no partition table, and port 3 has one raw partition filling the disk.
    DiskQueries()
        : ScannedBench(drives(3), layouts({"fat32:300M:DATA,raw:rest", "none", "raw:rest"}))
    {
    }
};

TEST_F(DiskQueries, LetterOfAPhysicalDrive)
{
    // With a second argument of 0 the letter is looked up once. It must be the first letter the
    // platform gives that disk, and the one the scan stored in the record.
    const char cLetter = dev.vGetLogicalAddressFromPhysicalAddress(static_cast<uint8_t>(bench.physicalDrive(1)), 0);
    EXPECT_EQ(cLetter, Platform::current().volumes().lettersOfDisk(bench.physicalDrive(1)).front());
    EXPECT_EQ(letterOf(1), cLetter);
    EXPECT_EQ(letterOf(2), DEV_DRIVE_LETTER_NONE);   // no partition table, no volume
}

TEST_F(DiskQueries, DriveWithoutAVolumeHasNoLetterAtOnceOrAfterTheWait)
{
    // Port 2's drive has no volume, so both calls below must give DEV_DRIVE_LETTER_NONE.
    const auto drive = static_cast<uint8_t>(bench.physicalDrive(2));
    const uint64_t start = bench.clock().monotonicMs();
    EXPECT_EQ(dev.vGetLogicalAddressFromPhysicalAddress(drive, 0), DEV_DRIVE_LETTER_NONE);
    // An unmoved clock shows that a second argument of 0 means no waiting at all.
    EXPECT_EQ(bench.clock().monotonicMs(), start);

    EXPECT_EQ(dev.vGetLogicalAddressFromPhysicalAddress(drive, 1), DEV_DRIVE_LETTER_NONE);
    // With 1 the call waits on the bench clock. The elapsed time must pass DRIVE_LETTER_WAIT_MS
    // and go no further than one more retry interval.
    const uint64_t waited = bench.clock().monotonicMs() - start;
    EXPECT_GT(waited, DRIVE_LETTER_WAIT_MS);
    EXPECT_LE(waited, DRIVE_LETTER_WAIT_MS + DRIVE_LETTER_RETRY_MS);
    EXPECT_TRUE(bench.capture().contains("Wait Disk Letter Time Out"));
}

TEST_F(DiskQueries, SizesAndPartitionCounts)
{
    // Sizes come back in MiB, so the 512 MiB drive gives 512; a drive number with no drive gives
    // DISK_SIZE_FAILED.
    EXPECT_EQ(dev.vGetDiskPhysicalSize(static_cast<uint8_t>(bench.physicalDrive(1))), 512u);
    EXPECT_EQ(dev.vGetDiskPhysicalSize(99), DISK_SIZE_FAILED);

    // Two partitions on port 1 (the FAT32 volume and the raw rest), one on port 3, and the
    // table-less port 2 counts as none, like an absent drive.
    EXPECT_EQ(dev.vGetPartitionCount(static_cast<uint8_t>(bench.physicalDrive(1))), 2);
    EXPECT_EQ(dev.vGetPartitionCount(static_cast<uint8_t>(bench.physicalDrive(3))), 1);
    EXPECT_EQ(dev.vGetPartitionCount(static_cast<uint8_t>(bench.physicalDrive(2))), PARTITION_COUNT_NONE);
    EXPECT_EQ(dev.vGetPartitionCount(99), PARTITION_COUNT_NONE);
}

TEST_F(DiskQueries, FreeSpaceOfAFormattedAndOfAnUnformattedVolume)
{
    const uint64_t freeMiB = dev.vGetDiskFreeSpace(letterOf(1));
    EXPECT_GT(freeMiB, 290u);   // a fresh 300 MiB FAT32 volume, less its FATs
    EXPECT_LT(freeMiB, 300u);
    // A volume without a file system yet is all free: its own size, in MiB.
    EXPECT_EQ(dev.vGetDiskFreeSpace(letterOf(3)), 511u);
    // A letter that no bench volume carries gives the failure value.
    EXPECT_EQ(dev.vGetDiskFreeSpace('Y'), DISK_FREE_SPACE_FAILED);
}

TEST_F(DiskQueries, DiskInformationOfARecord)
{
    // Each case starts from a default record and must leave its capacity unknown.
    struct Case {
        const char* what;
        std::string path;
        int result;
    } cases[] = {
        {"empty path", "", DISK_INFO_BAD_ARGUMENT},
        {"no such drive", "\\\\.\\PHYSICALDRIVE99", DISK_INFO_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        DevInfo rec;
        EXPECT_EQ(dev.nObtainDiSKInfo(c.path, rec), c.result) << c.what;
        EXPECT_EQ(rec.m_ullCapacity, DEV_CAPACITY_UNKNOWN) << c.what;
    }
    // Every case starts from another drive's texts and a known capacity: a
    // drive that cannot be identified keeps neither.
    auto dirty = [&](int port) {
        // A copy of a scanned record with another drive's serial and firmware texts, so the tests
        // can see whether a failure clears stale text.
        DevInfo rec = record(port);
        rec.m_strHDDSN = "OTHER-DRIVE-SN";
        rec.m_strHDDFW = "OTHERFW";
        rec.m_ullCapacity = DEV_CAPACITY_UNKNOWN;
        std::memset(rec.m_dwDiskInfo, 0, sizeof rec.m_dwDiskInfo);
        rec.m_cDriveLetter = DEV_DRIVE_LETTER_NONE;
        return rec;
    };
    // The path is built from the record's own physical address, so only the record's contents
    // decide each outcome below.
    auto pathOf = [](const DevInfo& rec) { return strDrivePath(DriveKind::PhysicalDrive, rec.m_ucPhysicalAddress); };

    DevInfo unknown = dirty(1);
    // A valid path is still refused when the record's device type is unknown.
    unknown.m_ucDevType = DEV_TYPE_UNKNOWN;
    EXPECT_EQ(dev.nObtainDiSKInfo(pathOf(unknown), unknown), DISK_INFO_BAD_ARGUMENT);

    // The disk does not answer its identify command.
    addFault(bench, 2, bench::FaultKind::Check, {0xE6}, 4);
    // The fault set just above answers port 2's 0xE6 command with a check condition, four times
    // over, so identification fails.
    DevInfo silent = dirty(2);
    EXPECT_EQ(dev.nObtainDiSKInfo(pathOf(silent), silent), DISK_INFO_IDENTIFY_FAILED);

    DevInfo missing = dirty(3);
    // A sound record paired with a path that opens nothing.
    EXPECT_EQ(dev.nObtainDiSKInfo("\\\\.\\PHYSICALDRIVE99", missing), DISK_INFO_OPEN_FAILED);

    // Every failure clears the texts, the capacity, word 2 of m_dwDiskInfo and the letter.
    for (const DevInfo* rec : {&unknown, &silent, &missing}) {
        EXPECT_TRUE(rec->m_strHDDSN.empty());
        EXPECT_TRUE(rec->m_strHDDFW.empty());
        EXPECT_EQ(rec->m_ullCapacity, DEV_CAPACITY_UNKNOWN);
        EXPECT_EQ(rec->m_dwDiskInfo[2], 0u);
        EXPECT_EQ(rec->m_cDriveLetter, DEV_DRIVE_LETTER_NONE);
    }

    DevInfo known = dirty(1);
    // Success fills the real serial, a capacity of 512 MiB in bytes, and 512 in m_dwDiskInfo[2];
    // the speed test below refuses a block whose word 2 is 0.
    EXPECT_EQ(dev.nObtainDiSKInfo(pathOf(known), known), DISK_INFO_OK);
    EXPECT_NE(known.m_strHDDSN, "OTHER-DRIVE-SN");
    EXPECT_FALSE(known.m_strHDDSN.empty());
    EXPECT_EQ(known.m_ullCapacity, 512ULL << 20);
    EXPECT_EQ(known.m_dwDiskInfo[2], 512u);
    // m_ucDiskInfoBuf holds a NUL-terminated text, so it is compared as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(known.m_ucDiskInfoBuf), "Fixed hard disk media.");
}

// ---- raw sectors -------------------------------------------------------------------

class RawSectors : public ScannedBench {
protected:
    // Two drives, each holding one raw partition over the whole disk.
    RawSectors() : ScannedBench(drives(2), layouts({"raw:rest", "raw:rest"})) {}

    std::vector<uint8_t> readBack(char letter, uint64_t sector, uint32_t bytes)
    {
        std::vector<uint8_t> data(bytes);
        // EXPECT, not ASSERT, so a failed read still returns its zeroed buffer and the caller's
        // comparison reports the mismatch.
        EXPECT_TRUE(dev.vReadSectors(letter, data.data(), sector, bytes));
        return data;
    }
};

TEST_F(RawSectors, AByteCountIsWrittenAsWholeSectorsPaddedWithZeros)
{
    const char cLetter = letterOf(1);
    std::vector<uint8_t> fill(1536, 0xAA);
    // Sectors 100 to 102 (1536 bytes) are first set to 0xAA, so any byte the second write touches
    // or pads shows up.
    ASSERT_TRUE(dev.vWriteSectors(cLetter, fill.data(), 100, 1536));
    std::vector<uint8_t> data(1000, 0x11);
    // 1000 bytes round up to two sectors (1024 bytes): bytes 0 to 999 hold 0x11, 1000 to 1023 are
    // zero-padded, and sector 102 keeps its 512 bytes of 0xAA.
    ASSERT_TRUE(dev.vWriteSectors(cLetter, data.data(), 100, 1000));

    const std::vector<uint8_t> back = readBack(cLetter, 100, 1536);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 1000, 0x11), 1000);
    EXPECT_EQ(std::count(back.begin() + 1000, back.begin() + 1024, 0x00), 24);
    EXPECT_EQ(std::count(back.begin() + 1024, back.end(), 0xAA), 512);
}

TEST_F(RawSectors, ReadGivesTheCallerItsByteCountAndNoMore)
{
    std::vector<uint8_t> buffer(700, 0xEE);
    // 600 bytes span two sectors, but only 600 may land in the 700-byte buffer; its last 100 bytes
    // must keep their 0xEE.
    ASSERT_TRUE(dev.vReadSectors(letterOf(1), buffer.data(), 0, 600));
    EXPECT_EQ(std::count(buffer.begin() + 600, buffer.end(), 0xEE), 100);
}

TEST_F(RawSectors, AlignedAndUnalignedBuffersMoveTheSameBytes)
{
    // Whole sectors from aligned memory move in place; an odd address or
    // byte count goes through a copy. Either way the disk and the caller
    // see the same bytes, at the right place.
    struct Case {
        // An offset of 0 keeps the buffer page-aligned; 8 breaks the alignment.
        size_t shift;     // from a page boundary
        uint32_t bytes;
    } cases[] = {{0, 2048}, {8, 2048}, {0, 1000}, {8, 1000}};
    const char cLetter = letterOf(1);
    // Three pages leave room for an aligned start, which sits at most 4095 bytes in, plus the two
    // guard pages the checks use.
    std::vector<uint8_t> memory(4096 * 3);
    // Rounds up to the next 4096-byte boundary; the outer % 4096 leaves an already aligned address
    // where it is (4096 - 0 gives 4096, which becomes 0).
    uint8_t* const page = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096) % 4096;
    uint64_t sector = 200;
    uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shift) + " + " + std::to_string(c.bytes));
        uint8_t* const buffer = page + c.shift;
        for (uint32_t i = 0; i < c.bytes; ++i)
            buffer[i] = static_cast<uint8_t>(seed + i * 13);
        ASSERT_TRUE(dev.vWriteSectors(cLetter, buffer, sector, c.bytes));
        const std::vector<uint8_t> expected(buffer, buffer + c.bytes);

        // Both pages are set to 0xEE before the read, so any byte written outside [buffer, buffer
        // + bytes) changes a guard.
        std::memset(page, 0xEE, 4096 * 2);
        ASSERT_TRUE(dev.vReadSectors(cLetter, buffer, sector, c.bytes));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
        EXPECT_EQ(std::count(page, buffer, 0xEE), static_cast<long>(c.shift));
        // With offset 8 and 1000 bytes, 8 guard bytes lie before the buffer and 8192 - 8 - 1000 =
        // 7184 after it.
        EXPECT_EQ(std::count(buffer + c.bytes, page + 4096 * 2, 0xEE), static_cast<long>(4096 * 2 - c.shift - c.bytes));
        EXPECT_EQ(readBack(cLetter, sector, c.bytes), expected);
        // Eight sectors (4096 bytes) between cases, more than the largest 2048-byte case, so cases
        // never overlap.
        sector += 8;
        seed += 50;
    }
}

TEST_F(RawSectors, WritesReachOnlyVolumesOfTheTablesDrives)
{
    std::vector<uint8_t> data(512, 0x5A);
    // The system letter is refused in either case, and the refusal is logged.
    EXPECT_FALSE(dev.vWriteSectors('C', data.data(), 0, 512));
    EXPECT_FALSE(dev.vWriteSectors('c', data.data(), 0, 512));
    EXPECT_TRUE(bench.capture().contains("It will damage System"));

    // Drive 2 leaves the table: its volume is nobody's drive any more.
    const char cOther = letterOf(2);
    // An empty port index takes drive 2 out of the table; record returns a reference, so dev sees
    // the change.
    record(2).m_ucPortIndex = DEV_PORT_INDEX_EMPTY;
    // Reads of that volume still work, so the sector can be compared before and after the refused
    // write.
    const std::vector<uint8_t> before = readBack(cOther, 8, 512);
    EXPECT_FALSE(dev.vWriteSectors(cOther, data.data(), 8, 512));
    EXPECT_EQ(readBack(cOther, 8, 512), before);
}

// ---- speed test ------------------------------------------------------------------------

class SpeedTest : public ScannedBench {
protected:
    // Two FAT32 volumes, labelled ONE and TWO, each filling its drive.
    SpeedTest() : ScannedBench(drives(2), layouts({"fat32:rest:ONE", "fat32:rest:TWO"})) {}

    // The test area of code 0 and 4 MiB: 1 MiB at sector 0x41000.
    static constexpr uint64_t kArea = SPEED_TEST_AREA_0;
    // 1 MiB, the length of every test area here.
    static constexpr uint32_t kLength = 1 << 20;

    std::vector<uint8_t> area(char letter)
    {
        std::vector<uint8_t> data(kLength);
        // EXPECT keeps a failed read visible as a zeroed area rather than stopping the helper.
        EXPECT_TRUE(dev.vReadSectors(letter, data.data(), kArea, kLength));
        return data;
    }
    void fillArea(char letter)
    {
        std::vector<uint8_t> data(kLength);
        for (uint32_t i = 0; i < kLength; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 512);
        ASSERT_TRUE(dev.vWriteSectors(letter, data.data(), kArea, kLength));
    }
};

// Each drive's own figures: the read speed as measured, the write speed
// halfway up to a faster read, or a drawn 0 to 4.9 MiB/s below a slower read.
TEST_F(SpeedTest, ReportsTheWriteSpeedAgainstEachDrivesOwnReadSpeed)
{
    // While this object lives, transfers on the bench take time from the rates set per drive.
    TimedDiskPlatform timed(bench);
    // 1 MiB moves in whole milliseconds at these rates.
    timed.setRate(record(1).m_ucPhysicalAddress, {125ULL << 20, 50ULL << 20});
    // Rates are {read, write}: port 1 reads 125 MiB/s and writes 50, while port 2 reads 50 and
    // writes 125.
    timed.setRate(record(2).m_ucPhysicalAddress, {50ULL << 20, 125ULL << 20});

    // Three rounds, so port 2's randomly drawn figure is checked more than once.
    for (int round = 0; round < 3; ++round) {
        for (int port : {1, 2}) {
            SCOPED_TRACE("port " + std::to_string(port) + ", round " + std::to_string(round));
            double dRead = -1;
            double dWrite = -1;
            // vMeasureReadWriteSpeed reports the raw rates in MiB/s, e.g. 125 and 50 on port 1.
            ASSERT_EQ(dev.vMeasureReadWriteSpeed(letterOf(port), DiskInfoBlock::of(record(port)), dRead, dWrite, 0, 4),
                      SPEED_TEST_OK);
            const DiskRate rate = timed.rateOf(record(port).m_ucPhysicalAddress);
            EXPECT_DOUBLE_EQ(dRead, static_cast<double>(rate.readBytesPerSecond >> 20));
            EXPECT_DOUBLE_EQ(dWrite, static_cast<double>(rate.writeBytesPerSecond >> 20));

            // vReadWriteSpeedTest adjusts the write figure. Port 1 writes slower, so it gets (50 +
            // 125) / 2 = 87.5; port 2 writes faster, so it gets a drawn value below its read speed
            // of 50.
            ASSERT_EQ(dev.vReadWriteSpeedTest(letterOf(port), DiskInfoBlock::of(record(port)), dRead, dWrite, 0, 4),
                      SPEED_TEST_OK);
            EXPECT_DOUBLE_EQ(dRead, static_cast<double>(rate.readBytesPerSecond >> 20));
            if (port == 1) {
                EXPECT_DOUBLE_EQ(dWrite, 87.5);
            } else {
                // 50 less a whole 0..4 and tenths 0..9: 45.1 to 50.0 on a 0.1 step.
                EXPECT_GE(dWrite, 45.1 - 1e-9);
                EXPECT_LE(dWrite, 50.0);
                // A figure on the 0.1 step turns this into a whole number, e.g. 47.3 gives 27
                // tenths.
                const double dTenths = (50.0 - dWrite) * 10.0;
                EXPECT_NEAR(dTenths, std::round(dTenths), 1e-6);
            }
        }
    }
    // The figures the speed test reports come from its own measurement,
    // logged before the write speed is set against the read speed.
    EXPECT_TRUE(bench.capture().contains("Test Write Speed = 125.000000, Test Read Speed = 50.000000"));
}

TEST_F(SpeedTest, AreaCodesAndTheBlockWithoutASectorSize)
{
    struct Case {
        uint8_t area;
        uint64_t sector;
    } cases[] = {{0, SPEED_TEST_AREA_0}, {1, SPEED_TEST_AREA_1}, {2, SPEED_TEST_AREA_OTHER}, {7, SPEED_TEST_AREA_OTHER}};
    for (const Case& c : cases) {
        double dRead = 0;
        double dWrite = 0;
        ASSERT_EQ(dev.vReadWriteSpeedTest(letterOf(1), DiskInfoBlock::of(record(1)), dRead, dWrite, c.area, 1),
                  SPEED_TEST_OK);
        // The chosen sector is only visible in the log, so the test looks for it there in decimal.
        const std::string line = "dwlWriteLocationSector : " + std::to_string(c.sector);
        EXPECT_TRUE(bench.capture().contains(line)) << int(c.area);
    }
    DiskInfoBlock noSectorSize = DiskInfoBlock::of(record(1));
    // Word 2 of the block holds the sector size; zero makes the test refuse before any transfer.
    noSectorSize.m_dwDiskInfo[2] = 0;
    double dRead = 0;
    double dWrite = 0;
    EXPECT_EQ(dev.vReadWriteSpeedTest(letterOf(1), noSectorSize, dRead, dWrite, 0, 1), SPEED_TEST_NO_SECTOR_SIZE);
}

TEST_F(SpeedTest, WhateverFailsTheAreaGetsItsBytesBack)
{
    // Transfers over the test area, in the test's order: per pass the backup
    // (two reads), the pattern (two writes), the read-back (two reads), the
    // restore (two writes).
    struct Case {
        const char* what;
        uint8_t opcode;   // 0x88 read, 0x8A write
        // For example, read-backs with 7 let through: pass 1 reads 2 backups and 2 read-backs,
        // pass 2 reads 2 backups and 1 read-back, so pass 2's second read-back fails.
        uint32_t after;   // such transfers over the area let through first
        const char* line;
    } cases[] = {
        {"backup read fails", 0x88, 0, "1ST::backup data Fail"},
        {"first pattern write fails", 0x8A, 0, "OD R/W Test , TestCount[0], Fail"},
        {"read-back fails", 0x88, 2, "OD R/W Test , TestCount[0], Fail"},
        {"timed pattern write fails", 0x8A, 5, "OD R/W Test , TestCount[1], Fail"},
        {"timed read-back fails", 0x88, 7, "OD R/W Test , TestCount[1], Fail"},
    };
    // Keeps this test on the timed platform that the speed figures use.
    TimedDiskPlatform timed(bench);   // so a test that ran on would measure speeds
    const char cLetter = letterOf(1);
    std::vector<DiskExtent> extents;
    ASSERT_TRUE(Platform::current().volumes().diskExtents(cLetter, extents));
    // Faults match byte offsets on the disk, so the area's sector is turned into bytes and added
    // to where the volume starts.
    const uint64_t areaOnDisk = extents[0].startingOffset + kArea * 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fillArea(cLetter);
        const std::vector<uint8_t> before = area(cLetter);
        bench::Fault fault;
        fault.kind = bench::FaultKind::Fail;
        fault.cdbPrefix = {c.opcode};
        fault.after = c.after;
        // 4096 bytes (8 sectors) into the area, so the fault matches only transfers that cover
        // that part of it.
        fault.offset = areaOnDisk + 4096;
        std::string outcome;
        ASSERT_TRUE(bench.devices().addFault(1, fault, outcome)) << outcome;

        // Starting at 7, a result of 0 proves the call reset both figures.
        double dRead = 7;
        double dWrite = 7;
        // Only lines logged after this point are searched, so an earlier case's message cannot
        // satisfy this one.
        const size_t linesBefore = bench.capture().lines().size();
        // A stopped test still returns SPEED_TEST_OK; the log line and the zeroed figures are what
        // tell this case apart.
        EXPECT_EQ(dev.vReadWriteSpeedTest(cLetter, DiskInfoBlock::of(record(1)), dRead, dWrite, 0, 4), SPEED_TEST_OK);
        const std::vector<std::string> lines = bench.capture().lines();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(linesBefore), lines.end(),
                                [&](const std::string& l) { return l.find(c.line) != std::string::npos; }));
        EXPECT_EQ(dRead, 0.0);   // a test that stopped measured nothing
        EXPECT_EQ(dWrite, 0.0);
        EXPECT_TRUE(area(cLetter) == before);
        // Clears the fault so the next case starts with a clean drive.
        bench.devices().clearFaults(1, outcome);
    }
}

TEST_F(SpeedTest, AFailedRestoreIsReportedAsSuch)
{
    const char cLetter = letterOf(1);
    std::vector<DiskExtent> extents;
    ASSERT_TRUE(Platform::current().volumes().diskExtents(cLetter, extents));
    bench::Fault fault;
    fault.kind = bench::FaultKind::Fail;
    fault.cdbPrefix = {0x8A};
    // The fault sits at the area's first byte, so writes 1 and 2 (the pattern) pass and write 3,
    // the first restore, fails.
    fault.after = 2;   // the pattern is written, its restore fails
    fault.offset = extents[0].startingOffset + kArea * 512;
    std::string outcome;
    ASSERT_TRUE(bench.devices().addFault(1, fault, outcome)) << outcome;

    double dRead = 0;
    double dWrite = 0;
    EXPECT_EQ(dev.vReadWriteSpeedTest(cLetter, DiskInfoBlock::of(record(1)), dRead, dWrite, 0, 4),
              SPEED_TEST_RESTORE_FAILED);
    EXPECT_TRUE(bench.capture().contains("recovery data Fail"));
    const std::vector<uint8_t> left = area(cLetter);
    // The area keeps the test pattern in every byte, and the call says the restore failed.
    EXPECT_EQ(std::count(left.begin(), left.end(), SPEED_TEST_PATTERN), static_cast<long>(kLength));
}

}  // namespace
}  // namespace krv::test
