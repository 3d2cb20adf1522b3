/*
 * Builds the usage text "/?" shows: the program's name and title, then the options, each line
 * ending in CR LF.
 */
#include "app/CmdLineUsage.h"

#include "app/ProgramTitle.h"

std::string strUsageText()
{
    // VIVADE_TITLE_TEXT follows the program name directly, with no separator added here.
    std::string strText = "KRV8574VIVade.exe" + std::string(VIVADE_TITLE_TEXT);
    strText += "Usage: KRV857xVIVade  [/? | | /L] \r\n";
    strText += "OPTIONS\r\n";
    strText += " /DBG\tSet Debug Message Level (0-4)\r\n";
    strText += " /S\tSet MPT Run DOS Mode \r\n";
    strText += " /C\tCheck Korvane usb mass storage Firmware Version and then RETURN IMMEDIATELY.\r\n";
    strText += " /SPD\tGet upstream speed.\r\n";
    return strText;
}
