/*
 * Reads the program's command line as exactly one option from a table of CmdLineOptionEntry rows,
 * by default the production profile's. It also takes a "/DBG" debug option out of the line and
 * decides whether the line runs a command-line job. bTakeDebugOption can run before the other
 * calls, so that the rest of the line is then matched as one option. stParseCmdLine returns the
 * entry's command index, plus the version text for a firmware check.
 */
#include "app/CmdLineOptions.h"

#include "device/TextUtil.h"
#include "device/USBUtility.h"

namespace {

constexpr const char* kDebugOption = "/DBG";
constexpr int kDebugLevelMax = 4;
constexpr size_t kDebugDigitsMax = 254;

// Only spaces and tabs count as blanks; a line of nothing but blanks gives an empty string.
std::string strTrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

CCmdLineOption stParseCmdLine(const std::string& strCmdLine)
{
    return stParseCmdLine(strCmdLine, MainDlgProfileProduction().options);
}

CCmdLineOption stParseCmdLine(const std::string& strCmdLine, std::span<const CmdLineOptionEntry> options)
{
    CCmdLineOption option;
    for (const CmdLineOptionEntry& entry : options) {
        // The line's whole length must equal the entry's length and contain its text, so "/PC" (3)
        // and "/PCIE" (5) never match each other. Entries are tried in table order and the first
        // match wins.
        if (strCmdLine.size() != entry.nLength || strCmdLine.find(entry.pszOption) == std::string::npos)
            continue;
        if (entry.iJob == CMD_JOB_CHECK_FW) {
            // The version is the line from "/C:" on, less every "/C:" and
            // the blanks at its ends: what stands before "/C:" is dropped
            // (and leaves a shorter version to compare). Only an empty
            // version is no job.
            std::string strVersion = strCmdLine.substr(strCmdLine.find("/C:"), entry.nLength);
            for (size_t nAt; (nAt = strVersion.find("/C:")) != std::string::npos;)
                strVersion.erase(nAt, 3);
            strVersion = strTrim(strVersion);
            if (strVersion.empty()) {
                option.bEmptyVersion = true;
                return option;
            }
            option.strFWVersion = strVersion;
        }
        // The stored value is the entry's iCmdIndex; iJob only decides whether a version is read.
        option.iCmdIndex = entry.iCmdIndex;
        return option;
    }
    return option;
}

const char* pszCmdJobOption(int32_t iCmdIndex)
{
    const CmdLineOptionEntry* pEntry = MainDlgProfileProduction().pFindCmdIndex(iCmdIndex);
    // An index with no entry in the production table gives "" rather than null, so callers can
    // print it directly.
    return pEntry ? pEntry->pszOption : "";
}

bool bIsCommandLineJob(const std::string& strCmdLine)
{
    // Any non-empty line without "/DBG" counts, even one that matches no option.
    return !strCmdLine.empty() && strCmdLine.find(kDebugOption) == std::string::npos;
}

bool bIsCommandLineJob(const std::string& strCmdLine, const MainDlgProfile& profile)
{
    if (!bIsCommandLineJob(strCmdLine))
        return false;
    // Under this flag a line that is no option still counts, so the program ends instead of
    // opening its window.
    if (profile.bUnknownOptionExits)
        return true;
    const CCmdLineOption option = stParseCmdLine(strCmdLine, profile.options);
    return option.iCmdIndex != CMD_JOB_NONE || option.bEmptyVersion;
}

bool bTakeDebugOption(std::string& strCmdLine, int& nLevel)
{
    const size_t nAt = strCmdLine.find(kDebugOption);
    if (nAt == std::string::npos)
        return false;
    // The option runs up to the next option, if one follows.
    std::string strOption = strCmdLine.substr(nAt);
    // The search is for the last '/' after "/DBG". For "/DBG 3 /S" that is the '/' at index 7, so
    // " /S" is cut off and "/DBG 3 " (with its trailing blank) is erased from the line, which
    // leaves "/S".
    const size_t nNext = strOption.rfind('/');
    if (nNext != std::string::npos && nNext > 0)
        strOption.resize(nNext);
    strCmdLine.erase(nAt, strOption.size());
    for (size_t n; (n = strOption.find(kDebugOption)) != std::string::npos;)
        strOption.erase(n, std::char_traits<char>::length(kDebugOption));
    const std::string strDigits = strTrimBlanks(strOption).substr(0, kDebugDigitsMax);
    const uint32_t dwLevel = pUtility.vCharToHex(strDigits);
    // The level is unsigned, so only the upper bound needs a check; anything above 4 becomes 4.
    nLevel = dwLevel > static_cast<uint32_t>(kDebugLevelMax) ? kDebugLevelMax : static_cast<int>(dwLevel);
    return true;
}
