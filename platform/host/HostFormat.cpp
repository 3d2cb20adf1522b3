#include "platform/host/HostFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/ConsoleCommandLines.h"
#include "platform/LastError.h"
#include "platform/host/HostDiskNode.h"
#include "platform/host/HostFileSystemProbe.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostPartitionNodes.h"
#include "platform/host/HostProgramRunner.h"

namespace krv {

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

ConsoleResult finished(uint32_t exitCode, std::string output)
{
    ConsoleResult result;
    result.started = true;
    result.finished = true;
    result.exitCode = exitCode;
    result.output = std::move(output);
    return result;
}

// The volume of a letter on the disk it lies on now, with the identity the
// guard checks against right before the tool runs.
struct Target {
    HostVolume volume;
    HostDisk disk;
    HostDiskIdentity identity;
    uint32_t sectorSize = 512;
    std::string partitionNode;
    VolumeInformation fileSystem;   // empty fileSystem: none recognised
};

std::optional<Target> targetOf(HostVolumeTable& table, char letter)
{
    table.refresh();
    std::optional<HostVolume> volume = table.volumeByLetter(letter);
    std::optional<HostDiskView> view = volume ? table.disk(volume->diskNumber) : std::nullopt;
    if (!view || view->diskseq != volume->diskseq) {
        setLastError(winerr::kFileNotFound);
        return std::nullopt;
    }
    Target t{*volume, view->disk, HostWriteGuard::identityOf(view->disk), 512, {}, {}};
    HostDiskNode node;
    if (!node.open(t.disk.node, t.disk.sysBlock, false))
        return std::nullopt;
    // The node, the identity and the table's record all the same device.
    if (node.diskseq() != t.identity.diskseq || t.identity.diskseq != view->diskseq) {
        setLastError(winerr::kDeviceNotConnected);
        return std::nullopt;
    }
    t.sectorSize = node.sectorSize();
    if (!probeHostFileSystem(node, volume->partition.startingOffset, volume->partition.length, t.fileSystem))
        t.fileSystem = VolumeInformation{};
    t.partitionNode = hostPartitionNode(t.disk, volume->partition.startingOffset);
    return t;
}

// A claim on the volume's disk (a port's, from its partition step on) must
// still hold the device the volume lies on: the program works on the
// partition device by name, which the claim keeps from passing to another
// disk only while it holds this one. False with 1167.
bool claimHolds(const Target& t)
{
    if (host::HostOwnHolds::process().claimAllows(t.disk.number, t.identity.diskseq))
        return true;
    setLastError(winerr::kDeviceNotConnected);
    return false;
}

// Holds the volume exclusively among this process's handles while a tool
// works on it.
class VolumeHold {
public:
    VolumeHold(HostVolumeTable& table, const Target& t)
        : table_(table), target_{t.disk.number, t.identity.diskseq, t.volume.partition.startingOffset},
          handle_(table.newHandleId())
    {
        held_ = table_.addHandle(target_, handle_, true) && table_.lock(target_, handle_);
    }
    ~VolumeHold() { table_.removeHandle(target_, handle_); }
    bool held() const { return held_; }

private:
    HostVolumeTable& table_;
    HostVolumeTable::Target target_;
    uint64_t handle_;
    bool held_ = false;
};

// The partition held open exclusively (O_EXCL) while a program that claims
// no hold of its own works on it by name: mkntfs and ntfslabel write to a
// mounted partition when forced, and nothing else would keep a mount that
// lands between the last check and the program's own open away. The kernel
// refuses any mount, swap or stacked device of the partition while this
// lasts; the program's own plain open still works. Programs that open the
// partition exclusively themselves (mkfs.exfat, tune.exfat) need none, and
// could not run under one.
class PartitionHold {
public:
    explicit PartitionHold(const Target& t)
    {
        struct stat whole {};
        fd_ = ::open(t.partitionNode.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd_ >= 0 && ::stat(t.disk.node.c_str(), &whole) == 0 && S_ISBLK(whole.st_mode)) {
            disk_ = whole.st_rdev;
            host::HostOwnHolds::process().addExclusive(disk_);
        }
    }
    ~PartitionHold()
    {
        if (disk_ != 0)
            host::HostOwnHolds::process().removeExclusive(disk_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    PartitionHold(const PartitionHold&) = delete;
    PartitionHold& operator=(const PartitionHold&) = delete;
    // False with 32 when something else holds or mounts the partition.
    bool held() const
    {
        if (fd_ < 0)
            setLastError(errno == EBUSY ? winerr::kSharingViolation : winErrorFromErrno(errno));
        return fd_ >= 0;
    }

private:
    int fd_ = -1;
    dev_t disk_ = 0;
};

}  // namespace

ConsoleResult runHostFormat(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                            const std::vector<std::string>& args, const std::string& input, uint64_t timeoutMs,
                            const StopSource* stop)
{
    FormatCommandLine request;
    std::string why;
    if (!parseFormatCommandLine(args, request, why))
        return finished(formatexit::kBadParameters, why + "\r\n");
    if (!request.quick)
        return finished(formatexit::kBadParameters, "Only a quick format (/Q) is offered on this machine.\r\n");
    std::optional<Target> t = targetOf(table, request.letter);
    if (!t)
        return finished(formatexit::kFailed, "Invalid drive: no volume has that letter.\r\n");
    std::string out = "The type of the file system is " +
                      (t->fileSystem.fileSystem.empty() ? std::string("RAW") : t->fileSystem.fileSystem) + ".\r\n";
    if (!request.yes) {
        out += std::string("WARNING, ALL DATA ON NON-REMOVABLE DISK\r\nDRIVE ") + request.letter +
               ": WILL BE LOST!\r\nProceed with Format (Y/N)? ";
        const std::string answer = trimmed(input);
        if (answer.empty() || std::toupper(static_cast<unsigned char>(answer[0])) != 'Y')
            return finished(formatexit::kDeclined, out + "\r\n");
        out += "Y\r\n";
    }
    if (t->disk.system)
        return finished(formatexit::kFailed, out + "Format cannot run on the system volume.\r\n");
    if (!guard.mayWrite(t->disk))
        return finished(formatexit::kFailed, out + "Access is denied.\r\n");
    if (!mounts.unmountDisk(t->disk.number))
        return finished(formatexit::kFailed, out + "Cannot lock current drive.\r\n");
    VolumeHold hold(table, *t);
    if (!hold.held())
        return finished(formatexit::kFailed, out + "Cannot lock current drive.\r\n");
    if (t->partitionNode.empty())
        return finished(formatexit::kFailed, out + "Format failed. The volume has no partition device.\r\n");

    const uint64_t bytes = t->volume.partition.length;
    const std::string label = request.label.value_or("");
    out += "QuickFormatting " + formatSizeText(bytes) + "\r\n";
    // The label is -L's own argument, whatever it begins with. mkfs.exfat
    // takes "--" before the device; mkntfs would read it as its device.
    const std::vector<std::string> labelled = label.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"-L", label};
    std::vector<std::string> tool;
    std::string program;
    if (request.fileSystem == "NTFS") {
        // A count of sectors before the volume past 32 bits is left at 0, as
        // the boot sector's field cannot hold it.
        const uint64_t before = t->volume.partition.startingOffset / t->sectorSize;
        program = "mkntfs";
        tool = {"-F", "-Q", "-q", "-s", std::to_string(t->sectorSize), "-c", std::to_string(formatNtfsClusterBytes(bytes, t->sectorSize)),
                "-p", std::to_string(before <= 0xFFFFFFFFull ? before : 0), "-H", "255", "-S", "63"};
        tool.insert(tool.end(), labelled.begin(), labelled.end());
    } else {
        program = "mkfs.exfat";
        tool = {"-c", std::to_string(formatExfatClusterBytes(bytes))};
        tool.insert(tool.end(), labelled.begin(), labelled.end());
        tool.push_back("--");
    }
    tool.push_back(t->partitionNode);
    // The port's claim on the whole disk makes room for the partition's
    // exclusive opens (ours, the program's) until the program has ended.
    host::HostStepAside aside(t->disk.node);
    std::optional<PartitionHold> partitionHold;
    if (program == "mkntfs" && !partitionHold.emplace(*t).held())
        return finished(formatexit::kFailed, out + "Format failed. The volume is in use by another program.\r\n");
    if (!guard.recheck(t->disk, t->identity) || !claimHolds(*t))
        return finished(formatexit::kFailed, out + "Format failed. The drive is not the one asked for (error " +
                                           std::to_string(lastError()) + ").\r\n");
    ConsoleResult made = runHostProgram(program, tool, {}, timeoutMs, stop);
    if (!made.started || !made.finished || made.exitCode != 0) {
        ConsoleResult result = finished(formatexit::kFailed, out + "Format failed. " + made.output + "\r\n");
        result.finished = made.finished || !made.started;
        return result;
    }
    out += "Creating file system structures.\r\nFormat complete.\r\n";
    out += "     " + formatSizeText(bytes) + " total disk space.\r\n";
    return finished(formatexit::kOk, out);
}

ConsoleResult runHostLabel(HostVolumeTable& table, const HostWriteGuard& guard, HostVolumeMounts& mounts,
                           const std::vector<std::string>& args, uint64_t timeoutMs, const StopSource* stop)
{
    // label's own line: the drive, then the label (the rest of the line).
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    line = trimmed(line);
    if (line.size() < 2 || !std::isalpha(static_cast<unsigned char>(line[0])) || line[1] != ':')
        return finished(formatexit::kLabelFailed, "The parameter is incorrect.\r\n");
    const std::string label = trimmed(line.substr(2));
    std::optional<Target> t = targetOf(table, line[0]);
    if (!t)
        return finished(formatexit::kLabelFailed, "The system cannot find the drive specified.\r\n");
    const std::string& fs = t->fileSystem.fileSystem;
    if (fs.empty())
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    if (label.size() > (fs == "NTFS" ? 32u : 11u))
        return finished(formatexit::kLabelFailed, "The volume label is too long.\r\n");
    const bool fat = fs == "FAT32" || fs == "FAT";
    if (fat && label.find_first_of("*?.,;:/\\|+=<>[]\"") != std::string::npos)
        return finished(formatexit::kLabelFailed, "Invalid characters in volume label\r\n");
    // ntfslabel takes a label neither as an option's argument nor after "--"
    // (it reads "--" as the end of its arguments, and every word that begins
    // with "-" before it as options): such a label would leave the volume as
    // it was with exit code 0.
    if (fs == "NTFS" && !label.empty() && label[0] == '-')
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    if (!guard.mayWrite(t->disk) || t->partitionNode.empty() || !mounts.unmountDisk(t->disk.number))
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    VolumeHold hold(table, *t);
    if (!hold.held())
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    // A label is never taken for one of the program's options: it goes as an
    // option's own argument, or after "--".
    std::string program;
    std::vector<std::string> tool;
    if (fs == "NTFS") {
        program = "ntfslabel", tool = {"--force", t->partitionNode, label};
    } else if (fs == "exFAT") {
        program = "tune.exfat", tool = {"-L", label, "--", t->partitionNode};
    } else if (label.empty()) {
        program = "fatlabel", tool = {"--reset", "--", t->partitionNode};
    } else {  // FAT keeps labels in capitals
        program = "fatlabel", tool = {"--", t->partitionNode, upper(label)};
    }
    host::HostStepAside aside(t->disk.node);
    std::optional<PartitionHold> partitionHold;
    if (program == "ntfslabel" && !partitionHold.emplace(*t).held())
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    if (!guard.recheck(t->disk, t->identity) || !claimHolds(*t))
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    ConsoleResult run = runHostProgram(program, tool, {}, timeoutMs, stop);
    if (!run.started || !run.finished || run.exitCode != 0)
        return finished(formatexit::kLabelFailed, "Cannot change label.\r\n");
    return finished(formatexit::kOk, "");
}

}  // namespace krv
