// The command line's wait for a first drive is taken only within its ranges,
// and only the keys the wait uses are judged.
#include <gtest/gtest.h>

#include <string>

#include "app/settings/IniRecord.h"
#include "app/settings/SettingsWaits.h"

namespace {

TEST(SettingsWaits, TheCommandLineWaitsOnlyAsLongAsALineCanMean)
{
    constexpr int32_t kMax = 2147483647;
    constexpr int32_t kMin = -2147483647 - 1;
    const struct {
        int32_t iTimeOut, iRetryMax, iDelayMs;
        const char* pszRefusal;  // the start of the message; empty: taken
    } cases[] = {
        // The factory settings, and those the sample files carry.
        {35, 0, 0, ""},
        {180, 21, 2200, ""},
        {240, 0, 0, ""},
        // The time-out, when there are no retries.
        {0, 0, 0, ""},
        {3600, 0, 0, ""},
        {3601, 0, 0, "CmdLineTimeOut [3601] is no wait of a command-line job: it must be 0 to 3600 seconds"},
        {kMax, 0, 0, "CmdLineTimeOut [2147483647] is no wait"},
        {-1, 0, 0, "CmdLineTimeOut [-1] is no wait"},
        {kMin, 0, 0, "CmdLineTimeOut [-2147483648] is no wait"},
        // No retries: the delay is not used.
        {35, 0, kMax, ""},
        {35, 0, -5, ""},
        // The retries: the time-out is not used, the count and delay are.
        {kMax, 3, 1000, ""},
        {-1, 3, 1000, ""},
        {35, -1, 0, "CmdLineNoDevRetryMax [-1] is no wait of a command-line job: it must be 0 to 3600 retries"},
        {35, kMin, 0, "CmdLineNoDevRetryMax [-2147483648] is no wait"},
        {35, 3600, 0, ""},
        {35, 3601, 0, "CmdLineNoDevRetryMax [3601] is no wait"},
        {35, kMax, kMax, "CmdLineNoDevRetryMax [2147483647] is no wait"},
        {35, 1, 60000, ""},
        {35, 1, 60001,
         "CmdLineNoDevDelayms [60001] is no wait of a command-line job: it must be 0 to 60000 milliseconds"},
        {35, 1, kMax, "CmdLineNoDevDelayms [2147483647] is no wait"},
        {35, 1, -1, "CmdLineNoDevDelayms [-1] is no wait"},
        // Each in range, together at most an hour.
        {35, 60, 60000, ""},
        {35, 3600, 1000, ""},
        {35, 61, 60000,
         "CmdLineNoDevRetryMax [61] x CmdLineNoDevDelayms [60000] is no wait of a command-line job: together at "
         "most 3600 seconds"},
        {35, 3600, 1001, "CmdLineNoDevRetryMax [3600] x CmdLineNoDevDelayms [1001] is no wait"},
        {35, 3600, 60000, "CmdLineNoDevRetryMax [3600] x CmdLineNoDevDelayms [60000] is no wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.iTimeOut) + " s, " + std::to_string(c.iRetryMax) + " x " +
                     std::to_string(c.iDelayMs) + " ms");
        IniRecord ini{};
        ini.CmdLineTimeOut = c.iTimeOut;
        ini.CmdLineNoDevRetryMax = c.iRetryMax;
        ini.CmdLineNoDevDelayms = c.iDelayMs;
        const std::string strRefusal = strCmdLineWaitRefusal(ini);
        if (*c.pszRefusal == '\0')
            EXPECT_EQ(strRefusal, "");
        else
            EXPECT_EQ(strRefusal.rfind(c.pszRefusal, 0), 0u) << strRefusal;
    }
}

}  // namespace
