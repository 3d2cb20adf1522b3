#pragma once
// Reading the command line: the one option it must be, the debug option
// taken out of it first, and whether it runs a command-line job at all.
//
// The command line is the program's arguments joined by single blanks (TAB
// and LF removed), so "/C: 0123456789ab" as two arguments is 16 characters
// long and therefore no option.
#include <cstdint>
#include <span>
#include <string>

#include "app/CmdLineJobs.h"
#include "app/MainDlgProfile.h"

struct CCmdLineOption {
    int32_t iCmdIndex = CMD_JOB_NONE;  // CMD_JOB_NONE: the line is no option
    std::string strFWVersion;          // "/C:" only
    bool bEmptyVersion = false;        // "/C:" with no version after it
};

// The whole line must be exactly one option, in its case (the production
// tool's options, or the given ones).
CCmdLineOption stParseCmdLine(const std::string& strCmdLine);
CCmdLineOption stParseCmdLine(const std::string& strCmdLine, std::span<const CmdLineOptionEntry> options);
// The production tool's option of a command index ("" when it has none).
const char* pszCmdJobOption(int32_t iCmdIndex);

// True when the line holds the debug option; takes it out of the line and
// gives the level it sets (0..4).
bool bTakeDebugOption(std::string& strCmdLine, int& nLevel);
// True for a command line that runs a command-line job (not empty, no debug
// option).
bool bIsCommandLineJob(const std::string& strCmdLine);
// The same under a program's profile: where a line that is no option leaves
// the window in GUI mode, only an option (or "/C:" with nothing after it,
// which ends the program) makes a command-line job.
bool bIsCommandLineJob(const std::string& strCmdLine, const MainDlgProfile& profile);
