#pragma once
// The waits the settings give a run and a command-line job, and the range in
// which a line can mean each. Outside it a wait sleeps for years, or is no
// wait at all (a negative one): Start refuses the run's waits, and the
// command line refuses its own before it waits for a first drive, each
// naming the key, so that a script on the line always gets an exit code.
#include <cstdint>
#include <span>
#include <string>

struct IniRecord;

// The command line's wait for a first drive: the time-out (no retries), or
// retries that many times apart. Either way about an hour at most; longer,
// a line with no drive plugged in stands still for good.
constexpr int32_t CMDLINE_TIMEOUT_MAX_S = 3600;
constexpr int32_t CMDLINE_RETRY_MAX = 3600;
constexpr int32_t CMDLINE_RETRY_DELAY_MAX_MS = 60000;
constexpr int64_t CMDLINE_RETRIES_WAIT_MAX_MS = int64_t{CMDLINE_TIMEOUT_MAX_S} * 1000;

struct SettingsWait {
    const char* pszKey;
    int32_t iValue;
    int32_t iMin;
    int32_t iMax;
    const char* pszUnit;  // "seconds", "milliseconds" or "" (a count)
    bool bUsed;           // the run or job at hand waits on it
};

// The refusal of the first used wait outside its range, "<key> [<value>] is
// no wait of <whose>: it must be <min> to <max> <unit>"; empty when every
// used wait fits.
std::string strWaitOutOfRange(std::span<const SettingsWait> waits, const char* pszWhose);

// Why a command-line job cannot wait for its first drive as the settings
// say; empty when it can. Only the keys the wait takes are looked at: the
// time-out without retries, the retries' count and delay with them.
std::string strCmdLineWaitRefusal(const IniRecord& ini);
