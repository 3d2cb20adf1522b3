/*
 * Turns a diskpart script into commands, then checks them in order against a backend's disks,
 * growing a plan for the last disk selected and appending diskpart's reply to each command to the
 * result. Parse errors are kept as Refused commands, so they fail only when the check reaches
 * them. The Checker keeps the selected partition number beside the plan, cleared on selecting a
 * disk and on clean. runDiskPart hands the plan to the backend only after every command has
 * passed.
 */
#include "platform/DiskPartScript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "platform/FileSystem.h"

namespace krv {

namespace {

constexpr uint64_t kMiB = 1 << 20;
// convert gpt puts a reserved partition of this size first.
constexpr uint64_t kReservedBytes = 16 * kMiB;
// A GPT's partition entries: 128 of 128 bytes, after the protective MBR and
// the header.
constexpr uint64_t kGptEntryBytes = 128 * 128;
// Counts include partitions already on the disk and, on GPT, the reserved one.
constexpr size_t kMbrPrimaries = 4;
constexpr size_t kGptPartitions = 128;

constexpr const char* kUnknownLine = "The arguments specified for this command are not valid.";
constexpr const char* kBadNumber = "The arguments specified are not valid.";

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Rejects empty text, trailing characters, a sign and values that overflow 64 bits: "12x" and "-1"
// both fail.
bool number(const std::string& text, uint64_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Checks one command after another, building up the plan.
class Checker {
public:
    Checker(DiskPartDisks& disks, DiskPartPlan& plan, ConsoleResult& result) : disks_(disks), plan_(plan), result_(result) {}

    bool check(const DiskPartCommand& c)
    {
        // Online needs only a selected disk and records nothing in the plan.
        switch (c.verb) {
        case DiskPartVerb::ListDisk:
            listDisks();
            return true;
        case DiskPartVerb::SelectDisk:
            return selectDisk(c.number);
        case DiskPartVerb::Online:
            return needDisk();
        case DiskPartVerb::Clean:
            return clean();
        case DiskPartVerb::ConvertMbr:
            return convert(PartitionStyle::Mbr);
        case DiskPartVerb::ConvertGpt:
            return convert(PartitionStyle::Gpt);
        case DiskPartVerb::CreatePrimary:
            return create(c.offsetKB);
        case DiskPartVerb::SelectPartition:
            return selectPartition(c.number);
        case DiskPartVerb::Assign:
            return assign(c.letter);
        case DiskPartVerb::Refused:
            break;
        }
        // A Refused command reports the words the parser gave it, with the syntax exit code.
        return fail(diskpartexit::kSyntax, c.refusal);
    }

private:
    // Always false, so callers write "return fail(...)" or put it after "||".
    bool fail(uint32_t code, const std::string& message)
    {
        result_.exitCode = code;
        result_.output += "\r\n" + message + "\r\n";
        return false;
    }

    bool vdsFail(const std::string& message)
    {
        return fail(diskpartexit::kScriptFailed, "Virtual Disk Service error:\r\n" + message);
    }

    void say(const std::string& message) { result_.output += "\r\n" + message + "\r\n"; }

    DiskPartDisk& disk() { return plan_.disk; }

    // The first sector a GPT partition may use.
    uint64_t gptFirstUsable() { return 2 + (kGptEntryBytes + disk().sectorSize - 1) / disk().sectorSize; }

    bool needDisk()
    {
        return plan_.selected ||
               fail(diskpartexit::kScriptFailed, "There is no disk selected to perform this operation.");
    }

    // Selection is tested first, since refuseChange speaks of the selected disk.
    bool mayChange()
    {
        if (!needDisk())
            return false;
        const std::string refusal = disks_.refuseChange();
        return refusal.empty() || fail(diskpartexit::kScriptFailed, refusal);
    }

    void listDisks()
    {
        result_.output += "\r\n  Disk ###  Status         Size     Free     Dyn  Gpt\r\n";
        for (const DiskPartListedDisk& d : disks_.listDisks())
            result_.output += "  Disk " + std::to_string(d.number) + "    Online        " + std::to_string(d.size >> 30) +
                              " GB" + (d.gpt ? "            *" : "") + "\r\n";
    }

    bool selectDisk(uint64_t n)
    {
        // A script works on one disk: selecting another one starts its plan
        // afresh, and only the last disk selected is written.
        DiskPartPlan fresh;
        std::string refusal;
        // The plan is replaced only on success; a refused select ends the check anyway.
        if (!disks_.selectDisk(n, fresh.disk, refusal))
            return fail(diskpartexit::kScriptFailed, refusal);
        fresh.selected = true;
        fresh.diskNumber = n;
        plan_ = fresh;
        // Partition numbers belong to the previous disk, so none stays selected.
        selectedPartition_ = 0;
        say("Disk " + std::to_string(n) + " is now the selected disk.");
        return true;
    }

    bool clean()
    {
        if (!mayChange())
            return false;
        disk().style = PartitionStyle::Raw;
        disk().partitions.clear();
        plan_.created.clear();
        plan_.letters.clear();
        // cleaned also widens which held letters assign may take.
        plan_.changed = plan_.cleaned = true;
        selectedPartition_ = 0;
        say("DiskPart succeeded in cleaning the disk.");
        return true;
    }

    bool convert(PartitionStyle style)
    {
        if (!mayChange())
            return false;
        // After convert gpt the reserved partition is present, so a second convert is refused as
        // not convertible.
        if (!disk().partitions.empty())
            return vdsFail("The specified disk is not convertible.");
        disk().style = style;
        plan_.changed = true;
        if (style == PartitionStyle::Gpt) {
            DiskPartPartition reserved;
            // At 512-byte sectors the entries take 16384/512 = 32 sectors, the first usable sector
            // is 34, and the reserved partition starts at byte 17408; at 4096-byte sectors it
            // starts at sector 6.
            reserved.offset = gptFirstUsable() * disk().sectorSize;
            reserved.length = kReservedBytes;
            reserved.kind = DiskPartPartition::Kind::Reserved;
            disk().partitions.push_back(reserved);
        }
        say("DiskPart successfully converted the selected disk to the requested format.");
        return true;
    }

    // A new primary partition fills the free space after the last one, from
    // the next MiB (never below 1 MiB), or from its offset in KB rounded up
    // to a sector; an MBR entry counts at most 2^32 sectors.
    bool create(std::optional<uint64_t> offsetKB)
    {
        if (!mayChange())
            return false;
        if (disk().style == PartitionStyle::Raw)
            disk().style = PartitionStyle::Mbr;  // a new partition initialises a blank disk
        const uint64_t sector = disk().sectorSize, sectors = disk().size / sector;
        const bool gpt = disk().style == PartitionStyle::Gpt;
        // GPT leaves as many sectors at the end as at the start; MBR caps the end at 0xFFFFFFFF
        // sectors.
        const uint64_t end = gpt ? (sectors > gptFirstUsable() ? (sectors - gptFirstUsable()) * sector : 0)
                                 : std::min<uint64_t>(sectors, 0xFFFFFFFFull) * sector;
        // On GPT a new partition can never start inside the header and entries.
        uint64_t used = gpt ? gptFirstUsable() * sector : 0;
        for (const DiskPartPartition& p : disk().partitions)
            used = std::max(used, p.offset + p.length);
        // Example after convert gpt at 512-byte sectors: used = 17408 + 16 MiB = 16794624 bytes,
        // rounded up to 17 MiB. An offset of 1 KB at 4096-byte sectors rounds up to 4096.
        uint64_t start = offsetKB ? (*offsetKB * 1024 + sector - 1) / sector * sector : (used + kMiB - 1) / kMiB * kMiB;
        // Only the automatic start is raised to 1 MiB; on an empty MBR disk used is 0, so the
        // first partition starts at 1 MiB.
        if (!offsetKB && start < kMiB)
            start = kMiB;
        if (start < used || start >= end || disk().partitions.size() >= (gpt ? kGptPartitions : kMbrPrimaries))
            return vdsFail("There is not enough usable space for this operation.");
        DiskPartPartition p;
        p.offset = start;
        // The partition takes all remaining space, so a later create finds no start below the end
        // and is refused.
        p.length = end - start;
        p.kind = DiskPartPartition::Kind::Data;
        disk().partitions.push_back(p);
        plan_.created.push_back(disk().partitions.size() - 1);
        // Partition numbers count from 1, so this selects the partition just made.
        selectedPartition_ = disk().partitions.size();
        plan_.changed = true;
        say("DiskPart succeeded in creating the specified partition.");
        return true;
    }

    bool selectPartition(uint64_t n)
    {
        if (!needDisk())
            return false;
        // Numbers run over every partition in the list, kept and reserved ones included.
        if (n == 0 || n > disk().partitions.size())
            return fail(diskpartexit::kScriptFailed, "The partition you specified is not valid.");
        selectedPartition_ = static_cast<size_t>(n);
        say("Partition " + std::to_string(n) + " is now the selected partition.");
        return true;
    }

    // A letter is free when no volume has it, or when the volume that has
    // it is on this disk and goes with the script: every one once the disk
    // is cleaned, else the selected partition's own. The letters from A to
    // C are the system's.
    bool assign(char letter)
    {
        if (!needDisk())
            return false;
        if (selectedPartition_ == 0)
            return fail(diskpartexit::kScriptFailed, "There is no volume selected.");
        const size_t index = selectedPartition_ - 1;
        const DiskPartPartition& p = disk().partitions[index];
        const std::optional<DiskPartLetterHolder> holder = disks_.letterHolder(letter);
        // The holder must be a volume of the selected disk; after clean any of its volumes
        // qualifies, otherwise only one at the selected partition's offset.
        const bool goesWithScript = holder && holder->selectedDisk && (plan_.cleaned || holder->offset == p.offset);
        bool takenHere = false;
        // Refused when the plan already gives this letter to a different partition.
        for (const auto& [other, given] : plan_.letters)
            takenHere = takenHere || (given == letter && other != index);
        if (letter < 'D' || letter > 'Z' || (holder && !goesWithScript) || takenHere ||
            p.kind == DiskPartPartition::Kind::Reserved)
            return vdsFail("The specified drive letter is not free to be assigned.");
        // Assigning again to the same partition replaces its earlier letter, so each partition has
        // at most one.
        std::erase_if(plan_.letters, [index](const auto& l) { return l.first == index; });
        plan_.letters.push_back({index, letter});
        say("DiskPart successfully assigned the drive letter or mount point.");
        return true;
    }

    // References only: the disks, plan and result passed in must outlive the Checker.
    DiskPartDisks& disks_;
    DiskPartPlan& plan_;
    ConsoleResult& result_;
    size_t selectedPartition_ = 0;   // from 1
};

bool readScript(const std::string& path, std::string& text)
{
    File file;
    uint64_t size = 0;
    if (!file.open(path, File::Mode::Read) || !file.size(size))
        return false;
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    if (!file.read(text.data(), text.size(), done))
        return false;
    // The read may return fewer bytes than the size reported; an empty file gives no commands, and
    // the run then succeeds with nothing written.
    text.resize(done);
    return true;
}

}  // namespace

std::optional<DiskPartCommand> parseDiskPartLine(const std::string& text)
{
    std::vector<std::string> w;
    // Lower-cased first, so every comparison below uses lower-case words.
    std::istringstream in(lower(text));
    for (std::string word; in >> word;)
        w.push_back(word);
    if (w.empty())
        return std::nullopt;
    // The words must match exactly and nothing may follow, except a single trailing "noerr" where
    // allowed: "online disk noerr" passes, "clean noerr" is refused.
    auto is = [&](std::initializer_list<const char*> want, bool noerrAllowed) {
        size_t i = 0;
        for (const char* x : want)
            if (i >= w.size() || w[i++] != x)
                return false;
        return i == w.size() || (noerrAllowed && i + 1 == w.size() && w[i] == "noerr");
    };
    DiskPartCommand c;
    // On a bad number the verb stays Refused with kBadNumber as its words; returns a copy of c.
    auto numbered = [&c](DiskPartVerb verb, const std::string& digits) {
        if (number(digits, c.number))
            c.verb = verb;
        else
            c.refusal = kBadNumber;
        return c;
    };
    if (is({"list", "disk"}, false))
        c.verb = DiskPartVerb::ListDisk;
    else if (w.size() == 3 && w[0] == "select" && w[1] == "disk")
        return numbered(DiskPartVerb::SelectDisk, w[2]);
    else if (is({"online", "disk"}, true) || is({"attributes", "disk", "clear", "readonly"}, true))
        c.verb = DiskPartVerb::Online;
    else if (is({"clean"}, false))
        c.verb = DiskPartVerb::Clean;
    else if (is({"convert", "mbr"}, false))
        c.verb = DiskPartVerb::ConvertMbr;
    else if (is({"convert", "gpt"}, false))
        c.verb = DiskPartVerb::ConvertGpt;
    else if (is({"create", "partition", "primary"}, false))
        c.verb = DiskPartVerb::CreatePrimary;
    else if (w.size() == 4 && w[0] == "create" && w[1] == "partition" && w[2] == "primary" && w[3].rfind("offset=", 0) == 0) {
        // "offset=" is seven characters; the number is moved to offsetKB and number is cleared,
        // and on a bad number the command stays Refused.
        numbered(DiskPartVerb::CreatePrimary, w[3].substr(7));
        if (c.verb == DiskPartVerb::CreatePrimary)
            c.offsetKB = c.number;
        c.number = 0;
    } else if (w.size() == 3 && w[0] == "select" && w[1] == "partition")
        return numbered(DiskPartVerb::SelectPartition, w[2]);
    else if (w.size() == 2 && w[0] == "assign" && w[1].size() == 8 && w[1].rfind("letter=", 0) == 0 &&
             std::isalpha(static_cast<unsigned char>(w[1][7]))) {
        c.verb = DiskPartVerb::Assign;
        c.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1][7])));
    } else
        c.refusal = kUnknownLine;
    return c;
}

std::vector<DiskPartCommand> parseDiskPartScript(const std::string& text)
{
    std::vector<DiskPartCommand> commands;
    std::istringstream lines(text);
    // A CR left by CRLF line ends stays in the line, but the word split treats it as whitespace.
    for (std::string line; std::getline(lines, line);)
        if (std::optional<DiskPartCommand> c = parseDiskPartLine(line))
            commands.push_back(*c);
    return commands;
}

bool checkDiskPartScript(const std::vector<DiskPartCommand>& commands, DiskPartDisks& disks, DiskPartPlan& plan,
                         ConsoleResult& result)
{
    Checker checker(disks, plan, result);
    // Stops at the first refusal; the plan holds only what was checked up to there, and the
    // backend is never asked to write it.
    for (const DiskPartCommand& c : commands)
        if (!checker.check(c))
            return false;
    return true;
}

ConsoleResult runDiskPart(DiskPartDisks& disks, const std::vector<std::string>& args, const std::string& computer)
{
    ConsoleResult result;
    result.started = true;
    result.finished = true;
    result.output = "\r\nMicrosoft DiskPart version 10.0.19041.964\r\n\r\nOn computer: " + computer + "\r\n";
    // Returns a copy of result carrying the banner and the message.
    const auto fail = [&result](uint32_t code, const std::string& message) {
        result.exitCode = code;
        result.output += "\r\n" + message + "\r\n";
        return result;
    };
    // Exactly two arguments, "/s" in any case and the script path.
    if (args.size() != 2 || lower(args[0]) != "/s")
        return fail(diskpartexit::kBadArguments, kUnknownLine);
    std::string script;
    if (!readScript(args[1], script))
        return fail(diskpartexit::kNoScript, "DiskPart was unable to open or read the script file " + args[1] + ".");
    DiskPartPlan plan;
    if (!checkDiskPartScript(parseDiskPartScript(script), disks, plan, result))
        return result;   // nothing has been written
    // A script of only list, select and online commands writes nothing.
    if (plan.hasWork())
        if (const std::string refusal = disks.carryOut(plan); !refusal.empty())
            return fail(diskpartexit::kScriptFailed, refusal);
    result.exitCode = diskpartexit::kOk;
    return result;
}

}  // namespace krv
