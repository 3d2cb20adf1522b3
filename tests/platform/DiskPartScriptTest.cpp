// diskpart's script language as both backends read and check it: the lines,
// the order rules, where new partitions go, which letters are free, and
// diskpart's words and exit codes for a script it refuses. The disks are a
// small stand-in answering the check's questions as a backend does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "platform/DiskPartScript.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

constexpr uint64_t MiB = 1 << 20;

TEST(DiskPartScript, Lines)
{
    // Each case names the verb parseDiskPartLine should give, or none for a line it drops; number,
    // offset and letter are compared only when the line is not refused, and refusal holds
    // diskpart's words for a refused one.
    struct Case {
        const char* line;
        std::optional<DiskPartVerb> verb;   // none: a blank line
        uint64_t number = 0;
        std::optional<uint64_t> offsetKB = std::nullopt;
        char letter = 0;
        const char* refusal = "";
    };
    // One text for words diskpart does not take, one for a number it cannot read, such as a word,
    // a negative or an empty offset.
    const char* unknown = "The arguments specified for this command are not valid.";
    const char* badNumber = "The arguments specified are not valid.";
    // Case, surrounding blanks and a trailing carriage return are ignored ("  Select Disk 3 \r"
    // reads as disk 3) and the letter is upper-cased; online and attributes are taken only in
    // their noerr forms, and create partition primary takes offset= but not size=.
    for (const Case& c : {Case{"  \r", std::nullopt},
                          Case{" Select Disk 3 \r", DiskPartVerb::SelectDisk, 3},
                          Case{"list disk", DiskPartVerb::ListDisk},
                          Case{"select disk x", DiskPartVerb::Refused, 0, {}, 0, badNumber},
                          Case{"select disk -1", DiskPartVerb::Refused, 0, {}, 0, badNumber},
                          Case{"select disk", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"online disk noerr ", DiskPartVerb::Online},
                          Case{"attributes disk clear readonly noerr", DiskPartVerb::Online},
                          Case{"online disk now", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"clean", DiskPartVerb::Clean},
                          Case{"clean all", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"convert mbr", DiskPartVerb::ConvertMbr},
                          Case{"convert GPT", DiskPartVerb::ConvertGpt},
                          Case{"convert dynamic", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"create partition primary", DiskPartVerb::CreatePrimary},
                          Case{"create partition primary offset=32768 ", DiskPartVerb::CreatePrimary, 0, 32768},
                          Case{"create partition primary offset=", DiskPartVerb::Refused, 0, {}, 0, badNumber},
                          Case{"create partition primary size=100", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"select partition 2", DiskPartVerb::SelectPartition, 2},
                          Case{"assign letter=k", DiskPartVerb::Assign, 0, {}, 'K'},
                          Case{"assign letter=KL", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"assign letter=1", DiskPartVerb::Refused, 0, {}, 0, unknown},
                          Case{"format fs=ntfs quick", DiskPartVerb::Refused, 0, {}, 0, unknown}}) {
        SCOPED_TRACE(c.line);
        std::optional<DiskPartCommand> l = parseDiskPartLine(c.line);
        // A blank line gives no command at all, so a case with no verb expects nullopt and goes no
        // further.
        ASSERT_EQ(l.has_value(), c.verb.has_value());
        if (!l)
            continue;
        EXPECT_EQ(l->verb, *c.verb);
        EXPECT_EQ(l->refusal, c.refusal);
        // A refused line's number, offset and letter are not compared.
        if (l->verb == DiskPartVerb::Refused)
            continue;
        EXPECT_EQ(l->number, c.number);
        EXPECT_EQ(l->offsetKB, c.offsetKB);
        EXPECT_EQ(l->letter, c.letter);
    }
    // Of the five lines the blank one is dropped and bogus stays as a Refused command in fourth
    // place, so the check can report it where it stands.
    EXPECT_EQ(parseDiskPartScript("list disk\n\n select disk 1\r\n bogus\nclean").size(), 4u)
        << "blank lines go, a refused line keeps its place";
}

// Disk 0 is the system's; disk 1 a 64 MiB bridge drive with a volume E: at
// 1 MiB (8 MiB long); disk 2 another drive with F:; disk 3 a 64 MiB drive of
// 4096-byte sectors. Each may have its answers changed by a case.
class StandInDisks : public DiskPartDisks {
public:
    StandInDisks()
    {
        DiskPartPartition e;
        e.offset = MiB;
        e.length = 8 * MiB;
        e.table.mbrType = 0x0C;
        // Each disk is its size, sector size, style and partitions; disks 1 and 2 carry the same 8
        // MiB partition at 1 MiB, and disk 3 starts with no style.
        disks[0] = {8 * MiB, 512, PartitionStyle::Mbr, {}};
        disks[1] = {64 * MiB, 512, PartitionStyle::Mbr, {e}};
        disks[2] = {64 * MiB, 512, PartitionStyle::Mbr, {e}};
        disks[3] = {64 * MiB, 4096, PartitionStyle::Raw, {}};
        // Each letter maps to the disk and offset of the volume holding it; C: sits on disk 0, the
        // disk refuseChange turns down.
        letters['C'] = {0, MiB};
        letters['E'] = {1, MiB};
        letters['F'] = {2, MiB};
    }

    // Lists the disks in number order, as std::map keeps them, with whether each is GPT.
    std::vector<DiskPartListedDisk> listDisks() override
    {
        std::vector<DiskPartListedDisk> list;
        for (const auto& [n, d] : disks)
            list.push_back({n, d.size, d.style == PartitionStyle::Gpt});
        return list;
    }
    // An unknown number is refused in diskpart's words; a known one becomes selected and its
    // layout is copied out for the check to plan on.
    bool selectDisk(uint64_t n, DiskPartDisk& disk, std::string& refusal) override
    {
        if (!disks.count(n))
            return refusal = "The disk you specified is not valid.", false;
        selected = n;
        disk = disks[n];
        return true;
    }
    // Counts each time the check asks before changing the disk, and refuses only on disk 0; an
    // empty string lets the change go ahead.
    std::string refuseChange() override
    {
        ++changesAsked;
        return selected == 0 ? "Clean is not allowed on the disk containing the current boot" : "";
    }
    // A letter in the table tells whether its volume is on the selected disk and at which offset;
    // any other letter gives nullopt.
    std::optional<DiskPartLetterHolder> letterHolder(char letter) override
    {
        if (!letters.count(letter))
            return std::nullopt;
        return DiskPartLetterHolder{letters[letter].first == selected, letters[letter].second};
    }
    // Records each plan handed over and answers with carryOutRefusal, empty unless a case sets it.
    std::string carryOut(const DiskPartPlan& plan) override
    {
        carried.push_back(plan);
        return carryOutRefusal;
    }

    std::map<uint64_t, DiskPartDisk> disks;
    std::map<char, std::pair<uint64_t, uint64_t>> letters;   // disk, offset
    // 99 is no disk here, so until a select succeeds no letter counts as on the selected disk.
    uint64_t selected = 99;
    int changesAsked = 0;
    std::vector<DiskPartPlan> carried;
    std::string carryOutRefusal;
};

// One planned partition reduced to place, length and kind, so expected layouts compare with ==.
struct Extent {
    uint64_t offset, length;
    DiskPartPartition::Kind kind;
    bool operator==(const Extent&) const = default;
};

std::vector<Extent> extents(const DiskPartDisk& disk)
{
    std::vector<Extent> list;
    for (const DiskPartPartition& p : disk.partitions)
        list.push_back({p.offset, p.length, p.kind});
    return list;
}

// The system's four scripts, the same as the partition step writes them.
std::string systemScript(int disk, bool gpt, unsigned offsetKB, char letter)
{
    // The stray blanks around words are kept so the cases show the parser ignores them.
    std::string s = " list disk\n select disk " + std::to_string(disk) + "\n online disk noerr \n";
    // Both styles clean and convert; the MBR script also clears the read-only attribute first.
    s += gpt ? " clean \n convert gpt\n" : " attributes disk clear readonly noerr \n clean \nconvert mbr \n";
    // An offset of 0 leaves offset= out, so the partition goes where the plan puts it by default.
    s += "create partition primary " + (offsetKB ? "offset=" + std::to_string(offsetKB) + " " : std::string()) + "\n";
    // On GPT the reserved partition comes first, so the new data partition is number 2; on MBR it
    // is number 1.
    s += gpt ? " select partition 2\n" : " select partition 1\n";
    return s + " assign letter=" + std::string(1, letter) + "\n";
}

TEST(DiskPartScript, ScriptsAreCheckedInOrderAndPlanned)
{
    using Kind = DiskPartPartition::Kind;
    struct Case {
        const char* what;
        std::string script;
        uint32_t exitCode;
        const char* says;                  // in the output
        std::vector<Extent> partitions;    // the plan, when it passes
        // Pairs of a planned partition's index and the letter it is given.
        std::vector<std::pair<size_t, char>> letters = {};
    };
    // The MBR data partition runs from 1 MiB to the end of the 64 MiB disk, 63 MiB.
    const Extent mbr{MiB, 63 * MiB, Kind::Data};
    // 17408 bytes is 34 sectors of 512; with disk 3's 4096-byte sectors the reserved partition
    // starts at 24576, six sectors, and in both cases the data partition ends that many bytes
    // short of the disk's end.
    const Extent reserved{17408, 16 * MiB, Kind::Reserved};
    // offsetKB counts units of 1024 bytes: 32768 puts the data partition at 32 MiB, 2048 at 2 MiB,
    // and 65536 at 64 MiB, the end of disk 1, leaving no space; without clean, disk 1's kept E:
    // spans 1 to 9 MiB, so a new partition starts at 9 MiB with 55 MiB, and offset 2048 falls
    // inside E:.
    const std::vector<Case> cases = {
        // clean frees the letters of the disk's own volumes.
        {"MBR over the disk's own E:", systemScript(1, false, 0, 'E'), 0, "DiskPart successfully assigned", {mbr}, {{0, 'E'}}},
        {"GPT over the disk's own E:", systemScript(1, true, 0, 'E'), 0, "Partition 2 is now the selected partition.",
         {reserved, {17 * MiB, 64 * MiB - 17 * MiB - 17408, Kind::Data}}, {{1, 'E'}}},
        {"GPT from an offset", systemScript(1, true, 32768, 'G'), 0, "", {reserved, {32 * MiB, 64 * MiB - 32 * MiB - 17408, Kind::Data}},
         {{1, 'G'}}},
        {"MBR from an offset", systemScript(1, false, 2048, 'G'), 0, "", {{2 * MiB, 62 * MiB, Kind::Data}}, {{0, 'G'}}},
        {"GPT of 4096-byte sectors", systemScript(3, true, 0, 'G'), 0, "",
         {{24576, 16 * MiB, Kind::Reserved}, {17 * MiB, 64 * MiB - 17 * MiB - 24576, Kind::Data}}, {{1, 'G'}}},
        {"a blank disk takes MBR at its first partition", "select disk 3\ncreate partition primary\nassign letter=G\n", 0, "",
         {mbr}, {{0, 'G'}}},
        {"the volume's own letter, nothing changed", "select disk 1\nselect partition 1\nassign letter=E\n", 0, "",
         {{MiB, 8 * MiB, Kind::Kept}}, {{0, 'E'}}},
        {"a new partition after the kept one", "select disk 1\ncreate partition primary\nassign letter=G\n", 0, "",
         {{MiB, 8 * MiB, Kind::Kept}, {9 * MiB, 55 * MiB, Kind::Data}}, {{1, 'G'}}},
        // Letters that are not free.
        {"E: of the kept volume for a new one", "select disk 1\ncreate partition primary\nassign letter=E\n", 6,
         "The specified drive letter is not free to be assigned.", {}},
        {"F: of another disk", systemScript(1, false, 0, 'F'), 6, "The specified drive letter is not free", {}},
        {"C:", systemScript(1, false, 0, 'C'), 6, "The specified drive letter is not free", {}},
        {"a free letter below D:", systemScript(1, false, 0, 'B'), 6, "The specified drive letter is not free", {}},
        {"the reserved partition", "select disk 1\nclean\nconvert gpt\nselect partition 1\nassign letter=G\n", 6,
         "The specified drive letter is not free", {}},
        {"one letter for two partitions", "select disk 1\ncreate partition primary\nassign letter=G\nselect partition 1\nassign letter=G\n",
         6, "The specified drive letter is not free", {}},
        // Order rules.
        {"clean before select", "clean\nselect disk 1\n", 6, "There is no disk selected to perform this operation.", {}},
        {"online before select", "online disk noerr\n", 6, "There is no disk selected to perform this operation.", {}},
        {"assign with no partition selected", "select disk 1\nassign letter=G\n", 6, "There is no volume selected.", {}},
        {"a letter given before clean goes with it", "select disk 1\nselect partition 1\nassign letter=G\nclean\nassign letter=H\n", 6,
         "There is no volume selected.", {}},
        {"select partition past the last", "select disk 1\nselect partition 2\n", 6, "The partition you specified is not valid.", {}},
        {"convert a disk with partitions", "select disk 1\nconvert gpt\n", 6, "The specified disk is not convertible.", {}},
        {"an offset past the end", systemScript(1, false, 65536, 'G'), 6, "There is not enough usable space for this operation.", {}},
        {"an offset inside the kept partition", "select disk 1\ncreate partition primary offset=2048\n", 6,
         "There is not enough usable space", {}},
        {"a second partition over the first", systemScript(1, false, 0, 'G') + "create partition primary\n", 6,
         "There is not enough usable space", {}},
        // The disks' own refusals, in their words.
        {"a disk that is not there", systemScript(9, false, 0, 'G'), 6, "The disk you specified is not valid.", {}},
        {"the system disk", systemScript(0, false, 0, 'G'), 6, "Clean is not allowed on the disk containing the current boot", {}},
        // Lines diskpart does not take, found where they stand.
        {"an unknown line after good ones", systemScript(1, false, 0, 'G') + " format fs=ntfs quick\n", 5,
         "DiskPart successfully assigned the drive letter or mount point.\r\n\r\nThe arguments specified for this command are not valid.",
         {}},
        {"a bad number", "select disk one\n", 5, "The arguments specified are not valid.", {}},
        {"a missing disk before a bad line", "select disk 9\nbogus\n", 6, "The disk you specified is not valid.", {}},
    };
    // Each case gets fresh disks, so no selection or recorded plan carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInDisks disks;
        DiskPartPlan plan;
        ConsoleResult result;
        const bool passed = checkDiskPartScript(parseDiskPartScript(c.script), disks, plan, result);
        EXPECT_EQ(passed, c.exitCode == 0) << result.output;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // A case whose expected words are empty always matches here, so it checks only the exit
        // code and the plan.
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        if (!passed)
            continue;
        // The plan is compared only when the check passes.
        EXPECT_EQ(extents(plan.disk), c.partitions);
        EXPECT_EQ(plan.letters, c.letters);
    }
}

TEST(DiskPartScript, TheProgramReadsItsScriptAndHasTheDisksCarryOutThePlan)
{
    TempDir dir;
    const std::string script = dir.file("s.sc");
    StandInDisks disks;
    // A GPT script over disk 1's own E:.
    std::ofstream(script) << systemScript(1, true, 0, 'E');
    ConsoleResult r = runDiskPart(disks, {"/S", script}, "STATION");
    EXPECT_TRUE(r.started && r.finished);
    EXPECT_EQ(r.exitCode, diskpartexit::kOk) << r.output;
    EXPECT_NE(r.output.find("On computer: STATION"), std::string::npos);
    EXPECT_NE(r.output.find("  Disk 2    Online        0 GB\r\n"), std::string::npos) << r.output;
    ASSERT_EQ(disks.carried.size(), 1u);
    // After clean, convert and create, the plan records that disk 1 was changed and cleaned and
    // that partition index 1, past the reserved one, was created.
    EXPECT_TRUE(disks.carried[0].changed && disks.carried[0].cleaned);
    EXPECT_EQ(disks.carried[0].diskNumber, 1u);
    EXPECT_EQ(disks.carried[0].created, std::vector<size_t>{1});
    EXPECT_EQ(disks.changesAsked, 3) << "the disk is asked before each clean, convert and create";

    // A letter alone is carried out too; a script of nothing to do is not.
    std::ofstream(script) << "select disk 1\nselect partition 1\nassign letter=G\n";
    // The switch is taken in lower case as well.
    r = runDiskPart(disks, {"/s", script}, "STATION");
    EXPECT_EQ(r.exitCode, diskpartexit::kOk) << r.output;
    ASSERT_EQ(disks.carried.size(), 2u);
    // A letter given to the existing partition is carried out with changed false.
    EXPECT_FALSE(disks.carried[1].changed);
    // Listing, selecting and bringing a disk online give exit 0 but hand over no plan, so carried
    // stays at two.
    std::ofstream(script) << "list disk\nselect disk 1\nonline disk noerr\n";
    EXPECT_EQ(runDiskPart(disks, {"/s", script}, "STATION").exitCode, diskpartexit::kOk);
    EXPECT_EQ(disks.carried.size(), 2u);

    // The disks' refusal at the write is the run's.
    disks.carryOutRefusal = "Virtual Disk Service error:\r\nThe volume is in use.";
    std::ofstream(script) << systemScript(1, false, 0, 'E');
    r = runDiskPart(disks, {"/s", script}, "STATION");
    EXPECT_EQ(r.exitCode, diskpartexit::kScriptFailed);
    EXPECT_NE(r.output.find("The volume is in use."), std::string::npos);

    // A refused script reaches no disk; a command line without its script
    // file, or a script that is no file (a pipe, which would never end), is
    // refused before any line is read.
    const size_t carried = disks.carried.size();
    std::ofstream(script) << "select disk 1\nclean\nbogus\n";
    // The bogus line is refused as kSyntax before the clean above it reaches the disks.
    EXPECT_EQ(runDiskPart(disks, {"/s", script}, "STATION").exitCode, diskpartexit::kSyntax);
    // A named pipe with no writer stands where the script file would be.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(runDiskPart(disks, {"/s", dir.file("pipe")}, "STATION").exitCode, diskpartexit::kNoScript);
    // A path with no file behind it is refused the same way as the pipe.
    EXPECT_EQ(runDiskPart(disks, {"/s", dir.file("none.sc")}, "STATION").exitCode, diskpartexit::kNoScript);
    // A path without /S before it, or after another switch, is not taken as a script.
    EXPECT_EQ(runDiskPart(disks, {script}, "STATION").exitCode, diskpartexit::kBadArguments);
    EXPECT_EQ(runDiskPart(disks, {"/x", script}, "STATION").exitCode, diskpartexit::kBadArguments);
    EXPECT_EQ(disks.carried.size(), carried);
}

}  // namespace
}  // namespace krv::test
