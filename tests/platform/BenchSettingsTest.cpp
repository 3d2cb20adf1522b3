// The bench settings file: what loads, what is refused and where, and that
// what is saved loads back unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/bench/BenchFiles.h"
#include "platform/bench/BenchSettings.h"
#include "platform/bench/LinkLine.h"
#include "tests/support/TestPlatform.h"

namespace krv::bench {
namespace {

// A hand-written file that mixes # and ; comments, a blank line, ports out of order, lower and
// mixed case values, size suffixes, a hex revision and a register list; the test below gives the
// canonical record it must yield.
const char* const kGoodFile =
    "# a bench\n"
    "[bench]\n"
    "version = 1\n"
    "ports = 3\n"
    "time_scale = 25.5\n"
    "\n"
    "[port 2]\n"
    "chip = krv752b\n"
    "link = usb3\n"
    "speed = gen1x2\n"
    "disk_size = 512M\n"
    "present = no\n"
    "revision = 0x1A\n"
    "registers = e495:14, 20000:6\n"
    "cdrom = yes\n"
    "renumber = Stale-Name\n"
    "relink_ms = 5000\n"
    "drop_ms = 250\n"
    "command_ms = 40\n"
    "link_mbps = 300\n"
    "write_mbps = 120\n"
    "usb_serial = HEX\n"
    "unit_serial = reversed\n"
    "storage_driver = uas\n"
    "storage_serial = hex\n"
    "bus_type = spaces\n"
    "storage_unit = Silent\n"
    "[port 1]\n"
    "renumber = on\n"
    "; ports may come in any order\n"
    "chip = KRV8574\n"
    "link = USB4\n"
    "disk_size = 1073741824\n"
    "[port 3]\n"
    "chip = KRV419x\n"
    "link = USB2\n"
    "speed = Full\n"
    "disk_size = 2T\n"
    "sector_size = 4096\n";

// Builds a PortSettings with the six fields every case states, leaving all others at their
// defaults so equality also checks those defaults.
PortSettings made(const char* chip, const char* link, const char* speed, uint64_t size, bool present, int revision)
{
    PortSettings p;
    p.chip = chip;
    p.link = link;
    p.speed = speed;
    p.diskSize = size;
    p.present = present;
    p.revision = revision;
    return p;
}

TEST(BenchSettings, LoadsAndCanonicalisesAHandWrittenFile)
{
    BenchSettings s;
    std::string error;
    // The second argument is only the name used in messages; the text itself comes from the
    // string.
    ASSERT_TRUE(parseBenchSettings(kGoodFile, "bench.ini", s, error)) << error;
    EXPECT_EQ(s.timeScale, 25.5);
    ASSERT_EQ(s.ports.size(), 3u);
    // Revisions not given are the chip's as shipped.
    PortSettings first = made("KRV8574", "USB4", "Gen3x2", 1ULL << 30, true, 0x10);
    first.renumber = true;
    EXPECT_EQ(s.ports[0], first);
    // Case is normalised: krv752b becomes KRV752B, usb3 becomes USB3 and gen1x2 becomes Gen1x2;
    // 512M is 512 << 20 = 536870912 bytes and present = no gives false.
    PortSettings second = made("KRV752B", "USB3", "Gen1x2", 512ULL << 20, false, 0x1A);
    // Register presets are hex address:value pairs, so "e495:14" is 0xE495 set to 0x14 and
    // "20000:6" is 0x20000 set to 0x06.
    second.registers = {{0xE495, 0x14}, {0x20000, 0x06}};
    second.cdrom = true;
    // renumber = Stale-Name sets both flags, where renumber = on, as on port 1, sets only
    // renumber.
    second.renumber = second.staleName = true;
    second.relinkMs = 5000;
    second.dropMs = 250;
    second.commandMs = 40;
    second.linkMbps = 300;
    second.writeMbps = 120;
    second.usbSerial = UsbSerialForm::Hex;
    second.unitSerial = UnitSerial::Reversed;
    second.storageDriver = StorageDriver::Uas;
    second.storageDriverGiven = true;   // the file names it
    second.storageSerial = StorageSerialForm::Hex;
    second.busType = StorageBus::Spaces;
    second.storageUnit = StorageUnit::Silent;
    EXPECT_EQ(s.ports[1], second);
    // KRV419x keeps its lower-case x, and 2T is 2 << 40 bytes; revision 0x50 is filled in because
    // the file gives none.
    PortSettings third = made("KRV419x", "USB2", "Full", 2ULL << 40, true, 0x50);
    third.sectorSize = 4096;
    EXPECT_EQ(s.ports[2], third);
    // Port 1 names no sector_size, so it must still have the 512 default.
    EXPECT_EQ(s.ports[0].sectorSize, 512u) << "512-byte sectors unless the file says otherwise";
}

TEST(BenchSettings, SaveThenLoadGivesTheSameBench)
{
    test::TempDir dir;
    BenchSettings original;
    std::string error;
    ASSERT_TRUE(parseBenchSettings(kGoodFile, "bench.ini", original, error)) << error;
    // A size that is no whole unit must survive as bytes.
    original.ports[0].diskSize = (1ULL << 30) + 512;
    ASSERT_TRUE(saveBenchSettings(dir.file("bench.ini"), original, error)) << error;
    BenchSettings loaded;
    ASSERT_TRUE(loadBenchSettings(dir.file("bench.ini"), loaded, error)) << error;
    // Compares the whole record, so every field, defaults included, must survive the save and the
    // load.
    EXPECT_EQ(loaded, original);
}

TEST(BenchSettings, SaveReplacesTheWholeFileOrNothing)
{
    test::TempDir dir;
    std::string error;
    {
        // The old content is longer than the new, so any tail left over from it would show up in
        // the comparison below.
        std::ofstream(dir.file("bench.ini")) << "old content that is much longer than the new one\n";
    }
    ASSERT_TRUE(writeFileAtomically(dir.file("bench.ini"), "new\n", error)) << error;
    std::string text;
    ASSERT_TRUE(readTextFile(dir.file("bench.ini"), text, error));
    EXPECT_EQ(text, "new\n");

    // A folder that cannot exist (its parent is a regular file) fails cleanly.
    {
        std::ofstream(dir.file("plain")) << "x";
    }
    // The parent path is a regular file, so nothing can be created under it; the call must return
    // false and the error must name the target path.
    EXPECT_FALSE(writeFileAtomically(dir.file("plain") + "/bench.ini", "x", error));
    EXPECT_NE(error.find("plain/bench.ini"), std::string::npos) << error;
}

// One refused file: a label for the trace, the text to parse, and the prefix the error must start
// with.
struct BadCase {
    const char* what;
    std::string text;
    std::string expected;  // "bench.ini:LINE: ..." prefix and a telling part
};

std::string bench1(const std::string& portBody, const std::string& extra = "")
{
    return "[bench]\nports = 1\n" + extra + "[port 1]\n" + portBody;
}

const std::string kPort = "chip = KRV8574\nlink = USB3\ndisk_size = 1G\n";

TEST(BenchSettings, BadFilesNameFileAndLine)
{
    const BadCase cases[] = {
        {"unknown chip", bench1("chip = X\nlink = USB3\ndisk_size = 1G\n"), "bench.ini:4: unknown chip 'X'"},
        {"unknown link", bench1("chip = KRV8574\nlink = FireWire\ndisk_size = 1G\n"), "bench.ini:5: unknown link 'FireWire'"},
        {"USB4 on a 752x", bench1("chip = KRV752A\nlink = USB4\ndisk_size = 1G\n"), "bench.ini:5: link USB4 needs a KRV857x"},
        {"speed of another link", bench1(kPort + "speed = Gen3x2\n"), "bench.ini:7: unknown speed 'Gen3x2' for link USB3"},
        {"x2 on a one-lane chip", bench1("chip = KRV752A\nlink = USB3\nspeed = Gen2x2\ndisk_size = 1G\n"), "bench.ini:6: KRV752A runs USB3 on one lane"},
        {"disk size suffix", bench1("chip = KRV8574\nlink = USB3\ndisk_size = 12Q\n"), "bench.ini:6: bad disk size '12Q'"},
        {"disk size not sectors", bench1("chip = KRV8574\nlink = USB3\ndisk_size = 1048577\n"), "bench.ini:6: disk size '1048577' is not a whole number of 512-byte sectors"},
        {"disk too small", bench1("chip = KRV8574\nlink = USB3\ndisk_size = 512K\n"), "bench.ini:6: disk size '512K' is smaller"},
        {"disk too large", bench1("chip = KRV8574\nlink = USB3\ndisk_size = 65T\n"), "bench.ini:6: disk size '65T' is larger"},
        {"present", bench1(kPort + "present = maybe\n"), "bench.ini:7: bad value 'maybe' for present"},
        {"reserved key", bench1(kPort + "serial = X1\n"), "bench.ini:7: key 'serial' is reserved"},
        {"pd", bench1(kPort + "pd = zilog\n"), "bench.ini:7: bad value 'zilog' for pd (none, richtek, cypress, ccg3, ccg or ite)"},
        {"unknown port key", bench1(kPort + "colour = red\n"), "bench.ini:7: unknown key 'colour' in [port 1]"},
        {"revision not hex", bench1(kPort + "revision = 1G\n"), "bench.ini:7: bad revision '1G'"},
        {"revision of another chip", bench1("chip = KRV752B\nlink = USB3\ndisk_size = 1G\nrevision = 00\n"),
         "bench.ini:7: chip KRV752B: revision 00 has major revision 0"},
        {"register without value", bench1(kPort + "registers = C895\n"), "bench.ini:7: bad register preset 'C895': no ':'"},
        {"register out of space", bench1(kPort + "registers = 30000:01\n"), "bench.ini:7: bad register preset '30000:01'"},
        {"register twice", bench1(kPort + "registers = C895:01,c895:02\n"), "bench.ini:7: bad register preset 'c895:02'"},
        {"delay text", bench1(kPort + "relink_ms = soon\n"), "bench.ini:7: bad relink_ms 'soon'"},
        {"drop after return", bench1(kPort + "relink_ms = 100\ndrop_ms = 200\n"), "bench.ini:8: drop_ms 200 is later"},
        {"cdrom", bench1(kPort + "cdrom = sometimes\n"), "bench.ini:7: bad value 'sometimes' for cdrom"},
        {"sector size", bench1(kPort + "sector_size = 1024\n"), "bench.ini:7: bad sector_size '1024' (512 or 4096)"},
        {"line of no rate", bench1(kPort + "link_mbps = 0\n"), "bench.ini:7: bad link_mbps '0' (whole Mbit/s of payload, 1..100000, or none)"},
        {"line rate in words", bench1(kPort + "link_mbps = fast\n"), "bench.ini:7: bad link_mbps 'fast'"},
        {"drive write rate of none", bench1(kPort + "write_mbps = 0\n"), "bench.ini:7: bad write_mbps '0'"},
        {"disk size not whole 4K sectors", bench1("chip = KRV8574\nlink = USB3\ndisk_size = 1049088\nsector_size = 4096\n"),
         "bench.ini:7: disk size 1049088 is not a whole number of 4096-byte sectors"},
        {"renumber", bench1(kPort + "renumber = stale\n"), "bench.ini:7: bad value 'stale' for renumber (yes, no or stale-name)"},
        {"bus type", bench1(kPort + "bus_type = firewire\n"),
         "bench.ini:7: bad value 'firewire' for bus_type (usb, scsi, sata or spaces)"},
        {"unit serial", bench1(kPort + "unit_serial = usb\n"),
         "bench.ini:7: bad value 'usb' for unit_serial (serial, disk, reversed or none)"},
        {"UAS on USB 2", bench1("chip = KRV8574\nlink = USB2\ndisk_size = 1G\nstorage_driver = uas\n"),
         "bench.ini:7: storage_driver uas needs a USB 3 link"},
        {"silent storage unit on a PCIe tunnel", bench1("chip = KRV8574\nlink = USB4\ndisk_size = 1G\nstorage_unit = silent\n"),
         "bench.ini:7: storage_unit silent needs a USB link"},
        {"unknown bench key", bench1(kPort, "hosts = 2\n"), "bench.ini:3: unknown key 'hosts' in [bench]"},
        {"duplicate key", bench1(kPort + "chip = KRV8575\n"), "bench.ini:7: duplicate key 'chip' (first on line 4)"},
        {"missing key", bench1("chip = KRV8574\nlink = USB3\n"), "bench.ini:3: [port 1] has no 'disk_size' key"},
        {"port beyond count", bench1(kPort) + "[port 2]\n" + kPort, "bench.ini:7: [port 2] but the bench has 1 port"},
        {"missing port section", "[bench]\nports = 2\n[port 1]\n" + kPort, "bench.ini: no [port 2] section"},
        {"port 0", "[bench]\nports = 1\n[port 0]\n", "bench.ini:3: bad port section [port 0]"},
        {"port count", "[bench]\nports = 33\n", "bench.ini:2: bad port count '33'"},
        {"no port count", "[bench]\ntime_scale = 2\n", "bench.ini:1: [bench] has no 'ports' key"},
        {"no bench section", "", "bench.ini: no [bench] section"},
        {"newer version", "[bench]\nversion = 2\n", "bench.ini:2: settings version 2 is newer"},
        {"time scale range", bench1(kPort, "time_scale = 0.5\n"), "bench.ini:3: time scale 0.5 out of range"},
        {"time scale text", bench1(kPort, "time_scale = fast\n"), "bench.ini:3: bad time scale 'fast'"},
        {"key outside section", "ports = 1\n", "bench.ini:1: key 'ports' outside a section"},
        {"not a key line", "[bench]\nports 1\n", "bench.ini:2: expected 'key = value'"},
        {"unknown section", "[host]\n", "bench.ini:1: unknown section [host]"},
        {"unclosed section", "[bench\n", "bench.ini:1: section header '[bench' lacks"},
        {"duplicate section", "[bench]\nports = 1\n[bench]\n", "bench.ini:3: duplicate section [bench] (first on line 1)"},
    };
    // Each case is traced with its label so a failure names the case that broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BenchSettings s;
        // A sentinel that no case sets, so a parser that filled in part of the record before
        // refusing would be caught by the final check.
        s.timeScale = 7;
        std::string error;
        EXPECT_FALSE(parseBenchSettings(c.text, "bench.ini", s, error));
        // A prefix check: the expected text is the start of the message, which may go on with more
        // detail.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        EXPECT_EQ(s.timeScale, 7) << "a refused file must leave the record alone";
    }
}

// A port with no line at all is written as such and read back as such.
TEST(BenchSettings, APortWithNoLineIsSavedAndLoadedAsNone)
{
    test::TempDir dir;
    BenchSettings s;
    std::string error;
    // "None" is accepted in any case here, while the saved file spells it in lower case.
    ASSERT_TRUE(parseBenchSettings(bench1(kPort + "link_mbps = None\n"), "bench.ini", s, error)) << error;
    ASSERT_EQ(s.ports.size(), 1u);
    EXPECT_EQ(s.ports[0].linkMbps, kNoLine);
    // kNoLine is a marker in linkMbps, and portLineMbps turns it into a rate of 0.
    EXPECT_EQ(portLineMbps(s.ports[0]), 0u) << "no line carries at no rate";
    ASSERT_TRUE(saveBenchSettings(dir.file("bench.ini"), s, error)) << error;
    std::string text;
    ASSERT_TRUE(readTextFile(dir.file("bench.ini"), text, error));
    EXPECT_NE(text.find("link_mbps = none\n"), std::string::npos) << text;
    BenchSettings loaded;
    ASSERT_TRUE(loadBenchSettings(dir.file("bench.ini"), loaded, error)) << error;
    EXPECT_EQ(loaded, s);
}

TEST(BenchSettings, DiskSizesAndTheirSpelling)
{
    // Pairs of text and bytes, with 0 marking text that must be refused; 4KiB is 4096 bytes and
    // below the minimum, like the 512K of the bad-file cases.
    const std::pair<const char*, uint64_t> good[] = {
        {"256G", 256ULL << 30}, {"512m", 512ULL << 20}, {"1048576", 1ULL << 20},
        {"4KiB", 0}, {"2TB", 2ULL << 40}, {"64T", 64ULL << 40}, {"1536K", 1536ULL << 10},
    };
    // Suffixes are binary and any case, and B or iB may follow: 1536K is 1536 << 10 = 1572864
    // bytes, and 64T is accepted while 65T is refused above.
    for (auto [text, bytes] : good) {
        SCOPED_TRACE(text);
        uint64_t got = 0;
        std::string why;
        if (bytes == 0) {  // below the minimum
            EXPECT_FALSE(parseDiskSize(text, got, why));
            continue;
        }
        ASSERT_TRUE(parseDiskSize(text, got, why)) << why;
        EXPECT_EQ(got, bytes);
        uint64_t again = 0;
        // Each accepted size must read back to the same number of bytes from its own formatted
        // text.
        ASSERT_TRUE(parseDiskSize(formatDiskSize(got), again, why));
        EXPECT_EQ(again, bytes);
    }
    // 1536K is 1.5M, so it stays in K rather than take a fraction, while 1 << 40 is a whole 1T.
    EXPECT_EQ(formatDiskSize(1536ULL << 10), "1536K");
    EXPECT_EQ(formatDiskSize(1ULL << 40), "1T");
    uint64_t got = 0;
    std::string why;
    // Refused: empty text, a unit with no number, a sign, a fraction, trailing characters and a
    // number too large for 64 bits.
    for (const char* bad : {"", "G", "-1G", "1.5G", "1GB2", "99999999999999999999999"})
        EXPECT_FALSE(parseDiskSize(bad, got, why)) << bad;
}

TEST(BenchSettings, APipeWhereABenchFileBelongsIsRefusedAtOnce)
{
    // Neither the settings nor a port's state may leave the bench (or
    // krvbench) waiting in open() for a writer that never comes.
    test::TempDir dir;
    const std::string settings = dir.file("bench.ini");
    // A named pipe where the settings file belongs; opening it to read would block until some
    // writer came.
    ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
    BenchSettings loaded;
    std::string error;
    EXPECT_FALSE(loadBenchSettings(settings, loaded, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    const std::string state = dir.file("state.ini");
    ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
    std::string text;
    // readTextFile refuses the pipe as well, and its error names the path.
    EXPECT_FALSE(readTextFile(state, text, error));
    EXPECT_NE(error.find(state), std::string::npos) << error;
}

}  // namespace
}  // namespace krv::bench
