/*
 * Pulls a power scheme's identifier from command output. Only the first line is used: the text
 * after "GUID:" if present, trimmed, up to the first space.
 */
#include "app/PowerSchemeText.h"

namespace {

std::string strTrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // A text of only blanks gives an empty string, so substr never sees npos.
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string strPowerSchemeFromOutput(const std::string& strOutput)
{
    std::string strLine = strOutput.substr(0, strOutput.find('\n'));
    const size_t nGuid = strLine.find("GUID:");
    if (nGuid != std::string::npos)
        strLine.erase(0, nGuid + 5);
    strLine = strTrimBlanks(strLine);
    // Without "GUID:", the first word of the whole first line is returned.
    return strTrimBlanks(strLine.substr(0, strLine.find(' ')));
}
