/*
 * Checks the waits in the settings against their ranges. strWaitOutOfRange reports the first used
 * wait that falls outside its inclusive bounds. strCmdLineWaitRefusal builds the command line's
 * three waits, marks them used by whether retries are on, and then bounds the retries' total wait.
 */
#include "app/settings/SettingsWaits.h"

#include <cstdio>

#include "app/settings/IniRecord.h"

std::string strWaitOutOfRange(std::span<const SettingsWait> waits, const char* pszWhose)
{
    for (const SettingsWait& wait : waits) {
        // Unused waits are skipped whatever their value.
        if (!wait.bUsed || (wait.iValue >= wait.iMin && wait.iValue <= wait.iMax))
            continue;
        char szText[192];
        std::snprintf(szText, sizeof szText, "%s [%d] is no wait of %s: it must be %d to %d%s%s", wait.pszKey,
                      wait.iValue, pszWhose, wait.iMin, wait.iMax, *wait.pszUnit ? " " : "", wait.pszUnit);
        return szText;
    }
    return {};
}

std::string strCmdLineWaitRefusal(const IniRecord& ini)
{
    static const char* const kWhose = "a command-line job";
    // A retry count above 0 replaces the time-out with the retry delay; the count itself is always
    // checked.
    const bool bRetries = ini.CmdLineNoDevRetryMax > 0;
    const SettingsWait waits[] = {
        {"CmdLineNoDevRetryMax", ini.CmdLineNoDevRetryMax, 0, CMDLINE_RETRY_MAX, "retries", true},
        {"CmdLineTimeOut", ini.CmdLineTimeOut, 0, CMDLINE_TIMEOUT_MAX_S, "seconds", !bRetries},
        {"CmdLineNoDevDelayms", ini.CmdLineNoDevDelayms, 0, CMDLINE_RETRY_DELAY_MAX_MS, "milliseconds", bRetries},
    };
    std::string strRefusal = strWaitOutOfRange(waits, kWhose);
    if (!strRefusal.empty() || !bRetries)
        return strRefusal;
    // Each in range, the retries together may still wait for days.
    const int64_t llRetriesMs = int64_t{ini.CmdLineNoDevRetryMax} * ini.CmdLineNoDevDelayms;
    if (llRetriesMs <= CMDLINE_RETRIES_WAIT_MAX_MS)
        return {};
    char szText[192];
    std::snprintf(szText, sizeof szText,
                  "CmdLineNoDevRetryMax [%d] x CmdLineNoDevDelayms [%d] is no wait of %s: together at most %d "
                  "seconds",
                  ini.CmdLineNoDevRetryMax, ini.CmdLineNoDevDelayms, kWhose, CMDLINE_TIMEOUT_MAX_S);
    return szText;
}
