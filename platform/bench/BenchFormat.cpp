/*
 * Runs format, label and the volume-label request by copying a volume's byte range into a sparse
 * scratch file beside its disk image, letting a host tool rewrite that file, and writing back only
 * the chunks that differ. runFormat parses the command line and finds the volume by letter through
 * openVolume. Unless /Y is given it asks for confirmation. It then steps the device aside, opens
 * an exclusive handle and locks it, and runs ScratchVolume::load, the tool and
 * ScratchVolume::store, in that order, before it dismounts and unlocks. setVolumeLabel checks the
 * label against the file system's limits, opens a handle and runs the same load, tool and store
 * sequence. ScratchVolume removes its file when destroyed, so path() and store() are only
 * meaningful after a successful load().
 */
#include "platform/bench/BenchFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/ConsoleCommandLines.h"
#include "platform/LastError.h"
#include "platform/bench/BenchDevices.h"
#include "platform/bench/BenchHostTools.h"
#include "platform/bench/BenchLayout.h"

namespace krv::bench {

namespace {

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;
constexpr size_t kChunk = 1 << 20;
// The file-system tools finish in seconds; a hung one is ended.
constexpr uint64_t kToolTimeoutMs = 10 * 60 * 1000;

std::string upper(std::string text)
{
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    // All-blank input gives an empty string; "  Y\r\n" has first = 2 and last = 2, so substr(2, 1)
    // gives "Y".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A byte range measured from the start of the volume, which is also its offset in the scratch
// file.
struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The ranges of [0, size) of an open file that hold data.
std::vector<Extent> dataExtents(int fd, uint64_t size)
{
    std::vector<Extent> list;
    // Alternates SEEK_DATA and SEEK_HOLE. For a file with data in [0, 1 MiB) and [4 MiB, 5 MiB),
    // this yields {0, 1 MiB} and {4 MiB, 1 MiB}.
    for (uint64_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        // ENXIO means no data lies at or after `at`, so the list ends there.
        if (data < 0) {
            if (errno != ENXIO)   // no hole support: all of it may hold data
                list.push_back({at, size - at});
            break;
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // A hole lookup that fails, or one that lies past size, is clipped to size.
        const uint64_t end = hole < 0 ? size : std::min<uint64_t>(static_cast<uint64_t>(hole), size);
        // Stops on data that starts at or beyond the clipped end.
        if (static_cast<uint64_t>(data) >= end)
            break;
        list.push_back({static_cast<uint64_t>(data), end - static_cast<uint64_t>(data)});
        at = end;
    }
    return list;
}

// A volume's bytes in a sparse file beside its disk image, for a tool that
// works on a file: load() copies what holds data, store() writes back the
// chunks that differ from the disk.
class ScratchVolume {
public:
    // size_ is clipped to what the image holds past the partition start. A 100 MiB partition at 10
    // MiB on a 60 MiB image gives 50 MiB, and a start past the image's end gives 0, which load
    // refuses.
    ScratchVolume(BenchDevices& devices, BenchDevices::DiskTarget target, const BenchVolume& volume)
        : devices_(devices), target_(target), base_(volume.partition.startingOffset)
    {
        image_ = devices_.disks().image(volume.device);
        if (image_)
            size_ = std::min(volume.partition.length, image_->size() > base_ ? image_->size() - base_ : 0);
    }
    ~ScratchVolume()
    {
        // path_ is set only after mkstemp succeeded, so a failed load leaves nothing to unlink.
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }

    bool load(std::string& why)
    {
        if (!image_ || size_ == 0)
            return why = "the volume's disk has no image", false;
        const std::string& image = image_->path();
        // If the image path has no '/', find_last_of gives npos, npos + 1 wraps to 0, and the
        // pattern has no directory.
        std::string pattern = image.substr(0, image.find_last_of('/') + 1) + "scratch-XXXXXX";
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0)
            return why = "cannot make a scratch file beside " + image, false;
        path_ = pattern;
        // Sizing an empty file leaves it all hole, so only the ranges copied below hold data.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0)
            return why = "cannot size the scratch file " + path_, false;
        std::vector<uint8_t> buffer(kChunk);
        for (uint64_t at = 0; at < size_;) {
            // The image's next data and next hole are positions on the disk, so base_ is
            // subtracted to make them offsets into the volume.
            const uint64_t data = image_->nextData(base_ + at) - base_;
            if (data >= size_)
                break;
            const uint64_t end = std::min(image_->nextHole(base_ + data) - base_, size_);
            // Kept so store revisits these ranges even if the tool punched them into holes.
            loaded_.push_back({data, end - data});
            for (uint64_t p = data; p < end;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, end - p));
                // Reads go through the device transfer rather than the image file, so a failing or
                // vanished drive fails the load.
                if (!devices_.diskTransfer(target_, base_ + p, buffer.data(), n, false) ||
                    ::pwrite(fd_, buffer.data(), n, static_cast<off_t>(p)) != static_cast<ssize_t>(n))
                    return why = "cannot read the volume", false;
                p += n;
            }
            at = end;
        }
        return true;
    }

    bool store(std::string& why)
    {
        // The ranges that hold data after the tool ran.
        std::vector<Extent> ranges = dataExtents(fd_, size_);
        // A range the tool turned into a hole reads as zeros and goes back too.
        ranges.insert(ranges.end(), loaded_.begin(), loaded_.end());
        // Sorted so `done` can skip overlaps between the tool's ranges and the loaded ones.
        std::sort(ranges.begin(), ranges.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
        std::vector<uint8_t> fresh(kChunk), current(kChunk);
        uint64_t done = 0;   // everything below it is back on the disk
        for (const Extent& range : ranges) {
            // With ranges {0, 3 MiB} and {1 MiB, 1 MiB}, the second starts at done = 3 MiB, past
            // its end at 2 MiB, and is skipped.
            for (uint64_t p = std::max(range.offset, done); p < range.offset + range.length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, range.offset + range.length - p));
                if (::pread(fd_, fresh.data(), n, static_cast<off_t>(p)) != static_cast<ssize_t>(n))
                    return why = "cannot read the scratch file " + path_, false;
                // Where the image holds no data in [p, p + n), the disk reads as zeros, so no read
                // is made.
                if (image_->nextData(base_ + p) >= base_ + p + n)
                    std::fill_n(current.begin(), n, 0);
                else if (!image_->read(base_ + p, current.data(), n))
                    return why = "cannot read the disk image", false;
                // Only a chunk that differs is written, so an unchanged volume causes no writes on
                // the device.
                if (std::memcmp(fresh.data(), current.data(), n) != 0 &&
                    !devices_.diskTransfer(target_, base_ + p, fresh.data(), n, true))
                    return why = "the write to the disk failed (error " + std::to_string(lastError()) + ")", false;
                p += n;
                done = p;
            }
        }
        return true;
    }

private:
    BenchDevices& devices_;
    BenchDevices::DiskTarget target_;
    // Null when the volume's disk has no image; load then fails before anything touches it.
    const DiskImage* image_ = nullptr;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
    std::string path_;
    int fd_ = -1;
    // The data ranges copied in by load, relative to the volume.
    std::vector<Extent> loaded_;
};

// The cluster sizes the machine's format picks by default.
HostToolRun makeNtfs(const ScratchVolume& scratch, const BenchVolume& volume, uint32_t sectorSize,
                     const std::string& label)
{
    // The boot sector counts the sectors before the volume; a count past 32
    // bits is left at 0, as the field cannot hold it.
    const uint64_t before = volume.partition.startingOffset / sectorSize;
    // Quick, forced and quiet, with the disk's sector size, the default cluster size for the
    // volume's size, and a fixed geometry of 255 heads and 63 sectors per track.
    std::vector<std::string> args = {"-F", "-Q", "-q", "-s", std::to_string(sectorSize),
                                     "-c", std::to_string(formatNtfsClusterBytes(scratch.size(), sectorSize)),
                                     "-p", std::to_string(before <= 0xFFFFFFFFull ? before : 0),
                                     "-H", "255", "-S", "63"};
    if (!label.empty())
        args.insert(args.end(), {"-L", label});
    // The scratch file stands in for the device and goes last.
    args.push_back(scratch.path());
    return runHostTool("mkntfs", args, kToolTimeoutMs);
}

HostToolRun makeExfat(const ScratchVolume& scratch, uint32_t sectorSize, const std::string& label)
{
    std::vector<std::string> args = {"-c", std::to_string(formatExfatClusterBytes(scratch.size()))};
    if (!label.empty())
        args.insert(args.end(), {"-L", label});
    // For 512-byte sectors, mkfs.exfat writes straight into the file.
    if (sectorSize == 512) {
        args.push_back(scratch.path());
        return runHostTool("mkfs.exfat", args, kToolTimeoutMs);
    }
    // mkfs.exfat asks the device for its sector size; a file has none.
    HostToolRun loop = runHostTool("losetup", {"--find", "--show", "--sector-size", std::to_string(sectorSize),
                                               scratch.path()},
                                   kToolTimeoutMs);
    // losetup --show prints the device name followed by a newline, which trimming drops.
    const std::string device = trimmed(loop.output);
    if (!loop.ok() || device.rfind("/dev/", 0) != 0) {
        // A losetup that exited 0 but printed no /dev/ path gets exit code 1, so ok() reads false.
        loop.exitCode = loop.ok() ? 1 : loop.exitCode;
        loop.output = "no loop device of " + std::to_string(sectorSize) + "-byte sectors (the bench needs root for "
                      "it): " + loop.output;
        return loop;
    }
    args.push_back(device);
    HostToolRun run = runHostTool("mkfs.exfat", args, kToolTimeoutMs);
    // Detach runs whether or not mkfs succeeded. A failed detach turns a successful run into a
    // failure and appends its output.
    HostToolRun detach = runHostTool("losetup", {"--detach", device}, kToolTimeoutMs);
    if (run.ok() && !detach.ok()) {
        run.exitCode = 1;
        run.output += detach.output;
    }
    return run;
}

HostToolRun writeLabel(FileSystemKind kind, const std::string& file, const std::string& label)
{
    switch (kind) {
    case FileSystemKind::Ntfs:
        // ntfslabel takes every argument that begins with "-" for an option
        // (and ends its arguments at "--"): such a label would leave the old
        // one in place with a success, so it fails as a label it cannot write.
        if (!label.empty() && label[0] == '-') {
            HostToolRun refused;
            // started and finished are set so that ok() is false through exit code 1 alone, like a
            // tool that ran and failed.
            refused.started = refused.finished = true;
            refused.exitCode = 1;
            refused.output = "ntfslabel cannot be given a label that begins with '-'\n";
            return refused;
        }
        return runHostTool("ntfslabel", {"--force", file, label}, kToolTimeoutMs);
    case FileSystemKind::ExFat:
        // The label as the value of -L: exfatlabel would read "-i" as an option.
        return runHostTool("tune.exfat", {"-L", label, file}, kToolTimeoutMs);
    default: {
        // FAT keeps labels in capitals, in the root folder and the boot sector alike.
        std::vector<std::string> args = {"-i", file};
        // With -c and an empty label, the arguments become "-c -i file ::".
        if (label.empty())
            args.insert(args.begin(), "-c");
        // "::" names the drive of the image given with -i.
        args.push_back("::" + upper(label));
        // The variable is added to this run's environment only.
        return runHostTool("mlabel", args, kToolTimeoutMs, {"MTOOLS_SKIP_CHECK=1"});
    }
    }
}

bool parseFormat(const std::vector<std::string>& args, FormatCommandLine& request, std::string& why)
{
    // parseFormatCommandLine checks the syntax; this adds the quick-only rule, which the caller
    // reports as a bad parameter.
    if (!parseFormatCommandLine(args, request, why))
        return false;
    if (!request.quick)
        return why = "Only a quick format (/Q) is modelled on the bench.", false;
    return true;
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

// The volume of a letter with the disk it is on, as a program opening "X:" finds them.
std::optional<std::pair<BenchVolume, BenchDevices::DiskTarget>> openVolume(BenchDevices& devices, char letter)
{
    // Polled first, so the letter lookup sees devices that have arrived or gone.
    devices.poll();
    std::optional<BenchVolume> volume = devices.disks().volumeByLetter(letter);
    if (!volume) {
        setLastError(winerr::kFileNotFound);
        return std::nullopt;
    }
    std::optional<BenchDevices::DiskTarget> target = devices.openDisk(volume->diskNumber);
    // The disk number must still name the device the volume is on; a mismatch is reported as file
    // not found.
    if (!target || target->device != volume->device) {
        setLastError(winerr::kFileNotFound);
        return std::nullopt;
    }
    return std::make_pair(*volume, *target);
}

}  // namespace

ConsoleResult runFormat(BenchDevices& devices, const std::vector<std::string>& args, const std::string& input)
{
    FormatCommandLine request;
    std::string why;
    if (!parseFormat(args, request, why))
        return finished(formatexit::kBadParameters, why + "\r\n");
    auto opened = openVolume(devices, request.letter);
    if (!opened)
        return finished(formatexit::kFailed, "Invalid drive: no volume has that letter.\r\n");
    const auto& [volume, target] = *opened;
    std::string out;
    const FileSystemView before = devices.disks().fileSystem(volume, false);
    // A volume with no recognised file system is reported as RAW.
    out += "The type of the file system is " + (before.kind == FileSystemKind::None ? "RAW" : before.name) + ".\r\n";
    if (!request.yes) {
        out += std::string("WARNING, ALL DATA ON NON-REMOVABLE DISK\r\nDRIVE ") + request.letter +
               ": WILL BE LOST!\r\nProceed with Format (Y/N)? ";
        const std::string answer = trimmed(input);
        // Only the first non-blank character of the input counts: "  yes" proceeds, and empty
        // input declines.
        if (answer.empty() || std::toupper(static_cast<unsigned char>(answer[0])) != 'Y')
            return finished(formatexit::kDeclined, out + "\r\n");
        out += "Y\r\n";
    }
    // Refused only after the prompt, so the answer shows in the output first.
    if (volume.device == kSystemDisk)
        return finished(formatexit::kFailed, out + "Format cannot run on the system volume.\r\n");

    // The backend makes room for the program's own exclusive open under a
    // port's claim, as on the host, and takes the disk back when it ends.
    struct Aside {
        BenchDevices& devices;
        int device;
        // Runs on every return below. Locals are destroyed in reverse order: scratch removes its
        // file, release closes the handle, then the device is stepped back.
        ~Aside() { devices.stepBack(device); }
    } aside{devices, volume.device};
    devices.stepAside(volume.device);
    uint64_t handle = 0;
    // A device someone already holds exclusively, or an exclusive open (true) that fails, both end
    // as "cannot lock".
    if (devices.heldExclusively(volume.device) ||
        !devices.disks().openHandle(volume.key, volume.arrival, true, handle))
        return finished(formatexit::kFailed, out + "Cannot lock current drive.\r\n");
    struct Release {
        BenchDisks& disks;
        uint64_t handle;
        // Declared only after openHandle succeeded, so it never closes a handle that was not
        // opened.
        ~Release() { disks.closeHandle(handle); }
    } release{devices.disks(), handle};
    if (!devices.disks().lock(handle))
        return finished(formatexit::kFailed, out + "Cannot lock current drive.\r\n");

    const uint32_t sectorSize = devices.disks().sectorSize(volume.device);
    const std::string label = request.label.value_or("");
    out += "QuickFormatting " + formatSizeText(volume.partition.length) + "\r\n";
    ScratchVolume scratch(devices, target, volume);
    bool ok = scratch.load(why);
    if (ok) {
        // Any file system other than "NTFS" goes to makeExfat.
        const HostToolRun made = request.fileSystem == "NTFS" ? makeNtfs(scratch, volume, sectorSize, label)
                                                              : makeExfat(scratch, sectorSize, label);
        ok = made.ok();
        if (!ok)
            why = made.output;
    }
    // store runs only when load and the tool both succeeded, and its error replaces why.
    ok = ok && scratch.store(why);
    // Dismount and unlock happen whether or not the format succeeded, before the failure is
    // returned.
    devices.disks().dismount(handle);
    devices.disks().unlock(handle);
    if (!ok)
        return finished(formatexit::kFailed, out + "Format failed. " + why + "\r\n");
    out += "Creating file system structures.\r\nFormat complete.\r\n";
    out += "     " + formatSizeText(volume.partition.length) + " total disk space.\r\n";
    return finished(formatexit::kOk, out);
}

ConsoleResult runLabel(BenchDevices& devices, const std::vector<std::string>& args)
{
    // label's own line: the drive, then the label (the rest of the line).
    std::string line;
    // Joined with single spaces: args "C:", "My", "Disk" give "C: My Disk" and the label "My
    // Disk"; "C:" alone gives an empty label, which removes it.
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    line = trimmed(line);
    if (line.size() < 2 || !std::isalpha(static_cast<unsigned char>(line[0])) || line[1] != ':')
        return finished(formatexit::kLabelFailed, "The parameter is incorrect.\r\n");
    const std::string label = trimmed(line.substr(2));
    if (!setVolumeLabel(devices, line[0], label)) {
        const uint32_t error = lastError();
        // Error codes without their own text, such as no file system or a tool failure, read
        // "Cannot change label."
        return finished(formatexit::kLabelFailed, error == winerr::kLabelTooLong   ? "The volume label is too long.\r\n"
                                      : error == winerr::kInvalidName  ? "Invalid characters in volume label\r\n"
                                      : error == winerr::kFileNotFound ? "The system cannot find the drive specified.\r\n"
                                                                       : "Cannot change label.\r\n");
    }
    return finished(formatexit::kOk, "");
}

bool setVolumeLabel(BenchDevices& devices, char letter, const std::string& label)
{
    auto opened = openVolume(devices, letter);
    if (!opened)
        return false;
    const auto& [volume, target] = *opened;
    devices.disks().touch(volume.key);
    const FileSystemView view = devices.disks().fileSystem(volume, false);
    if (view.kind == FileSystemKind::None) {
        setLastError(winerr::kUnrecognizedVolume);
        return false;
    }
    // Counted in bytes, so a UTF-8 label with characters beyond ASCII reaches the limit sooner.
    const size_t most = view.kind == FileSystemKind::Ntfs ? 32 : 11;
    if (label.size() > most) {
        setLastError(winerr::kLabelTooLong);
        return false;
    }
    // Anything that is neither NTFS nor exFAT is treated as FAT.
    const bool fat = view.kind != FileSystemKind::Ntfs && view.kind != FileSystemKind::ExFat;
    if (fat && label.find_first_of("*?.,;:/\\|+=<>[]\"") != std::string::npos) {
        setLastError(winerr::kInvalidName);
        return false;
    }
    // The label is written through a handle of the volume: one that someone
    // holds exclusively (a format) refuses it.
    uint64_t handle = 0;
    // A failed open returns false with the last error left as it is.
    if (!devices.disks().openHandle(volume.key, volume.arrival, false, handle))
        return false;
    ScratchVolume scratch(devices, target, volume);
    std::string why;
    // The chain stops at its first failure: the tool runs only after load, and store only after
    // the tool.
    const bool ok = scratch.load(why) && writeLabel(view.kind, scratch.path(), label).ok() && scratch.store(why);
    devices.disks().closeHandle(handle);
    if (!ok)
        setLastError(winerr::kIoDevice);
    return ok;
}

}  // namespace krv::bench
