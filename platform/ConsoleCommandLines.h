#pragma once
// How the console programs read what they are given and what they answer
// with: format's switches, exit codes, size text and default cluster
// sizes, PnPUtil's options and fields (diskpart's scripts: DiskPartScript).
// Every backend that carries out these programs reads and answers the same
// way; how it gets the work done is its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv {

// format's command line: blanks separate, and a switch may follow the drive
// or another switch directly ("E:/Q").
struct FormatCommandLine {
    char letter = 0;                     // upper case
    std::string fileSystem = "NTFS";     // "NTFS" or "EXFAT"
    std::optional<std::string> label;    // /V:label
    bool quick = false;                  // /Q
    bool yes = false;                    // /Y
};

// False with `why` (format's own text) for an unknown switch or a missing
// drive; whether a full format is offered is the caller's question.
bool parseFormatCommandLine(const std::vector<std::string>& args, FormatCommandLine& command, std::string& why);

// format's and label's exit codes.
namespace formatexit {
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadParameters = 1;
constexpr uint32_t kFailed = 4;
constexpr uint32_t kDeclined = 5;
constexpr uint32_t kLabelFailed = 1;
}  // namespace formatexit

// format's size text: "62.0 MB", "1.5 GB", "2.0 TB".
std::string formatSizeText(uint64_t bytes);
// The cluster sizes format picks by default for a volume of `bytes`: NTFS 4
// KiB up to 16 TiB, 8 KiB up to 32 TiB, 16 KiB above (never below a
// sector); exFAT 4 KiB up to 256 MiB, 32 KiB up to 32 GiB, 128 KiB above.
uint64_t formatNtfsClusterBytes(uint64_t bytes, uint32_t sectorSize);
uint64_t formatExfatClusterBytes(uint64_t bytes);

// PnPUtil: true for "/enum-devices" with at most "/connected" beside it.
bool pnpUtilEnumerates(const std::vector<std::string>& args);
// One "Name:     value" line of PnPUtil's device list.
std::string pnpUtilField(const char* name, const std::string& value);

}  // namespace krv
