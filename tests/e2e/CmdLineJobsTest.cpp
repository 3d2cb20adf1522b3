// The production tool's command-line jobs, run as a production script runs
// them: one option, no window, the exit code as the shell sees it, the report
// files byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/CmdLineJobs.h"
#include "app/CmdLineUsage.h"
#include "tests/e2e/CmdLineRun.h"
#include "tests/support/ProductionRunSetup.h"

namespace {

using krv::test::CmdLineRun;
using krv::test::countOf;
using krv::test::ToolRun;

// The shell's view of an exit code.
int shell(int32_t code) { return code & 0xFF; }

// A USB4 image whose identity fields all differ, so that a field taken from
// the wrong bytes or in the wrong order shows in the csv.
std::string usb4Image()
{
    std::string image(128, '\xFF');
    const unsigned char fields[][2] = {
        {84, 0x9A}, {85, 0x78}, {86, 0x56}, {87, 0x34}, {88, 0x12}, {89, 0x30},  // component ID 0123456789A
        {92, 0x9A}, {93, 0x3E},                                                  // U4 vendor ID 3E9A
        {94, 0x73}, {95, 0x85},                                                  // U4 product ID 8573
        {96, 0x66}, {97, 0x06}, {98, 0x0B}, {99, 0xA0},                          // test ID A00B0666
        {100, 0x15}, {101, 0x39},                                                // BCD product ID 3915
        {102, 0x5A},                                                             // product HW 5A
        {108, 0xE7}, {109, 0x00},                                                // TBT3 vendor ID 00E7
        {110, 0x74}, {111, 0x85},                                                // TBT3 model ID 8574
        {112, 0xE3},                                                             // TBT3 model revision
        {116, 0x4B}, {117, 0x2C},                                                // PCIe vendor ID 2C4B
        {118, 0x75}, {119, 0x85},                                                // PCIe device ID 8575
    };
    for (const auto& f : fields)
        image[f[0]] = static_cast<char>(f[1]);
    return image;
}

class CmdLineJobsTest : public ::testing::Test {
protected:
    // Two drives: a USB4 drive on a USB 3 tunnel, and a plain USB 3 one.
    void SetUp() override
    {
        krv::test::writeFile(run.programFolder() + "/u4.bin", usb4Image());
        run.createBench({"--ports", "2", "--link", "1=USB4-U3", "--speed", "1=Gen2x2", "--firmware",
                         "1=230915010203", "--serial", "1=SERIAL0001", "--usb4-config",
                         "1=" + run.programFolder() + "/u4.bin", "--firmware", "2=240102030405", "--serial",
                         "2=SERIAL0002", "--registers", "2=E302:80"});
        run.writeSettings();
    }

    CmdLineRun run;
};

TEST_F(CmdLineJobsTest, ReportsOfEveryDrive)
{
    const std::string settings = krv::test::readFile(run.settingsPath());

    ToolRun version = run.run({"/V"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(run.currentFile("KRV8574Version.txt"), "0:230915_01_02_03\r\n1:240102_03_04_05\r\n");

    ToolRun info = run.run({"/O"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(run.currentFile("KRV857xDeviceInfo.txt"),
              "Port[0]\r\nStatus[]\r\nVID[2C4B]\r\nPID[8574]\r\nSN[SERIAL0001]\r\nFW[230915010203]\r\nCC[1]\r\n"
              "U4[U3 TNL]\r\n\r\n"
              "Port[1]\r\nStatus[PLUSx1]\r\nVID[2C4B]\r\nPID[8574]\r\nSN[SERIAL0002]\r\nFW[240102030405]\r\nCC[2]\r\n"
              "U4[Legacy]\r\n\r\n");

    // Two runs on one day: one file, one header, the rows of both runs.
    for (int i = 0; i < 2; ++i) {
        ToolRun csv = run.run({"/O4"});
        EXPECT_EQ(csv.exitCode, 0) << csv.err;
    }
    std::string csvName;
    for (const auto& entry : std::filesystem::directory_iterator(run.currentFolder()))
        if (entry.path().filename().string().rfind("U4Data_", 0) == 0)
            csvName = entry.path().filename().string();
    ASSERT_FALSE(csvName.empty());
    const std::string csv = run.currentFile(csvName);
    const std::string header =
        "Component ID,U4 Vendor ID,U4 Product ID,U4 Test ID,BCD Product ID,Product HW,TBT3 Vendor ID,TBT3 Model ID,"
        "TBT3 Model Revision,PCIE Vendor ID,PCIE Device ID,UUID\r\n";
    const std::string row0 = "0123456789A,3E9A,8573,A00B0666,3915,5A,00E7,8574,E3,2C4B,8575,3E9A-0123456789A-0\r\n";
    EXPECT_EQ(csv.rfind(header, 0), 0u) << csv;
    EXPECT_EQ(countOf(csv, "Component ID"), 1);
    EXPECT_EQ(countOf(csv, row0), 2);
    EXPECT_EQ(countOf(csv, "\r\n"), 5);
    EXPECT_EQ(countOf(csv, "\n"), 5);

    // A command-line run writes nothing into the operator's settings file.
    EXPECT_EQ(krv::test::readFile(run.settingsPath()), settings);
}

TEST_F(CmdLineJobsTest, TheFirstDriveDecides)
{
    const struct {
        std::vector<std::string> args;
        int32_t code;
    } first[] = {
        {{"/CC"}, CMDLINE_EXIT_CC_FLIP1},
        {{"/SPD"}, 6},  // USB 3 tunnel, Gen2x2
        {{"/C:230915010203"}, CMDLINE_EXIT_OK},
        {{"/C:230915010204"}, CMDLINE_EXIT_FW_DIFFERS},
        {{"/C:ZZZZZZZZZZZZ"}, CMDLINE_EXIT_FW_DIFFERS},  // no version a bridge has, still compared
        // What stands before "/C:" is dropped: the shorter version is compared.
        {{"X/C:23091501020"}, CMDLINE_EXIT_FW_DIFFERS},
    };
    for (const auto& c : first) {
        ToolRun r = run.run(c.args);
        EXPECT_EQ(r.exitCode, shell(c.code)) << c.args[0] << "\n" << r.err;
    }
    // With the first drive gone, the second is the first.
    ASSERT_EQ(run.krvbench("unplug", {"1"}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        int32_t code;
    } second[] = {
        {{"/CC"}, CMDLINE_EXIT_CC_FLIP2},
        {{"/SPD"}, 3},  // legacy USB, SuperSpeed Plus
        {{"/C:240102030405"}, CMDLINE_EXIT_OK},
    };
    for (const auto& c : second) {
        ToolRun r = run.run(c.args);
        EXPECT_EQ(r.exitCode, shell(c.code)) << c.args[0] << "\n" << r.err;
    }
}

TEST(CmdLineJobsOtherTest, VersionCheckIgnoresCaseAndCcWithoutOrientationFails)
{
    CmdLineRun run;
    run.createBench({"--ports", "1", "--firmware", "23091501ABCD", "--speed", "Gen1x1", "--registers", "E302:00"});
    run.writeSettings();
    EXPECT_EQ(run.run({"/C:23091501abcd"}).exitCode, 0);
    EXPECT_EQ(run.run({"/C:23091501ABCD"}).exitCode, 0);
    EXPECT_EQ(run.run({"/CC"}).exitCode, shell(CMDLINE_EXIT_FAILED));
    EXPECT_EQ(run.run({"/SPD"}).exitCode, 1);  // legacy USB, SuperSpeed
}

TEST(CmdLineJobsOtherTest, AJobOnTheFactorySettingsSaysSo)
{
    CmdLineRun run;
    run.createBench({"--ports", "1"});
    krv::test::writeFile(run.settingsPath(), "this is no settings file\r\n");
    ToolRun r = run.run({"/V"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The message file holds the loader's line alone; the rest is said on
    // stderr.
    EXPECT_EQ(run.currentFile("ProgramMSG.txt"), "0 Line of Configuration String in INI file is invalid !\r\n\r\n");
    EXPECT_NE(r.err.find("Settings file kv_mp_Toolv0.6.ini not loaded: the factory settings are used"),
              std::string::npos)
        << r.err;
}

// A settings file that is there but does not load: the jobs that write to
// drives end with the settings' code before any scan, saying why without the
// machine's paths; a job that only reads goes on with the factory settings.
// One test per damage: each starts the tool four times, and a table of them
// all in one test outgrew the test's time on a small loaded machine.
struct SettingsDamage {
    const char* name;
    std::function<void(CmdLineRun&)> damage;
};

const SettingsDamage kSettingsDamages[] = {
    {"RandomBytes",
     [](CmdLineRun& run) {
         std::string bytes(20000, '\0');
         for (size_t i = 0; i < bytes.size(); ++i)
             bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
         krv::test::writeFile(run.settingsPath(), bytes);
     }},
    {"AnotherVersion",
     [](CmdLineRun& run) {
         std::string text = krv::test::readFile(run.settingsPath());
         text.replace(text.find("version=1009"), 12, "version=99999");
         krv::test::writeFile(run.settingsPath(), text);
     }},
    {"ABadField",
     [](CmdLineRun& run) {
         std::string text = krv::test::readFile(run.settingsPath());
         text.replace(text.find("serial_number=AAAABBBB0001"), 26, "serial_number=" + std::string(60, '7'));
         krv::test::writeFile(run.settingsPath(), text);
     }},
    // The loader's own box (the value cut at the field) goes to the message
    // file too.
    {"AValueOf5000Characters",
     [](CmdLineRun& run) {
         std::string text = krv::test::readFile(run.settingsPath());
         text.replace(text.find("serial_number=AAAABBBB0001"), 26, "serial_number=" + std::string(5000, '7'));
         krv::test::writeFile(run.settingsPath(), text);
     }},
    {"ANamedPipe",
     [](CmdLineRun& run) {
         std::filesystem::remove(run.settingsPath());
         ::mkfifo(run.settingsPath().c_str(), 0644);
     }},
    {"ThreeGiB", [](CmdLineRun& run) { std::filesystem::resize_file(run.settingsPath(), 3ULL << 30); }},
    {"Missing", [](CmdLineRun& run) { std::filesystem::remove(run.settingsPath()); }},
};

struct CmdLineJobsOnDamagedSettings : ::testing::TestWithParam<SettingsDamage> {};

TEST_P(CmdLineJobsOnDamagedSettings, AWritingJobOnASettingsFileThatDidNotLoadEndsBeforeTouchingADrive)
{
    const SettingsDamage& c = GetParam();
    CmdLineRun run;
    run.createBench({"--ports", "1"});
    krv::test::writeRunFiles(run.programFolder());
    run.writeSettings([&](IniRecord& r) { krv::test::setRunSettings(r, run.programFolder()); });
    c.damage(run);
    for (const char* option : {"/S", "/PC", "/RST"}) {
        std::filesystem::remove(run.currentFolder() + "/ProgramMSG.txt");
        ToolRun r = run.run({option});
        EXPECT_FALSE(r.timedOut) << option;
        EXPECT_EQ(r.exitCode, shell(CMDLINE_EXIT_BAD_OPTION)) << option << "\n" << r.err;
        EXPECT_EQ(countOf(r.err, "Start Scan USB Port"), 0) << option;
        const std::string message = run.currentFile("ProgramMSG.txt");
        EXPECT_NE(message.find(std::string("Settings file kv_mp_Toolv0.6.ini not loaded: ") + option +
                               " writes no drive"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find(run.programFolder()), std::string::npos) << message;
    }
    // Nothing reached the bridge, not even a scan's question.
    EXPECT_EQ(run.krvbench("log", {"1"}).out.find("E3"), std::string::npos);
    EXPECT_EQ(countOf(run.krvbench("log", {"1"}).out, "E8 50"), 0);
    // A reading job still runs, on the factory settings, and says so on
    // stderr; the message file keeps to the loader's lines (none when the
    // file is missing: then there is no message file).
    std::filesystem::remove(run.currentFolder() + "/ProgramMSG.txt");
    ToolRun version = run.run({"/V"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_NE(version.err.find("the factory settings are used"), std::string::npos) << version.err;
    if (std::string(c.name) == "Missing") {
        EXPECT_FALSE(run.hasCurrentFile("ProgramMSG.txt")) << run.currentFile("ProgramMSG.txt");
    } else if (run.hasCurrentFile("ProgramMSG.txt")) {
        const std::string message = run.currentFile("ProgramMSG.txt");
        EXPECT_EQ(message.find("not loaded"), std::string::npos) << message;
        EXPECT_EQ(message.find(run.programFolder()), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, CmdLineJobsOnDamagedSettings, ::testing::ValuesIn(kSettingsDamages),
                         [](const ::testing::TestParamInfo<SettingsDamage>& info) { return info.param.name; });

// Settings Start refuses before it writes anything: the configuration
// formats that build no image, waits no line can mean, and a serial number
// that would wrap around by the end of the run. Each ends "/S" with its code
// and a message naming the setting; no bridge gets a configuration or
// firmware write, and the settings file keeps what it held.
struct StartRefusal {
    std::string name;
    int ports;
    std::function<void(IniRecord&)> settings;
    // Lines of the settings file as the operator wrote them (key, value).
    std::vector<std::pair<std::string, std::string>> lines;
    int32_t code;
    std::string message;
    // Files of the program folder as the station has them.
    std::function<void(const std::string& programFolder)> files = {};
};

void PrintTo(const StartRefusal& c, std::ostream* os) { *os << c.name; }

// The text with the value of `key`'s line replaced.
std::string withValue(std::string text, const std::string& key, const std::string& value)
{
    const size_t at = text.find("\n" + key + "=");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos)
        return text;
    const size_t from = at + 2 + key.size();
    const size_t end = text.find_first_of("\r\n", from);
    return text.replace(from, end - from, value);
}

// The EEPROM files of a port's bridge, by name.
std::map<std::string, std::string> storedImages(const CmdLineRun& run, int port)
{
    std::map<std::string, std::string> images;
    char folder[16];
    std::snprintf(folder, sizeof folder, "/ports/%02d", port);
    for (const auto& entry : std::filesystem::directory_iterator(run.benchFolder() + folder))
        if (entry.path().extension() == ".bin")
            images[entry.path().filename().string()] = krv::test::readFile(entry.path().string());
    return images;
}

const StartRefusal kStartRefusals[] = {
    {"ConfigFormat2", 1, [](IniRecord& r) { r.config_format = 2; }, {}, CMDLINE_EXIT_BAD_OPTION,
     "config_format [2] builds no configuration image for port 0: nothing is written"},
    {"ConfigFormat5", 1, [](IniRecord& r) { r.config_format = 5; }, {}, CMDLINE_EXIT_BAD_OPTION,
     "config_format [5] builds no configuration image for port 0: nothing is written"},
    {"ReloadWaitOf68Years", 1, [](IniRecord& r) { r.Reload_Waiting = 2147483647; }, {},
     CMDLINE_EXIT_BAD_OPTION, "Reload_Waiting [2147483647] is no wait of a run"},
    {"RemovalWaitOf136Years", 1, [](IniRecord& r) { r.Auto_Safe_Remove = 1; },
     {{"uiRemove_after_finish", "4294967295"}}, CMDLINE_EXIT_BAD_OPTION,
     "uiRemove_after_finish ["},
    {"SerialWrapsByTheEndOfTheRun", 2, [](IniRecord& r) { r.serial_number.set("FFFFFFFFFFFE"); }, {},
     CMDLINE_EXIT_REFUSED, "SN [FFFFFFFFFFFE] cannot count up 2 more without wrapping around"},
    // A firmware file a byte off the one length a bridge takes, its version
    // and signature still in place: flashed, the bank would not boot (short)
    // or the update would refuse it after the configuration was written.
    {"FirmwareFileOneByteShort", 2, [](IniRecord&) {}, {}, CMDLINE_EXIT_REFUSED,
     "KV_USB4_240517_80_02_01.bin] is 98015 bytes long; a bridge takes a firmware image of 98016 bytes only.",
     [](const std::string& prog) {
         std::string bytes = krv::test::runFirmware();
         bytes.erase(70000, 1);
         krv::test::writeFile(prog + "/" + krv::test::kRunFirmwareName, bytes);
     }},
    {"FirmwareFileOneByteLong", 2, [](IniRecord&) {}, {}, CMDLINE_EXIT_REFUSED,
     "KV_USB4_240517_80_02_01.bin] is 98017 bytes long; a bridge takes a firmware image of 98016 bytes only.",
     [](const std::string& prog) {
         std::string bytes = krv::test::runFirmware();
         bytes.insert(70000, 1, '\x11');
         krv::test::writeFile(prog + "/" + krv::test::kRunFirmwareName, bytes);
     }},
    // Values no drive would hold as the file says them.
    {"Fat32LabelOfCharactersFatRefuses", 2, [](IniRecord& r) { r.format_drive_type = 1; },
     {{"drive_label_name", "*?:/\\|<>\""}}, CMDLINE_EXIT_BAD_OPTION,
     "drive_label_name [*?:/\\|<>\"]: FAT32 refuses '*' in a volume label"},
    {"ZeroByteInTheManufacturerText", 2, [](IniRecord&) {}, {{"manufacturer_string", std::string("Ko\0rvane", 8)}},
     CMDLINE_EXIT_BAD_OPTION, "manufacturer_string holds a zero byte in the settings file"},
    // A mistyped ID would reach every bridge as what a hex scan makes of it
    // (FFFF, 0012, 0000), and the drives would enumerate under IDs no rule
    // of the station names.
    {"VendorIdOfNoHexDigit", 2, [](IniRecord&) {}, {{"vendor_id", "G$%Q"}}, CMDLINE_EXIT_REFUSED,
     "VID Format not valid: vendor_id [G$%Q] is not 4 hex digits"},
    {"VendorIdWithOneLetterPastF", 2, [](IniRecord&) {}, {{"vendor_id", "12G4"}}, CMDLINE_EXIT_REFUSED,
     "vendor_id [12G4] is not 4 hex digits"},
    {"ProductIdOfLetters", 2, [](IniRecord&) {}, {{"product_id", "ZZZZ"}}, CMDLINE_EXIT_REFUSED,
     "PID Format not valid: product_id [ZZZZ] is not 4 hex digits"},
    {"RevisionOfPunctuation", 2, [](IniRecord&) {}, {{"device_revision", "x-y!"}}, CMDLINE_EXIT_REFUSED,
     "Device Revision Format not valid: device_revision [x-y!] is not 4 hex digits"},
    {"Usb4VendorIdNotHex", 2, [](IniRecord&) {}, {{"USB4_VendorID", "QQQQ"}}, CMDLINE_EXIT_REFUSED,
     "USB4 vendor ID lenth check fail"},
    // The PCIe scan would look for what a hex scan makes of a mistyped ID.
    {"PcieVendorIdOfLetters", 2, [](IniRecord&) {}, {{"PCIE_VendorID", "ZZZZ"}}, CMDLINE_EXIT_REFUSED,
     "PCIe vendor ID check fail: PCIE_VendorID [ZZZZ] is not 4 hex digits"},
    {"PcieDeviceIdWithOneLetterPastF", 2, [](IniRecord&) {}, {{"PCIE_DeviceID", "12G4"}}, CMDLINE_EXIT_REFUSED,
     "PCIe device ID check fail: PCIE_DeviceID [12G4] is not 4 hex digits"},
    {"PcieVendorIdOfThreeDigits", 2, [](IniRecord&) {}, {{"PCIE_VendorID", "2C4"}}, CMDLINE_EXIT_REFUSED,
     "PCIe vendor ID check fail: PCIE_VendorID [2C4] is not 4 hex digits"},
    // A limitation table the station relies on, damaged: no run starts
    // without its guard.
    {"LimitationTableOfRandomBytes", 2, [](IniRecord&) {}, {}, CMDLINE_EXIT_REFUSED,
     "LimitationTable.ini is damaged: ",
     [](const std::string& prog) {
         std::string bytes(20000, '\0');
         uint32_t state = 7;
         for (char& c : bytes) {
             state = state * 1103515245u + 12345u;
             c = static_cast<char>(state >> 16);
         }
         krv::test::writeFile(prog + "/LimitationTable.ini", bytes);
     }},
    {"LimitationTableAFolder", 2, [](IniRecord&) {}, {}, CMDLINE_EXIT_REFUSED,
     "LimitationTable.ini is damaged: it is a folder, not a file",
     [](const std::string& prog) { std::filesystem::create_directory(prog + "/LimitationTable.ini"); }},
};

struct CmdLineStartRefusals : ::testing::TestWithParam<StartRefusal> {};

TEST_P(CmdLineStartRefusals, NothingIsWrittenAndTheCodeSaysWhy)
{
    const StartRefusal& c = GetParam();
    CmdLineRun run;
    run.createBench({"--ports", std::to_string(c.ports)});
    krv::test::writeRunFiles(run.programFolder());
    run.writeSettings([&](IniRecord& r) {
        krv::test::setRunSettings(r, run.programFolder());
        c.settings(r);
    });
    std::string text = krv::test::readFile(run.settingsPath());
    for (const auto& [key, value] : c.lines)
        text = withValue(text, key, value);
    krv::test::writeFile(run.settingsPath(), text);
    if (c.files)
        c.files(run.programFolder());
    std::vector<std::map<std::string, std::string>> before;
    for (int port = 1; port <= c.ports; ++port)
        before.push_back(storedImages(run, port));

    ToolRun r = run.run({"/S"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, shell(c.code)) << r.err.substr(r.err.size() > 8000 ? r.err.size() - 8000 : 0);
    const std::string message = run.currentFile("ProgramMSG.txt");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    for (int port = 1; port <= c.ports; ++port) {
        const std::string log = run.krvbench("log", {std::to_string(port)}).out;
        EXPECT_EQ(countOf(log, " disk  E1 "), 0) << "port " << port << "\n" << log;  // configuration writes
        EXPECT_EQ(countOf(log, " disk  E3 "), 0) << "port " << port << "\n" << log;  // firmware writes
        EXPECT_EQ(storedImages(run, port), before[static_cast<size_t>(port - 1)]) << "port " << port;
    }
    EXPECT_EQ(krv::test::readFile(run.settingsPath()), text);
}

INSTANTIATE_TEST_SUITE_P(Settings, CmdLineStartRefusals, ::testing::ValuesIn(kStartRefusals),
                         [](const ::testing::TestParamInfo<StartRefusal>& info) { return info.param.name; });

// A name with a byte a bridge's strings cannot carry: the drive would report
// it as another name (each byte outside printable ASCII reads back as "2"),
// or hold U+FFFD where the file had a Latin-1 letter. Each descriptor string
// with a Latin-1 letter, a UTF-8 letter and a control byte.
std::vector<StartRefusal> descriptorStringRefusals()
{
    static const struct {
        const char* key;
        uint8_t snEditType;  // the serial is counted as hex by type 1
        const char* prefix;  // a serial has at least twelve characters
    } keys[] = {
        {"manufacturer_string", 1, ""}, {"product_string", 1, ""}, {"manufacturer_string_T10", 1, ""},
        {"product_string_T10", 1, ""},  {"USB4_VendorName", 1, ""}, {"USB4_ModelName", 1, ""},
        {"serial_number", 0, "AAAABBBB"},
    };
    static const struct {
        const char* name;
        const char* value;
        const char* shown;
        const char* byte;
    } bytes[] = {
        {"Latin1Letter", "KRV0\xE9", "KRV0?", "0xE9"},
        {"Utf8Letter", "KRV0\xC3\xA9", "KRV0??", "0xC3"},
        {"ControlByte", "KR\x01V0", "KR?V0", "0x01"},
    };
    std::vector<StartRefusal> cases;
    for (const auto& k : keys)
        for (const auto& b : bytes) {
            const uint8_t snEditType = k.snEditType;
            cases.push_back({std::string(k.key) + "_" + b.name, 1,
                             [snEditType](IniRecord& r) { r.SN_EditType = snEditType; },
                             {{k.key, k.prefix + std::string(b.value)}}, CMDLINE_EXIT_REFUSED,
                             std::string(k.key) + " [" + k.prefix + b.shown +
                                 "]: a bridge's strings carry printable ASCII only, not the byte " + b.byte});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DescriptorStrings, CmdLineStartRefusals, ::testing::ValuesIn(descriptorStringRefusals()),
                         [](const ::testing::TestParamInfo<StartRefusal>& info) { return info.param.name; });

// Drives on the bus the scan has to leave out. A "/S" over the rest would end
// 0 with drives on the bench untouched; it is refused before any write.
struct LeftOutDrives {
    const char* name;
    std::vector<std::string> bench;           // krvbench create's options
    std::function<void(CmdLineRun&)> prepare;  // the bench before the run
    int leftOut;
    std::vector<std::string> said = {};        // more the refusal says
};

void PrintTo(const LeftOutDrives& c, std::ostream* os) { *os << c.name; }

const LeftOutDrives kLeftOutDrives[] = {
    // With 118 other disks, ports 9 and 10 get drive numbers 127 and 128,
    // which do not fit the device table.
    {"DriveNumbersPastTheTable", {"--ports", "10", "--present", "no"},
     [](CmdLineRun& run) {
         {
             std::ofstream ini(run.benchFolder() + "/bench.ini", std::ios::app);
             ini << "\n[system disk]\nother_disks = 118\n";
         }
         for (int port = 1; port <= 10; ++port)
             ASSERT_EQ(run.krvbench("plug", {std::to_string(port)}).exitCode, 0);
     },
     2},
    // A bridge that never answers (every command takes its whole time-out):
    // the scan cannot identify it.
    {"ABridgeThatNeverAnswers", {"--ports", "2"},
     [](CmdLineRun& run) { ASSERT_EQ(run.krvbench("fault", {"2", "timeout", "1000000"}).exitCode, 0); }, 1},
    // A bridge whose storage unit never answers the host's driver: its USB
    // device is on the bus, but the system makes no disk of it.
    {"ABridgeWhoseDiskNeverAppears", {"--ports", "2", "--storage-unit", "2=silent"}, {}, 1},
    // The same, sharing its USB serial with the other bridge: the refusal
    // names both ports and the serial, so the operator knows which to unplug.
    {"ABridgeWithoutADiskSharingItsSerial",
     {"--ports", "2", "--storage-unit", "2=silent", "--serial", "1=SHAREDSER001", "--serial", "2=SHAREDSER001"},
     {},
     1,
     {"port 2 shares the USB serial SHAREDSER001 with", "port 1)"}},
};

struct CmdLineLeftOutDrives : ::testing::TestWithParam<LeftOutDrives> {};

TEST_P(CmdLineLeftOutDrives, ARunWithDrivesTheScanLeftOutIsRefused)
{
    const LeftOutDrives& c = GetParam();
    CmdLineRun run;
    run.createBench(c.bench);
    if (c.prepare)
        c.prepare(run);
    krv::test::writeRunFiles(run.programFolder());
    run.writeSettings([&](IniRecord& r) { krv::test::setRunSettings(r, run.programFolder()); });
    ToolRun r = run.run({"/S"});
    EXPECT_EQ(r.exitCode, shell(CMDLINE_EXIT_REFUSED)) << r.err.substr(r.err.size() > 8000 ? r.err.size() - 8000 : 0);
    EXPECT_NE(run.currentFile("ProgramMSG.txt")
                  .find(std::to_string(c.leftOut) + " drive(s) on the bus are not in the run"),
              std::string::npos)
        << run.currentFile("ProgramMSG.txt");
    for (const std::string& said : c.said)
        EXPECT_NE(run.currentFile("ProgramMSG.txt").find(said), std::string::npos) << run.currentFile("ProgramMSG.txt");
    const std::string show = run.krvbench("show").out;
    EXPECT_EQ(countOf(show, "240517800201"), 0) << show;
    EXPECT_EQ(countOf(show, "AAAABBBB0001"), 0) << show;
}

INSTANTIATE_TEST_SUITE_P(Bench, CmdLineLeftOutDrives, ::testing::ValuesIn(kLeftOutDrives),
                         [](const ::testing::TestParamInfo<LeftOutDrives>& info) { return info.param.name; });

TEST(CmdLineJobsOtherTest, PowerConfigurationGoesToEveryDriveAndItsFailureIsTheExitCode)
{
    CmdLineRun run;
    run.createBench({"--ports", "1"});
    run.writeSettings();
    // No file: nothing is sent.
    ToolRun noFile = run.run({"/PC"});
    EXPECT_EQ(noFile.exitCode, 255) << noFile.err;
    EXPECT_EQ(countOf(run.krvbench("log", {"1"}).out, "C3 30 0C"), 0);
    // With the file the payload goes out; a KRV857x bridge refuses the
    // KRV752x command, and its failure is what the shell sees.
    krv::test::writeFile(run.currentFolder() + "/" + CMDLINE_POWER_CONFIG_FILE, "PWR,01,02,A0\r\n");
    ToolRun sent = run.run({"/PC"});
    EXPECT_EQ(sent.exitCode, 255) << sent.err;
    EXPECT_EQ(countOf(run.krvbench("log", {"1"}).out, "C3 30 0C"), 1);
}

// "/RST" resets the first drive's bridge; a reset that never reached the
// bridge fails the job, saying why.
TEST(CmdLineJobsOtherTest, ResetReachesTheFirstBridgeAndItsFailureIsTheExitCode)
{
    CmdLineRun run;
    run.createBench({"--ports", "2"});
    run.writeSettings();
    ToolRun done = run.run({"/RST"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(countOf(run.krvbench("log", {"1"}).out, "E8 50"), 1);
    EXPECT_EQ(countOf(run.krvbench("log", {"2"}).out, "E8 50"), 0);
    ASSERT_EQ(run.krvbench("fault", {"1", "fail", "1", "--cdb", "E850"}).exitCode, 0);
    ToolRun failed = run.run({"/RST"});
    EXPECT_EQ(failed.exitCode, shell(CMDLINE_EXIT_FAILED)) << failed.err;
    EXPECT_NE(failed.err.find("The first drive's bridge was not reset: error 1117 (I/O error)"), std::string::npos)
        << failed.err;
    ASSERT_EQ(run.krvbench("fault", {"1", "clear"}).exitCode, 0);
    ASSERT_EQ(run.krvbench("fault", {"1", "check", "1", "--cdb", "E850"}).exitCode, 0);
    ToolRun refused = run.run({"/RST"});
    EXPECT_EQ(refused.exitCode, shell(CMDLINE_EXIT_FAILED)) << refused.err;
    EXPECT_NE(refused.err.find("The first drive's bridge was not reset: the bridge refused it"), std::string::npos)
        << refused.err;
}

// "/S" reaches Start once the scan found the drive; a Start that refuses
// the run ends the process with its code and says why in the message file.
TEST(CmdLineJobsOtherTest, StartRefusalEndsTheRunWithItsCode)
{
    CmdLineRun run;
    run.createBench({"--ports", "1"});
    // The factory settings switch every step off: nothing to run.
    run.writeSettings();
    ToolRun noItem = run.run({"/S"});
    EXPECT_FALSE(noItem.timedOut);
    EXPECT_EQ(noItem.exitCode, shell(CMDLINE_EXIT_REFUSED)) << noItem.err;
    EXPECT_EQ(countOf(noItem.err, "Start Scan USB Port"), 1) << noItem.err;
    EXPECT_NE(run.currentFile("ProgramMSG.txt").find("Please check following setting"), std::string::npos);

    // A firmware update with a file that is not there.
    run.writeSettings([](IniRecord& ini) {
        ini.fw_enable = 1;
        ini.fw_binary_name.set("KV_USB4_240517_80_02_01.bin");
    });
    std::filesystem::remove(run.currentFolder() + "/ProgramMSG.txt");
    ToolRun noFile = run.run({"/S"});
    EXPECT_FALSE(noFile.timedOut);
    EXPECT_EQ(noFile.exitCode, shell(CMDLINE_EXIT_REFUSED)) << noFile.err;
    EXPECT_EQ(run.currentFile("ProgramMSG.txt"), "KV_USB4_240517_80_02_01.bin File/Path Not Read/Write\r\n");
}

// Lines that are no option and "/?" end
// without waiting for a device: the settings make any wait longer than the
// test's time-out for a run, and the bench has none to find.
TEST(CmdLineJobsOtherTest, EndsAtOnceWithoutADevice)
{
    CmdLineRun run;
    run.createBench({"--ports", "1", "--present", "no"});
    run.writeSettings([](IniRecord& ini) { ini.CmdLineTimeOut = 1000000; });

    ToolRun usage = run.run({"/?"});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_EQ(usage.out, strUsageText());

    const struct {
        std::vector<std::string> args;
        int32_t code;
    } cases[] = {
        {{"/L"}, CMDLINE_EXIT_BAD_OPTION},
        {{"/v"}, CMDLINE_EXIT_BAD_OPTION},
        {{"/V", "/O"}, CMDLINE_EXIT_BAD_OPTION},
        {{"/C:"}, CMDLINE_EXIT_BAD_OPTION},
        {{"/C:            "}, CMDLINE_EXIT_BAD_OPTION},
        {{"/C:", "0123456789ab"}, CMDLINE_EXIT_BAD_OPTION},
    };
    for (const auto& c : cases) {
        ToolRun r = run.run(c.args);
        EXPECT_FALSE(r.timedOut) << c.args[0];
        EXPECT_EQ(r.exitCode, shell(c.code)) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(countOf(r.err, "Start Scan USB Port"), 0) << c.args[0];
        // The line that tells the operator stands on its own, not glued to
        // the end of the trace line before it.
        if (c.code == CMDLINE_EXIT_BAD_OPTION) {
            EXPECT_NE(r.err.find("\nKRV857xVIVade: '"), std::string::npos) << c.args[0] << "\n" << r.err;
            EXPECT_NE(r.err.find("is no option; '/?' lists them\n"), std::string::npos) << r.err;
        }
    }
}

// A firmware file that cannot be read is refused as the chip check refuses
// it (the message file keeps its words), and stderr says on a line of its
// own what is wrong with the file.
TEST(CmdLineJobsOtherTest, AFirmwareFileThatCannotBeReadIsNamedOnStderr)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> spoil;
        const char* problem;
    } cases[] = {
        {"empty", [](const std::string& path) { std::filesystem::resize_file(path, 0); },
         "is 0 bytes long, too short for a firmware image"},
        {"a folder",
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         "cannot be opened as a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CmdLineRun run;
        run.createBench({"--ports", "2"});
        krv::test::writeRunFiles(run.programFolder());
        run.writeSettings([&](IniRecord& r) { krv::test::setRunSettings(r, run.programFolder()); });
        const std::string firmware = run.programFolder() + "/" + krv::test::kRunFirmwareName;
        c.spoil(firmware);
        ToolRun r = run.run({"/S"});
        EXPECT_EQ(r.exitCode, shell(CMDLINE_EXIT_REFUSED)) << r.err;
        EXPECT_NE(run.currentFile("ProgramMSG.txt").find("Chip and FW don't match. Port:0 .1 ."), std::string::npos)
            << run.currentFile("ProgramMSG.txt");
        EXPECT_NE(r.err.find("\nKRV857xVIVade: the firmware file [" + firmware + "] " + c.problem), std::string::npos)
            << r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0);
    }
}

}  // namespace
