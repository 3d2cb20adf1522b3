// The command-line option, the usage text and the upstream speed index.
#include <gtest/gtest.h>

#include <string>

#include "app/CmdLineOptions.h"
#include "app/CmdLineUsage.h"
#include "app/UpstreamSpeed.h"
#include "tests/support/TestPlatform.h"

namespace {

// Exact match only: another case, a leading or trailing blank, or a second option gives
// CMD_JOB_NONE. The one exception is "/C:" inside a fifteen-character line.
TEST(CmdLineOptionTest, TheWholeLineMustBeOneOption)
{
    const struct {
        const char* line;
        int32_t job;
    } cases[] = {
        {"/?", CMD_JOB_USAGE},
        {"/S", CMD_JOB_START},
        {"/PC", CMD_JOB_POWER_CONFIG},
        {"/O4", CMD_JOB_U4_DATA},
        {"/SPD", CMD_JOB_SPEED},
        {"/V", CMD_JOB_VERSION},
        {"/O", CMD_JOB_DEVICE_INFO},
        {"/PCIE", CMD_JOB_PCIE_INFO},
        {"/RST", CMD_JOB_CPU_RESET},
        {"/CC", CMD_JOB_CC},
        {"/C:0123456789ab", CMD_JOB_CHECK_FW},
        // Not options: another case, extra characters, two options, the
        // usage text's "/L", the debug option (start-up's own).
        {"", CMD_JOB_NONE},
        {"/s", CMD_JOB_NONE},
        {"/v", CMD_JOB_NONE},
        {"/S ", CMD_JOB_NONE},
        {" /V", CMD_JOB_NONE},
        {"/V /O", CMD_JOB_NONE},
        {"/L", CMD_JOB_NONE},
        {"/Pc", CMD_JOB_NONE},
        {"/DBG", CMD_JOB_NONE},
        {"V", CMD_JOB_NONE},
        // "/C:" anywhere in a line of fifteen characters; any version but
        // an empty one is compared.
        {"/C:            ", CMD_JOB_NONE},
        {"/C:0123456789a", CMD_JOB_NONE},
        {"/C:0123456789abc", CMD_JOB_NONE},
        {"/C: 0123456789ab", CMD_JOB_NONE},  // two arguments joined by a blank
        {"/C:0123456789ag", CMD_JOB_CHECK_FW},
        {"/C:ZZZZ ZZZZZZZ", CMD_JOB_CHECK_FW},
        {"xx/C:0123456789", CMD_JOB_CHECK_FW},
        {"X/C:0123456789A", CMD_JOB_CHECK_FW},
        {"0123456789ab/C:", CMD_JOB_NONE},
        {" /C:           ", CMD_JOB_NONE},
        {"/c:0123456789ab", CMD_JOB_NONE},
    };
    // The line is printed between brackets so that blanks show in a failure.
    for (const auto& c : cases) {
        const CCmdLineOption option = stParseCmdLine(c.line);
        EXPECT_EQ(option.iCmdIndex, c.job) << "[" << c.line << "]";
    }
    // The version is what follows "/C:" with blanks trimmed. A repeated "/C:" is dropped as well,
    // so "/C:/C:123456789" gives "123456789".
    EXPECT_EQ(stParseCmdLine("/C:0123456789ab").strFWVersion, "0123456789ab");
    EXPECT_EQ(stParseCmdLine("/C: 123456789a ").strFWVersion, "123456789a");
    EXPECT_EQ(stParseCmdLine("/C:/C:123456789").strFWVersion, "123456789");
    // What stands before "/C:" is dropped; the version is what is left.
    EXPECT_EQ(stParseCmdLine("X/C:0123456789A").strFWVersion, "0123456789A");
    EXPECT_EQ(stParseCmdLine("xx/C:0123456789").strFWVersion, "0123456789");
    EXPECT_EQ(stParseCmdLine("ab/C:/C:1234567").strFWVersion, "1234567");
    // Only blanks, or nothing, after "/C:" sets bEmptyVersion. These same lines parse to
    // CMD_JOB_NONE above.
    for (const char* empty : {"/C:            ", "0123456789ab/C:", " /C:           "})
        EXPECT_TRUE(stParseCmdLine(empty).bEmptyVersion) << "[" << empty << "]";
    // Any option other than /C leaves the version empty.
    EXPECT_EQ(stParseCmdLine("/V").strFWVersion, "");
}

TEST(CmdLineOptionTest, UsageText)
{
    // Compared as one string, including the \r\n line ends and the tabs, so any change to wording
    // or spacing must be made here too.
    EXPECT_EQ(strUsageText(),
              "KRV8574VIVade.exeKorvane 8574PD VIVade Ver 1, 0, 5, 4 (1.0.1.4) (1.0.0.10)"
              "Usage: KRV857xVIVade  [/? | | /L] \r\n"
              "OPTIONS\r\n"
              " /DBG\tSet Debug Message Level (0-4)\r\n"
              " /S\tSet MPT Run DOS Mode \r\n"
              " /C\tCheck Korvane usb mass storage Firmware Version and then RETURN IMMEDIATELY.\r\n"
              " /SPD\tGet upstream speed.\r\n");
}

TEST(CmdLineOptionTest, UpstreamSpeedIndex)
{
    krv::test::TestPlatform platform;
    const int32_t U = UPSTREAM_SPEED_UNKNOWN;
    // Rows: mode code 0..3; columns: speed code 0..8.
    const int32_t expected[4][9] = {
        {U, 0, 1, 2, 3, 4, U, U, U},
        {U, U, U, U, 13, 14, 15, 16, U},
        {U, U, U, U, 9, 10, 11, 12, U},
        {U, U, U, U, 5, 6, 7, 8, U},
    };
    // Covers every mode 0 to 3 against every speed 0 to 8. For example, mode 1 with speed 4 gives
    // 13, and mode 0 with speeds 1 to 5 gives 0 to 4.
    for (uint8_t mode = 0; mode < 4; ++mode)
        for (uint8_t speed = 0; speed < 9; ++speed)
            EXPECT_EQ(iGetUpstreamSpeed(mode, speed), expected[mode][speed]) << int(mode) << "/" << int(speed);
    // A mode above 3 gives unknown even with a speed that is valid for other modes.
    EXPECT_EQ(iGetUpstreamSpeed(4, 4), U);
    EXPECT_EQ(iGetUpstreamSpeed(0xFF, 1), U);
}

}  // namespace
