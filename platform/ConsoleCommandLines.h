#pragma once
// How the console programs read what they are given and what they answer
// with: diskpart's script lines, format's switches, exit codes, size text
// and default cluster sizes, PnPUtil's options and fields. Every backend
// that carries out these programs reads and answers the same way; how it
// gets the work done is its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BlockDevices.h"

namespace krv {

// One diskpart script line.
enum class DiskPartVerb {
    None,             // a blank line
    ListDisk,         // list disk
    SelectDisk,       // select disk N
    Online,           // online disk [noerr], attributes disk clear readonly [noerr]
    Clean,            // clean
    ConvertMbr,       // convert mbr
    ConvertGpt,       // convert gpt
    CreatePrimary,    // create partition primary [offset=KB]
    SelectPartition,  // select partition N
    Assign,           // assign letter=X
    BadArguments,     // a known command with a number or offset that is not one
    Unknown,          // anything else
};

struct DiskPartLine {
    DiskPartVerb verb = DiskPartVerb::None;
    uint64_t number = 0;                 // select disk / partition
    std::optional<uint64_t> offsetKB;    // create partition primary offset=
    char letter = 0;                     // assign, as written
};

// Case and blanks do not matter.
DiskPartLine parseDiskPartLine(const std::string& line);

// diskpart's exit codes.
namespace diskpartexit {
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadArguments = 2;
constexpr uint32_t kNoScript = 3;
constexpr uint32_t kSyntax = 5;
constexpr uint32_t kScriptFailed = 6;
}  // namespace diskpartexit

// Carries out one script line on a backend's diskpart, which offers
// listDisks(), selectDisk(n), needDisk(), clean(), convert(style),
// create(offsetKB), selectPartition(n), assign(letter) and
// fail(exitCode, message), each but listDisks false when the run ends.
template <typename DiskPart>
bool runDiskPartLine(DiskPart& diskpart, const std::string& text)
{
    const DiskPartLine l = parseDiskPartLine(text);
    switch (l.verb) {
    case DiskPartVerb::None:
        return true;
    case DiskPartVerb::ListDisk:
        diskpart.listDisks();
        return true;
    case DiskPartVerb::SelectDisk:
        return diskpart.selectDisk(l.number);
    case DiskPartVerb::Online:
        return diskpart.needDisk();
    case DiskPartVerb::Clean:
        return diskpart.clean();
    case DiskPartVerb::ConvertMbr:
        return diskpart.convert(PartitionStyle::Mbr);
    case DiskPartVerb::ConvertGpt:
        return diskpart.convert(PartitionStyle::Gpt);
    case DiskPartVerb::CreatePrimary:
        return diskpart.create(l.offsetKB);
    case DiskPartVerb::SelectPartition:
        return diskpart.selectPartition(l.number);
    case DiskPartVerb::Assign:
        return diskpart.assign(l.letter);
    case DiskPartVerb::BadArguments:
        return diskpart.fail(diskpartexit::kSyntax, "The arguments specified are not valid.");
    case DiskPartVerb::Unknown:
        break;
    }
    return diskpart.fail(diskpartexit::kSyntax, "The arguments specified for this command are not valid.");
}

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
