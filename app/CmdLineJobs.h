#pragma once
// The jobs a command-line run carries out, one per option, and the exit
// codes it ends with. The shell sees an exit code modulo 256.
#include <cstdint>

// The values of the window's job index (CMD_JOB_NONE: the line is no option).
enum : int32_t {
    CMD_JOB_NONE = -1,
    CMD_JOB_USAGE = 0,         // "/?"
    CMD_JOB_CHECK_FW = 1,      // "/C:" and 12 hex digits
    CMD_JOB_START = 2,         // "/S"
    CMD_JOB_U4_DATA = 3,       // "/O4"
    CMD_JOB_VERSION = 4,       // "/V"
    CMD_JOB_DEVICE_INFO = 5,   // "/O"
    CMD_JOB_PCIE_INFO = 6,     // "/PCIE"
    CMD_JOB_POWER_CONFIG = 7,  // "/PC"
    CMD_JOB_CPU_RESET = 8,     // "/RST"
    CMD_JOB_CC = 9,            // "/CC"
    CMD_JOB_SPEED = 10,        // "/SPD"
};

constexpr int32_t CMDLINE_EXIT_OK = 0;
// A run failed; "/CC" with no orientation; a report not written.
constexpr int32_t CMDLINE_EXIT_FAILED = -1;
constexpr int32_t CMDLINE_EXIT_FW_DIFFERS = -2;
constexpr int32_t CMDLINE_EXIT_REFUSED = -3;
constexpr int32_t CMDLINE_EXIT_NO_DEVICE = -4;
// An instance that found another one running.
constexpr int32_t CMDLINE_EXIT_ALREADY_RUNNING = -5;
// The job was stopped by a signal (SIGTERM, SIGINT, SIGHUP) before its
// end; no code of the jobs' own (-6, 250 to the shell).
constexpr int32_t CMDLINE_EXIT_STOPPED = -6;
constexpr int32_t CMDLINE_EXIT_BAD_OPTION = -10;
constexpr int32_t CMDLINE_EXIT_CC_FLIP1 = 4;
constexpr int32_t CMDLINE_EXIT_CC_FLIP2 = 5;

// The power configuration file "/PC" sends, in the current folder.
constexpr const char* CMDLINE_POWER_CONFIG_FILE = "PowerConfiguration.bin";
