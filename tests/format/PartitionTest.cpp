// Partitioning a bench drive: the four scripts byte for byte, diskpart's
// effect on the disk's table, the MBR adjustment, and the drives the step
// never touches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/KrvnUSBDev.h"
#include "format/Fat32Format.h"
#include "platform/bench/Bench.h"
#include "platform/bench/BenchCommand.h"
#include "platform/bench/bridge/Faults.h"
#include "platform/bench/disk/PartitionTable.h"
#include "tests/format/FormatCheckers.h"
#include "tests/format/PartitionBenchSupport.h"

namespace krv::test {
namespace {

constexpr uint64_t MiB = 1ull << 20;

TEST(DiskPartScript, TheFourTemplatesByteForByte)
{
    // The MBR template also clears the disk's read-only attribute, which the GPT one does not. The
    // offset goes in KiB: 2 MB becomes offset=2048.
    EXPECT_EQ(strDiskPartScript(3, 'E', PARTITION_STYLE_MBR, 0),
              " list disk\n select disk 3\n online disk noerr \n attributes disk clear readonly noerr \n clean \n"
              "convert mbr \ncreate partition primary \n select partition 1\n assign letter=E\n");
    EXPECT_EQ(strDiskPartScript(3, 'E', PARTITION_STYLE_MBR, 2),
              " list disk\n select disk 3\n online disk noerr \n attributes disk clear readonly noerr \n clean \n"
              "convert mbr \ncreate partition primary offset=2048 \n select partition 1\n assign letter=E\n");
    // GPT scripts select partition 2, not 1. The layout test below finds a Microsoft reserved
    // partition first and the data partition second.
    EXPECT_EQ(strDiskPartScript(12, 'Q', PARTITION_STYLE_GPT, 0),
              " list disk\n select disk 12\n online disk noerr \n clean \n convert gpt\ncreate partition primary \n"
              " select partition 2\n assign letter=Q\n");
    // 100 MB times 1024 gives offset=102400.
    EXPECT_EQ(strDiskPartScript(12, 'Q', PARTITION_STYLE_GPT, 100),
              " list disk\n select disk 12\n online disk noerr \n clean \n convert gpt\ncreate partition primary "
              "offset=102400 \n select partition 2\n assign letter=Q\n");
    // Named by the process too: two programs sharing a folder never share a script.
    EXPECT_EQ(strDiskPartScriptName(7), "DiskPartTarget7-" + std::to_string(::getpid()) + ".sc");
}

// Drive 0 is refused before any script is written. After that, a script left in the folder is
// fully replaced rather than overwritten in place.
TEST(DiskPartScript, DriveZeroIsRefusedAndAnOldScriptIsReplaced)
{
    // Holds the debug level at 4 for this scope and drops it to 0 on exit. The capture checks
    // below read the log lines written meanwhile.
    DebugLevel level;
    TempDir dir;
    // The script goes to the current folder, so the test works inside the temporary folder. Being
    // declared after dir, here is destroyed first, so the old folder is restored before the
    // temporary one is removed.
    InFolder here(dir.path());
    TestPlatform platform;
    CFat32Format format(g_UsbDev);
    EXPECT_FALSE(format.vSetDiskPartSetupInfo('E', 0, PARTITION_STYLE_MBR, 0));
    EXPECT_TRUE(platform.capture().contains("ucPhysicalAddress is invalid, m_ucPhysicalAddress : 0"));
    EXPECT_FALSE(std::filesystem::exists(strDiskPartScriptName(0)));

    // This text is longer than the new script. The exact comparison below therefore fails if the
    // old file was not truncated.
    std::ofstream(strDiskPartScriptName(2)) << "select disk 0\nclean\nsome longer text that must not survive\n";
    ASSERT_TRUE(format.vSetDiskPartSetupInfo('F', 2, PARTITION_STYLE_GPT, 0));
    std::stringstream text;
    text << std::ifstream(strDiskPartScriptName(2)).rdbuf();
    EXPECT_EQ(text.str(), strDiskPartScript(2, 'F', PARTITION_STYLE_GPT, 0));
}

// Each case hands bAdjustMbrSector a 512-byte sector and a disk size and sector size. It checks
// whether the sector changed and what the first entry's start and count became.
TEST(MbrAdjustment, CasesOfTheFirstEntry)
{
    // Builds an MBR whose first entry has its boot flag at 0x1BE, type at 0x1C2, start LBA at
    // 0x1C6 and sector count at 0x1CA, all little-endian, plus the 55 AA signature.
    auto sector = [](uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
        std::vector<uint8_t> s(512, 0);
        s[0x1BE] = boot;
        s[0x1BE + 4] = type;
        for (int i = 0; i < 4; ++i) {
            s[0x1C6 + i] = static_cast<uint8_t>(start >> (8 * i));
            s[0x1CA + i] = static_cast<uint8_t>(count >> (8 * i));
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> mbr;
        uint64_t diskSize;
        uint32_t bps;
        bool changed;
        uint32_t start, count;
    } cases[] = {
        {"active at 63 moves to 64", sector(0x80, 0x07, 63, 2000000), 1ull << 30, 512, true, 64, 1999936},
        {"not active, small disk", sector(0x00, 0x07, 63, 2000000), 1ull << 30, 512, false, 63, 2000000},
        {"aligned, small disk", sector(0x00, 0x07, 2048, 1000), 1ull << 30, 512, false, 2048, 1000},
        {"4K sectors over 2 TiB", sector(0x00, 0x07, 256, 100), 3ull << 40, 4096, true, 256,
         static_cast<uint32_t>(((3ull << 40) / 4096 - 256) & ~63ull)},
        {"512 over 2 TiB keeps the most 32 bits hold", sector(0x00, 0x07, 2048, 100), 3ull << 40, 512, true, 2048,
         0xFFFFFFC0u},
        {"protective MBR untouched", sector(0x00, 0xEE, 1, 0xFFFFFFFF), 3ull << 40, 512, false, 1, 0xFFFFFFFF},
    };
    // Start and count are checked even when nothing should change, so an unchanged case also
    // proves the bytes were kept.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bAdjustMbrSector(c.mbr, c.diskSize, c.bps), c.changed);
        EXPECT_EQ(le32At(c.mbr, 0x1C6), c.start);
        EXPECT_EQ(le32At(c.mbr, 0x1CA), c.count);
    }
}

// One partition layout. offsetMB is passed to vCreatePartition, and start is the byte offset at
// which the data partition must begin.
struct LayoutCase {
    const char* name;
    uint8_t style;
    uint32_t offsetMB;
    uint64_t start;          // bytes
    int partitionCount;
};

class PartitionAndFat32 : public ::testing::TestWithParam<LayoutCase> {};

// The four scripts on a bench drive, then the FAT32 writer on the volume
// they made: the table is what the script asks, the volume is FAT32 with
// the label and passes fsck.fat.
TEST_P(PartitionAndFat32, TableIsWhatTheScriptAsksAndTheVolumePassesTheChecker)
{
    const LayoutCase& c = GetParam();
    DebugLevel level;
    TempDir work;
    InFolder here(work.path());
    // A single 1 GiB drive on port 1. Its physical number comes from the bench and must be above
    // 0, which is the system disk.
    BenchFixture bench(drives({1ull << 30}));
    const int drive = bench.physicalDrive(1);
    ASSERT_GT(drive, 0);
    CFat32Format format(g_UsbDev);
    // The claim is taken before partitioning, because diskpart acts only on a disk this process
    // has claimed.
    std::unique_ptr<DiskClaim> claim = claimDrive(drive);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(format.vCreatePartition('E', *claim, c.style, 512, c.offsetMB)) << bench.capture().joined();
    // The script file is removed once diskpart has run.
    EXPECT_FALSE(std::filesystem::exists(strDiskPartScriptName(drive))) << "the script is deleted";
    EXPECT_EQ(g_UsbDev.m_bOpen, 1);

    auto layout = bench.bench().devices().disks().layout(1);
    ASSERT_TRUE(layout);
    // A GPT disk shows the reserved partition and the data partition. An MBR table shows its four
    // entries, with the data partition first.
    ASSERT_EQ(static_cast<int>(layout->partitions.size()), c.style == PARTITION_STYLE_GPT ? 2 : 4);
    const PartitionInfo& data = layout->partitions[c.style == PARTITION_STYLE_GPT ? 1 : 0];
    EXPECT_EQ(data.startingOffset, c.start);
    if (c.style == PARTITION_STYLE_GPT) {
        EXPECT_EQ(layout->style, PartitionStyle::Gpt);
        EXPECT_EQ(layout->partitions[0].gptType, bench::kGptMicrosoftReserved);
        EXPECT_EQ(data.gptType, bench::kGptBasicData);
    }
    std::vector<DiskExtent> extents;
    // The letter's extent starting at the same offset shows that E was assigned to the data
    // partition.
    ASSERT_TRUE(Platform::current().volumes().diskExtents('E', extents));
    EXPECT_EQ(extents[0].startingOffset, c.start);

    ASSERT_TRUE(format.vLowLevelFormatTracks(static_cast<uint8_t>(drive), FORMAT_TYPE_FAT32, "KRVTEST", c.style, 'E'))
        << bench.capture().joined();
    VolumeInformation info;
    ASSERT_TRUE(Platform::current().volumes().volumeInformation('E', info));
    EXPECT_EQ(info.fileSystem, "FAT32");
    EXPECT_EQ(info.label, "KRVTEST");
    const std::string image = bench.portFolder(1) + "/disk.img";
    if (c.style == PARTITION_STYLE_MBR) {
        // Byte 0x1C2 is the first entry's type. 0x0C is the FAT32 type that uses LBA addressing.
        EXPECT_EQ(imageBytes(image, 0x1BE + 4, 1)[0], 0x0C) << "the FAT32 writer sets the type";
    }
    const std::string volume = work.file("volume.img");
    // Only the partition's bytes are copied out, so fsck.fat checks the volume by itself.
    ASSERT_TRUE(extractRegion(image, data.startingOffset, data.length, volume));
    ToolRun fsck = fsckFat(volume);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    // Offset 28 of a FAT boot sector is the hidden-sectors count. It must equal the partition
    // start in 512-byte sectors: 1 MiB gives 2048, 17 MiB gives 34816.
    EXPECT_EQ(le32At(imageBytes(volume, 0, 512), 28), c.start / 512) << "hidden sectors";
}

// With offset 0, MBR data starts at 1 MiB and GPT data at 17 MiB. A nonzero offset in MB puts the
// start at exactly that many MiB.
INSTANTIATE_TEST_SUITE_P(Scripts, PartitionAndFat32,
                         ::testing::Values(LayoutCase{"Mbr", PARTITION_STYLE_MBR, 0, MiB, 1},
                                           LayoutCase{"MbrOffset", PARTITION_STYLE_MBR, 4, 4 * MiB, 1},
                                           LayoutCase{"Gpt", PARTITION_STYLE_GPT, 0, 17 * MiB, 2},
                                           LayoutCase{"GptOffset", PARTITION_STYLE_GPT, 32, 32 * MiB, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// diskpart on the bench refuses what it cannot do and changes nothing: it
// works only on a disk this process holds a live claim on, so never on the
// system disk, a missing one, one nobody claimed, or a claimed disk that has
// left the bus while a disk of another port took its place.
TEST(BenchDiskPart, BadScriptsFailWithNothingChanged)
{
    TempDir work;
    InFolder here(work.path());
    // Two drives. Only port 1 is claimed, so port 2 serves as a disk nobody claimed.
    BenchFixture bench(drives({1ull << 30, 1ull << 30}));
    const int drive = bench.physicalDrive(1);
    const int other = bench.physicalDrive(2);
    const std::string image = bench.portFolder(1) + "/disk.img";
    const std::string otherImage = bench.portFolder(2) + "/disk.img";
    // Every bad case breaks this good script in exactly one way. For example, 4096 MB is past the
    // end of a 1 GiB disk.
    const std::string good = strDiskPartScript(drive, 'E', PARTITION_STYLE_MBR, 0);
    std::unique_ptr<DiskClaim> claim = claimDrive(drive);
    ASSERT_TRUE(claim);
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"unknown line", good + " format fs=ntfs quick\n"},
        {"missing disk", strDiskPartScript(9, 'E', PARTITION_STYLE_MBR, 0)},
        {"system disk", strDiskPartScript(0, 'E', PARTITION_STYLE_MBR, 0)},
        {"a disk nobody claimed", strDiskPartScript(other, 'E', PARTITION_STYLE_MBR, 0)},
        {"letter of the system", strDiskPartScript(drive, 'C', PARTITION_STYLE_MBR, 0)},
        {"offset past the end", strDiskPartScript(drive, 'E', PARTITION_STYLE_MBR, 4096)},
    };
    // The system disk's first sector is saved, because unlike the bench drives it is not compared
    // with zeros.
    const std::vector<uint8_t> systemBefore = imageBytes(bench.folder() + "/system/disk.img", 0, 512);
    const auto run = [](const char* program) {
        return Platform::current().consolePrograms().run(ConsoleCommand(program, {"/s", "s.sc"}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A temporary ofstream truncates s.sc, so each case runs only its own script.
        std::ofstream("s.sc") << c.script;
        ConsoleResult result = run("diskpart.exe");
        EXPECT_TRUE(result.started && result.finished);
        EXPECT_NE(result.exitCode, 0u) << result.output;
        // Both bench drives must still have a zeroed first sector after every refused script.
        EXPECT_EQ(imageBytes(image, 0, 512), std::vector<uint8_t>(512, 0)) << "the drive is as it was";
        EXPECT_EQ(imageBytes(otherImage, 0, 512), std::vector<uint8_t>(512, 0));
        EXPECT_EQ(imageBytes(bench.folder() + "/system/disk.img", 0, 512), systemBefore);
    }
    // The good script still succeeds afterwards, and without the .exe suffix. The refusals
    // therefore came from the scripts, not from a broken claim or bench.
    std::ofstream("s.sc") << good;
    EXPECT_EQ(run("diskpart").exitCode, 0u);

    // The claimed drive leaves and another bridge plugged in meanwhile gets
    // a number of its own: the number stays the claim's, and diskpart
    // refuses it, whatever disk the script names.
    const std::vector<uint8_t> written = imageBytes(image, 0, 512);
    // Both drives leave and only port 2 returns. The claimed number then has no disk, and the
    // returning disk needs a new number.
    ASSERT_TRUE(bench.unplug(1));
    ASSERT_TRUE(bench.unplug(2));
    ASSERT_TRUE(bench.plug(2));
    EXPECT_NE(bench.physicalDrive(2), drive) << "a claimed number is never given to an arriving disk";
    // Neither the claim's stale number nor the new disk's number is accepted.
    for (const int number : {drive, bench.physicalDrive(2)}) {
        std::ofstream("s.sc") << strDiskPartScript(number, 'E', PARTITION_STYLE_MBR, 0);
        EXPECT_NE(run("diskpart").exitCode, 0u) << number;
    }
    EXPECT_EQ(imageBytes(otherImage, 0, 512), std::vector<uint8_t>(512, 0));
    // Port 1 keeps the sector written by the good run, and port 2 stays zeroed.
    EXPECT_EQ(imageBytes(image, 0, 512), written);
}

// The drive's own letter goes with `clean`, so the same letter is given
// again whichever style the drive had and gets (as the next batch's setting
// asks); a letter alone is given though nothing else changes.
TEST(BenchDiskPart, CleanFreesTheDrivesOwnLetters)
{
    TempDir work;
    InFolder here(work.path());
    BenchFixture bench(drives({256 * MiB}));
    const int drive = bench.physicalDrive(1);
    std::unique_ptr<DiskClaim> claim = claimDrive(drive);
    ASSERT_TRUE(claim);
    const auto run = [](const std::string& script) {
        std::ofstream("s.sc") << script;
        return Platform::current().consolePrograms().run(ConsoleCommand("diskpart.exe", {"/s", "s.sc"}));
    };
    // MBR, then GPT, then MBR again on the same drive. Each script asks for E again; that succeeds
    // only if clean released the letter from the previous run.
    for (const auto& [style, offset] : {std::pair{PARTITION_STYLE_MBR, MiB}, std::pair{PARTITION_STYLE_GPT, 17 * MiB},
                                        std::pair{PARTITION_STYLE_MBR, MiB}}) {
        SCOPED_TRACE(offset);
        ConsoleResult r = run(strDiskPartScript(drive, 'E', style, 0));
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        std::vector<DiskExtent> e;
        ASSERT_TRUE(Platform::current().volumes().diskExtents('E', e) && e.size() == 1);
        EXPECT_EQ(e[0].startingOffset, offset);
    }
    // No clean here. Partition 1 is the MBR partition from the last loop pass, which starts at 1
    // MiB.
    ConsoleResult r = run("select disk " + std::to_string(drive) + "\nselect partition 1\nassign letter=K\n");
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    std::vector<DiskExtent> k;
    ASSERT_TRUE(Platform::current().volumes().diskExtents('K', k) && k.size() == 1);
    EXPECT_EQ(k[0].startingOffset, MiB);
}

// diskpart refuses the script every try: the step fails, and its error line
// and the formatter's reason carry diskpart's own words, not only its code.
TEST(Partition, DiskPartThatFailsEveryTryFailsTheStep)
{
    // Each case makes diskpart fail for a different reason. The says field is the text diskpart
    // prints, which must reach both the log and m_strFailure.
    const struct {
        const char* name;
        char letter;
        const char* use;  // another program's use of the disk after the claim
        const char* says;
    } cases[] = {
        {"the system's letter", 'C', nullptr, "The specified drive letter is not free"},
        {"a volume mounted after the claim", 'E', "mounted", "The disk is in use: PhysicalDrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLevel level;
        TempDir work;
        InFolder here(work.path());
        BenchFixture bench(drives({1ull << 30}));
        const int drive = bench.physicalDrive(1);
        std::unique_ptr<DiskClaim> claim = claimDrive(drive);
        ASSERT_TRUE(claim);
        // The hold is applied after the claim, so the claim itself succeeds and only diskpart sees
        // the disk in use.
        if (c.use) {
            std::string outcome;
            ASSERT_TRUE(bench.bench().apply(bench::BenchCommand{"hold", 1, {{"use", c.use}}}, outcome)) << outcome;
        }
        CFat32Format format(g_UsbDev);
        EXPECT_FALSE(format.vCreatePartition(c.letter, *claim, PARTITION_STYLE_MBR, 512, 0));
        const std::string name = std::to_string(drive);
        bool bSaid = false;
        // A single log line must hold all three parts: the ERR:: tag, the failing command with
        // this drive's script name, and diskpart's own words.
        for (const std::string& line : bench.capture().lines())
            bSaid = bSaid || (line.find("ERR::") != std::string::npos &&
                              line.find("vCreatePartition: ucPhysicalAddress[" + name + "] PartitionParam: /s " +
                                        strDiskPartScriptName(drive) + " Fail") != std::string::npos &&
                              line.find(c.says) != std::string::npos);
        EXPECT_TRUE(bSaid) << bench.capture().joined();
        EXPECT_NE(format.m_strFailure.find(c.says), std::string::npos) << format.m_strFailure;
        // The script is removed on failure too, and the drive's first sector stays zeroed.
        EXPECT_FALSE(std::filesystem::exists(strDiskPartScriptName(drive)));
        EXPECT_EQ(imageBytes(bench.portFolder(1) + "/disk.img", 0, 512), std::vector<uint8_t>(512, 0));
    }
}

// A claim that no longer holds its drive (the drive left the bus after it
// was claimed) starts no diskpart and writes nothing.
TEST(Partition, AClaimWhoseDriveLeftPartitionsNothing)
{
    DebugLevel level;
    TempDir work;
    InFolder here(work.path());
    BenchFixture bench(drives({1ull << 30}));
    std::unique_ptr<DiskClaim> claim = claimDrive(bench.physicalDrive(1));
    ASSERT_TRUE(claim);
    // Unplugging and replugging the same port leaves the claim without the drive it was taken on.
    ASSERT_TRUE(bench.unplug(1));
    ASSERT_TRUE(bench.plug(1));
    CFat32Format format(g_UsbDev);
    // The refusal comes before diskpart starts, as the log line and the untouched image show.
    EXPECT_FALSE(format.vCreatePartition('E', *claim, PARTITION_STYLE_MBR, 512, 0));
    EXPECT_TRUE(bench.capture().contains("has left the bus since it was claimed: no diskpart"));
    EXPECT_EQ(imageBytes(bench.portFolder(1) + "/disk.img", 0, 512), std::vector<uint8_t>(512, 0));
}

TEST(FileSystemCapacity, EightTiBAndAboveIsNtfsOnly)
{
    TempDir work;
    InFolder here(work.path());
    // One drive is 1 MiB short of 8 TiB and one is exactly 8 TiB, so the limit for NTFS-only falls
    // at 8 TiB inclusive.
    BenchFixture bench(drives({(8ull << 40) - MiB, 8ull << 40}));
    CFat32Format format(g_UsbDev);
    EXPECT_EQ(format.vCheckFileSystemCapacity(static_cast<uint8_t>(bench.physicalDrive(1))), FS_CAPACITY_ANY);
    EXPECT_EQ(format.vCheckFileSystemCapacity(static_cast<uint8_t>(bench.physicalDrive(2))), FS_CAPACITY_NTFS_ONLY);
    // No drive answers to number 9, so its capacity is reported as unknown.
    EXPECT_EQ(format.vCheckFileSystemCapacity(9), FS_CAPACITY_UNKNOWN);
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// A disk that fails a write in its FAT area fails the port's format with
// the writer's log line; the next drive, formatted after it, is untouched
// by the fault and passes.
TEST(FormatFault, WriteFaultFailsThisDriveOnly)
{
    DebugLevel level;
    TempDir work;
    InFolder here(work.path());
    BenchFixture bench(drives({1ull << 30, 1ull << 30}));
    const uint8_t first = static_cast<uint8_t>(bench.physicalDrive(1));
    const uint8_t second = static_cast<uint8_t>(bench.physicalDrive(2));
    CFat32Format format(g_UsbDev);
    std::unique_ptr<DiskClaim> firstClaim = claimDrive(first);
    std::unique_ptr<DiskClaim> secondClaim = claimDrive(second);
    ASSERT_TRUE(firstClaim && secondClaim);
    // Both drives are partitioned before the fault is added, so the fault can only hit the format
    // writes.
    ASSERT_TRUE(format.vCreatePartition('E', *firstClaim, PARTITION_STYLE_MBR, 512, 0));
    ASSERT_TRUE(format.vCreatePartition('F', *secondClaim, PARTITION_STYLE_MBR, 512, 0));
    // Snapshot of the second drive's first MiB, which covers its MBR and everything up to its
    // partition's start.
    const std::vector<uint8_t> secondBefore = imageBytes(bench.portFolder(2) + "/disk.img", 0, 1 << 20);

    bench::Fault fault;
    fault.kind = bench::FaultKind::Fail;
    // 100 writes at this offset of port 1 fail, so retries inside the format cannot get past the
    // fault.
    fault.count = 100;
    fault.offset = MiB + 64 * 1024;   // the first FAT of the volume at 1 MiB
    std::string outcome;
    ASSERT_TRUE(bench.devices().addFault(1, fault, outcome)) << outcome;

    EXPECT_FALSE(format.vLowLevelFormatTracks(first, FORMAT_TYPE_FAT32, "KRVTEST", PARTITION_STYLE_MBR, 'E'));
    EXPECT_TRUE(bench.capture().contains("vZeroSectors: WriteFile Fail , dwNumberOfBytesToWrite"));
    EXPECT_TRUE(bench.capture().contains("vLowLevelFormatTracks: bFormatVolume Fail , ucPhysicalAddress:[" +
                                         std::to_string(first) + "]"));
    // The failed format of the first drive wrote nothing to the second.
    EXPECT_EQ(imageBytes(bench.portFolder(2) + "/disk.img", 0, 1 << 20), secondBefore);

    // The same CFat32Format object then formats the second drive, so the earlier failure leaves no
    // state that blocks the next drive.
    ASSERT_TRUE(format.vLowLevelFormatTracks(second, FORMAT_TYPE_FAT32, "KRVTEST", PARTITION_STYLE_MBR, 'F'));
    VolumeInformation info;
    ASSERT_TRUE(Platform::current().volumes().volumeInformation('F', info));
    EXPECT_EQ(info.fileSystem + " " + info.label, "FAT32 KRVTEST");
}

// The step formats only a volume of the drive it was given.
TEST(FormatGuard, LetterOfAnotherDriveOrTheSystemIsRefused)
{
    DebugLevel level;
    TempDir work;
    InFolder here(work.path());
    BenchFixture bench(drives({1ull << 30, 1ull << 30}));
    const uint8_t first = static_cast<uint8_t>(bench.physicalDrive(1));
    const uint8_t second = static_cast<uint8_t>(bench.physicalDrive(2));
    CFat32Format format(g_UsbDev);
    std::unique_ptr<DiskClaim> claim = claimDrive(first);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(format.vCreatePartition('E', *claim, PARTITION_STYLE_MBR, 512, 0));
    // E belongs to the first drive, so pairing it with the second drive's number fails the
    // pre-check. Drive 0 with C is refused the same way.
    EXPECT_FALSE(format.vLowLevelFormatTracks(second, FORMAT_TYPE_FAT32, "X", PARTITION_STYLE_MBR, 'E'));
    EXPECT_FALSE(format.vLowLevelFormatTracks(0, FORMAT_TYPE_FAT32, "X", PARTITION_STYLE_MBR, 'C'));
    EXPECT_TRUE(bench.capture().contains("vLowLevelFormatTracks: Pre-Check Fail , ucPhysicalAddress:[" +
                                         std::to_string(second) + "]"));
    VolumeInformation info;
    // No FAT32 was written to E by either refused call.
    EXPECT_FALSE(Platform::current().volumes().volumeInformation('E', info)) << "E: stays unformatted";
}

// A drive of 4096-byte sectors formatted FAT32 by the step gets the cluster
// bytes a drive of 512-byte sectors of its size gets (8 KiB below 140,288
// MiB), not the table's sector count in its larger sectors, and the volume
// passes fsck.fat.
TEST(FormatFourK, Fat32ClustersAreTheTablesBytes)
{
    DebugLevel level;
    TempDir work;
    InFolder here(work.path());
    // An 8 GiB drive of 4096-byte sectors, which the partition step is also given as 4096.
    BenchFixture bench(drives({8ull << 30}, 4096));
    const uint8_t drive = static_cast<uint8_t>(bench.physicalDrive(1));
    CFat32Format format(g_UsbDev);
    std::unique_ptr<DiskClaim> claim = claimDrive(drive);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(format.vCreatePartition('E', *claim, PARTITION_STYLE_MBR, 4096, 0)) << bench.capture().joined();
    ASSERT_TRUE(format.vLowLevelFormatTracks(drive, FORMAT_TYPE_FAT32, "KRV4K", PARTITION_STYLE_MBR, 'E'))
        << bench.capture().joined();
    auto layout = bench.devices().disks().layout(1);
    ASSERT_TRUE(layout && !layout->partitions.empty());
    const PartitionInfo& data = layout->partitions[0];
    const std::string image = bench.portFolder(1) + "/disk.img";
    const std::vector<uint8_t> boot = imageBytes(image, data.startingOffset, 512);
    // Bytes 11-12 of the boot sector hold the bytes per sector, and byte 13 the sectors per
    // cluster.
    EXPECT_EQ(boot[11] | boot[12] << 8, 4096);
    // 2 sectors of 4096 bytes make 8 KiB, the same cluster a 512-byte drive gets as 16 sectors.
    // Using 16 here would give 64 KiB clusters.
    EXPECT_EQ(boot[13], 2) << "8 KiB clusters";
    const std::string volume = work.file("volume.img");
    ASSERT_TRUE(extractRegion(image, data.startingOffset, data.length, volume));
    ToolRun fsck = fsckFat(volume);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
}

}  // namespace
}  // namespace krv::test
