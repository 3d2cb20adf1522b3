// The FAT32 writer's own rules: the FAT holds an entry for every cluster,
// failed writes fail the format, C: is never formatted, and the sectors
// carry the label, the volume id and the time as the production line sets
// them.
#include <gtest/gtest.h>

#include <fstream>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "format/Fat32Format.h"
#include "tests/format/FormatCheckers.h"
#include "tests/format/ImageVolumePlatform.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

// No error is checked: if the file is shorter than offset plus length, the bytes not read stay
// zero, because the vector starts zeroed.
std::vector<uint8_t> readAt(const std::string& path, uint64_t offset, size_t length)
{
    std::vector<uint8_t> bytes(length);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
}

uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }
// Little-endian: le32 joins two le16 halves, the low half first, as FAT stores its fields.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

TEST(Fat32Layout, FatHasAnEntryForEveryClusterWhereTheFirstGuessIsShort)
{
    struct Case {
        uint64_t sectors;
        uint32_t bps, spc;
    } cases[] = {{70101, 512, 1}, {16777216, 512, 16}, {70000, 512, 1}, {1u << 29, 4096, 128}};
    int shortGuesses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        Fat32Layout layout;
        ASSERT_EQ(eComputeFat32Layout(c.sectors, c.bps, c.spc, layout), EFat32Fit::eOk);
        // FAT entries are 4 bytes each, so the FAT's bytes over 4 must cover every cluster plus
        // the two reserved entries.
        EXPECT_GE(uint64_t{layout.dwFatSize} * c.bps / 4, layout.ullClusterCount + 2);
        // Data clusters are what is left after 32 reserved sectors and two FAT copies, divided by
        // the cluster size in sectors.
        EXPECT_EQ(layout.ullClusterCount, (c.sectors - 32 - 2ull * layout.dwFatSize) / c.spc);
        // One cluster less than the total is free, the one the root directory takes.
        EXPECT_EQ(layout.dwFreeClusters, layout.ullClusterCount - 1);
        // The area to zero is the reserved sectors, both FATs and the root directory's single
        // cluster.
        EXPECT_EQ(layout.dwSectorsToClear, 32 + 2 * layout.dwFatSize + c.spc);
        // Where the first guess already fits, it is kept as it is.
        const uint32_t guess = dwFat32FirstGuessFatSize(c.sectors, 32, c.spc, 2, c.bps);
        const uint64_t guessClusters = (c.sectors - 32 - 2ull * guess) / c.spc;
        // A guess is short when its bytes cannot hold an entry for each cluster it leaves plus
        // two; only then may the layout differ from the guess.
        if ((guessClusters + 2) * 4 > uint64_t{guess} * c.bps)
            ++shortGuesses;
        else
            EXPECT_EQ(layout.dwFatSize, guess);
    }
    EXPECT_EQ(shortGuesses, 2) << "70,101 sectors and 8 GiB are the sizes the first guess misses";
}

TEST(Fat32Layout, ClusterCountOutsideFat32IsRefused)
{
    Fat32Layout layout;
    // At 16 sectors per cluster, 70,101 sectors give too few clusters for FAT32; eFitFat32Layout
    // instead falls back to 1 sector per cluster.
    EXPECT_EQ(eComputeFat32Layout(70101, 512, 16, layout), EFat32Fit::eTooFewClusters);
    EXPECT_EQ(eFitFat32Layout(70101, 512, 16, layout), EFat32Fit::eOk);
    EXPECT_EQ(layout.dwSectorsPerCluster, 1u);
    // 65,536 sectors is too small even after the fallback.
    EXPECT_EQ(eFitFat32Layout(65536, 512, 16, layout), EFat32Fit::eTooFewClusters);
    EXPECT_EQ(eComputeFat32Layout(0xFFFFFFFEull, 512, 1, layout), EFat32Fit::eTooManyClusters);
    // A cluster of 3 sectors and a 520-byte sector are both refused as bad parameters.
    EXPECT_EQ(eComputeFat32Layout(100000, 512, 3, layout), EFat32Fit::eBadParameter);
    EXPECT_EQ(eComputeFat32Layout(100000, 520, 1, layout), EFat32Fit::eBadParameter);
}

TEST(Fat32ClusterTables, SizesOfTheProductionStepAndOfTheWriter)
{
    // By the drive's MiB and sector size: the table's cluster bytes (a 125 GB
    // drive 8 KiB, 500 GB 32 KiB), never more than FAT's 32 KiB (1 TB, or a
    // size that cannot be read), in the drive's own sectors.
    struct Case {
        uint32_t mib, bytesPerSector, sectors;
    } cases[] = {
        {0, 512, 64},        {119209, 512, 16}, {140288, 512, 16}, {140289, 512, 32},  {280577, 512, 64},
        {476837, 512, 64},   {953869, 512, 64}, {0, 4096, 8},      {119209, 4096, 2},  {140289, 4096, 4},
        {280577, 4096, 8},   {953869, 4096, 8}, {119209, 1024, 8}, {953869, 2048, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dwFat32ClusterSectorsForDisk(c.mib, c.bytesPerSector), c.sectors) << c.mib << " " << c.bytesPerSector;
    TestPlatform platform;
    CFat32Format format(g_UsbDev);
    // The results fit a first argument in KiB: 32 KiB over 512-byte sectors is 64, and 4 KiB over
    // 4096-byte sectors is 1.
    EXPECT_EQ(format.ucGetSPC(32, 512), 64);
    EXPECT_EQ(format.ucGetSPC(4, 4096), 1);
    // Sectors per cluster chosen by volume bytes and sector size: 512 MiB gives 1, 8 GiB gives 8
    // at 512 bytes, and 40 GiB at 4096 bytes gives 8.
    EXPECT_EQ(format.bGetSectorsPerCluster(512ull << 20, 512), 1);
    EXPECT_EQ(format.bGetSectorsPerCluster(8192ull << 20, 512), 8);
    EXPECT_EQ(format.bGetSectorsPerCluster(40ull << 30, 4096), 8);
}

// Lets the debug log through to the captured output for one test.
struct DebugLevel {
    // The level is reset to 0 on destruction, so the log passes only for the test that holds a
    // DebugLevel.
    DebugLevel() { vDEBUG_SetLevel(4); }
    ~DebugLevel() { vDEBUG_SetLevel(0); }
};

TEST(Fat32Param, MoreThan128SectorsPerClusterIsRefused)
{
    DebugLevel level;
    TestPlatform platform;
    CFat32Format format(g_UsbDev);
    EXPECT_TRUE(format.bSetFormatParam('E', 128, 1));
    // A refused call also clears what the accepted call before it set: the drive letter, cluster
    // size and extended-partition flag go back to their markers.
    EXPECT_FALSE(format.bSetFormatParam('E', 129, 1));
    EXPECT_EQ(format.m_cDriveLetter, FORMAT_NO_DRIVE_LETTER);
    EXPECT_EQ(format.m_iClusterSize, FORMAT_CLUSTER_SIZE_REFUSED);
    EXPECT_EQ(format.m_ucUseExtendedPartitionInfo, 0);
    // The refused request is logged with its arguments, which needs the DebugLevel above.
    EXPECT_TRUE(platform.capture().contains("bSetFormatParam: cDriveLetter E , iClusterSize 129"));
}

class Fat32WriterTest : public ::testing::Test {
protected:
    // Every field of spec, including the fault settings, must be set before attach, because attach
    // copies the spec into a new state; a failed ASSERT here leaves only attach.
    void attach(uint64_t bytes = 64ull << 20, uint32_t bps = 512)
    {
        spec.path = dir.file("volume.img");
        spec.bytes = bytes;
        spec.bytesPerSector = bps;
        ASSERT_TRUE(platform.attach(spec));
    }
    // Members are destroyed in reverse order, so the platform closes the image and restores the
    // previous platform before dir deletes the folder holding it.
    DebugLevel level;
    TempDir dir;
    ImageVolumePlatform platform;
    ImageVolumeSpec spec;
};

TEST_F(Fat32WriterTest, SectorsCarryTheLabelVolumeIdAndTime)
{
    LocalTime t;
    t.year = 2026, t.month = 3, t.day = 14, t.hour = 15, t.minute = 9, t.second = 26, t.millisecond = 530;
    // The clock is pinned before the format, so the volume id and the label entry's time and date
    // below can be worked out exactly.
    platform.virtualClock().pinLocalTime(t);
    attach();
    CFat32Format format(g_UsbDev);
    ASSERT_TRUE(format.bSetFormatParam('D', 0, 0));
    ASSERT_TRUE(format.bFormatVolume("KRV01"));
    // The image is released before its bytes are read back.
    platform.close();

    const std::vector<uint8_t> boot = readAt(spec.path, 0, 512);
    EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "MSWIN4.1");
    // ImageVolumeSpec puts the partition at 1 MiB by default, and 1,048,576 / 512 is 2048.
    EXPECT_EQ(le32(boot, 28), 2048u) << "hidden sectors: the partition's start";
    // The high word is year plus minute plus hour×256: 2026 + 9 + 3840 = 5875. The low word is day
    // plus month×256 plus 53 (the 530 ms in hundredths) plus second×256: 14 + 768 + 53 + 6656 =
    // 7491.
    const uint32_t id = (2026 + 9 + (15 << 8)) << 16 | (14 + (3 << 8) + 53 + (26 << 8));
    EXPECT_EQ(le32(boot, 67), id);
    // The label is padded with spaces to 11 bytes, as in the root directory entry below.
    EXPECT_EQ(std::string(boot.begin() + 71, boot.begin() + 82), "KRV01      ");
    EXPECT_EQ(readAt(spec.path, 6 * 512, 512), boot) << "backup boot sector";
    EXPECT_EQ(readAt(spec.path, 7 * 512, 512), readAt(spec.path, 512, 512)) << "backup FS information";

    // The root directory's first sector, as the writer recorded it, in 512-byte sectors.
    const uint64_t root = uint64_t{format.m_dwRootDirectorySector} * 512;
    const std::vector<uint8_t> entry = readAt(spec.path, root, 32);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "KRV01      ");
    EXPECT_EQ(entry[11], 0x08);
    EXPECT_EQ(le16(entry, 22), (15u << 11) | (9u << 5) | (26 % 16 + 1));
    // 46 is 2026 less 1980, in bits 9 and up, with the month in bits 5 to 8 and the day below.
    EXPECT_EQ(le16(entry, 24), (46u << 9) | (3u << 5) | 14);
    for (uint32_t fat = 0; fat < 2; ++fat) {
        // The FAT copies start after the 32 reserved sectors, the second one FAT size further on;
        // the first three entries of each are checked.
        const std::vector<uint8_t> first = readAt(spec.path, (32ull + fat * format.m_dwFatSize) * 512, 12);
        EXPECT_EQ(le32(first, 0), 0x0FFFFFF8u);
        EXPECT_EQ(le32(first, 4), 0x0FFFFFFFu);
        EXPECT_EQ(le32(first, 8), 0x0FFFFFFFu);
    }
    // The writer logs its free cluster count, which reaches the captured output only through
    // DebugLevel.
    EXPECT_TRUE(platform.capture().contains("Free Clusters"));
    EXPECT_EQ(fsckFat(spec.path).exitCode, 0);
}

TEST_F(Fat32WriterTest, DriveCIsNeverFormatted)
{
    attach();
    CFat32Format format(g_UsbDev);
    ASSERT_TRUE(format.bSetFormatParam('C', 0, 0));
    EXPECT_FALSE(format.bFormatVolume("X"));
    EXPECT_TRUE(platform.capture().contains("bFormatVolume: Force not to Do Format C"));
    // No write reached the image at all, not even a zeroed sector before the refusal.
    EXPECT_EQ(platform.state().writes, 0u);
}

// The metadata goes out in bursts from page-aligned memory, as a volume
// without buffering takes them: one burst, several bursts, 4 KiB sectors.
TEST_F(Fat32WriterTest, BurstsComeFromPageAlignedMemory)
{
    struct Case {
        uint64_t bytes;
        uint32_t bps;
        int32_t cluster;
    } cases[] = {{64ull << 20, 512, 0}, {8ull << 30, 512, 8}, {8ull << 30, 4096, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes >> 20) + " MiB, " + std::to_string(c.bps) + "-byte sectors");
        attach(c.bytes, c.bps);
        CFat32Format format(g_UsbDev);
        ASSERT_TRUE(format.bSetFormatParam('D', c.cluster, 0));
        ASSERT_TRUE(format.bFormatVolume("KRV01"));
        // An 8 GiB volume must take more than one write, while 64 MiB needs at least one.
        EXPECT_GT(platform.state().writes, c.bytes > (1ull << 30) ? 1u : 0u);
        // ImageVolume counts each write whose buffer address is not a multiple of 4096.
        EXPECT_EQ(platform.state().unalignedWrites, 0u);
        // The image is closed before fsck.fat reads it; the next case's attach starts a new empty
        // image anyway.
        platform.close();
        EXPECT_EQ(fsckFat(spec.path).exitCode, 0);
    }
}

TEST_F(Fat32WriterTest, FailedOrShortWriteFailsTheFormat)
{
    struct Case {
        const char* name;
        uint64_t faultOffset;
        bool shortWrite;
    } cases[] = {{"boot area fails", 0, false},
                 {"second FAT fails", 1ull << 20, false},
                 {"short write", 512 * 1024, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spec.faultOffset = c.faultOffset;
        spec.shortWrite = c.shortWrite;
        attach(600ull << 20);
        CFat32Format format(g_UsbDev);
        ASSERT_TRUE(format.bSetFormatParam('D', 0, 0));
        EXPECT_FALSE(format.bFormatVolume("KRV01"));
        EXPECT_TRUE(platform.capture().contains("vZeroSectors: WriteFile Fail"));
        // Even a failed format must have dismounted the volume before it gave up.
        EXPECT_TRUE(platform.state().dismounted) << "the volume is still let go of";
        // The capture is cleared so the next case's log check sees only its own output.
        platform.capture().clear();
    }
}

}  // namespace
}  // namespace krv::test
