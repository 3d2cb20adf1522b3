#pragma once
// diskpart's script language, read and checked one way for every backend:
// the commands and their arguments, the order they need (a disk selected
// before it is changed, a partition before it gets a letter), what each
// does to the disk it works on (where a new partition goes, what `clean`
// frees), and diskpart's words and exit codes for a script it refuses.
//
// A backend answers the questions the check asks of its disks (DiskPartDisks)
// and carries out the plan the check leaves; the whole script is checked
// before the first change, so a refused script leaves every disk as it was
// (real diskpart would have carried out the lines before the one it refuses).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/BlockDevices.h"
#include "platform/ConsolePrograms.h"

namespace krv {

// diskpart's exit codes.
namespace diskpartexit {
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadArguments = 2;
constexpr uint32_t kNoScript = 3;
constexpr uint32_t kSyntax = 5;
constexpr uint32_t kScriptFailed = 6;
}  // namespace diskpartexit

enum class DiskPartVerb {
    ListDisk,         // list disk
    SelectDisk,       // select disk N
    Online,           // online disk [noerr], attributes disk clear readonly [noerr]
    Clean,            // clean
    ConvertMbr,       // convert mbr
    ConvertGpt,       // convert gpt
    CreatePrimary,    // create partition primary [offset=KB]
    SelectPartition,  // select partition N
    Assign,           // assign letter=X
    Refused,          // a line diskpart does not take; `refusal` has its words
};

struct DiskPartCommand {
    DiskPartVerb verb = DiskPartVerb::Refused;
    uint64_t number = 0;                 // select disk / partition
    std::optional<uint64_t> offsetKB;    // create partition primary offset=
    char letter = 0;                     // assign, upper case
    std::string refusal;
};

// One line; none for a blank one. Case and blanks do not matter.
std::optional<DiskPartCommand> parseDiskPartLine(const std::string& line);
// The script's commands in order, blank lines left out. A refused line
// stays in its place: the lines before it are checked first, as diskpart
// reads a script line by line.
std::vector<DiskPartCommand> parseDiskPartScript(const std::string& text);

// A partition of the disk the script works on.
struct DiskPartPartition {
    enum class Kind {
        Kept,       // on the disk before the script; `table` is its entry
        Reserved,   // the GPT reserved partition (never takes a letter)
        Data,       // a new primary partition: MBR type 07, GPT basic data
    };
    uint64_t offset = 0;   // bytes
    uint64_t length = 0;
    Kind kind = Kind::Kept;
    PartitionInfo table;
};

struct DiskPartDisk {
    uint64_t size = 0;            // bytes
    uint32_t sectorSize = 512;
    PartitionStyle style = PartitionStyle::Raw;
    std::vector<DiskPartPartition> partitions;   // in partition-number order
};

// The disk as the script leaves it, and what the backend is to do to it.
struct DiskPartPlan {
    bool selected = false;
    uint64_t diskNumber = 0;
    DiskPartDisk disk;
    bool changed = false;             // clean, convert or create: the table is written
    bool cleaned = false;             // the disk's first and last MiB are cleared
    std::vector<size_t> created;      // indexes into disk.partitions, to be cleared
    std::vector<std::pair<size_t, char>> letters;   // partition index, letter

    // Anything for the backend to carry out.
    bool hasWork() const { return selected && (changed || !letters.empty()); }
};

// Who holds a drive letter now.
struct DiskPartLetterHolder {
    bool selectedDisk = false;   // a volume of the disk the script selected
    uint64_t offset = 0;         // its partition's offset, then
};

// A line of "list disk".
struct DiskPartListedDisk {
    uint64_t number = 0;
    uint64_t size = 0;
    bool gpt = false;
};

// What a backend offers the script: its disks as they are now, its refusals
// (each in diskpart's words), and the carrying out of a checked plan.
class DiskPartDisks {
public:
    virtual ~DiskPartDisks() = default;
    virtual std::vector<DiskPartListedDisk> listDisks() = 0;
    // "select disk N": false with diskpart's words when the disk is not
    // there or may not be selected.
    virtual bool selectDisk(uint64_t number, DiskPartDisk& disk, std::string& refusal) = 0;
    // Before each clean, convert and create of the selected disk: empty
    // when it may be changed, else diskpart's words.
    virtual std::string refuseChange() = 0;
    // The volume that has the letter now, if any.
    virtual std::optional<DiskPartLetterHolder> letterHolder(char letter) = 0;
    // Writes the plan (plan.hasWork()): empty when done, else diskpart's words.
    virtual std::string carryOut(const DiskPartPlan& plan) = 0;
};

// Checks the commands in order against the disks, adding diskpart's answer
// to each to `result.output`; false with `result.exitCode` set at the first
// one refused. Nothing is changed.
bool checkDiskPartScript(const std::vector<DiskPartCommand>& commands, DiskPartDisks& disks, DiskPartPlan& plan,
                         ConsoleResult& result);

// "diskpart /s SCRIPT" on a machine called `computer`: reads and checks the
// script, then has the disks carry out the plan.
ConsoleResult runDiskPart(DiskPartDisks& disks, const std::vector<std::string>& args, const std::string& computer);

}  // namespace krv
