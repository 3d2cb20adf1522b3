/*
 * Finds the disks the machine runs from. It parses this process's mountinfo, takes the mount in
 * effect on each system mount point and every active swap, and traces each device down through
 * partitions, stacked devices, loop backing files and btrfs members, collecting their sysfs block
 * names in the Tracer. A source that cannot be traced is reported as untraced: the root mount,
 * unless its file system keeps nothing on a local disk, and any swap whose partition has not gone.
 */
#include "platform/host/HostSystemDisks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

// The mount points whose devices count as the machine's own disks.
const char* const kSystemMounts[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};

// File systems that keep nothing on a disk of this machine.
const char* const kOffDiskTypes[] = {"nfs",  "nfs4",     "cifs",  "smb3",  "9p",  "virtiofs",
                                     "ceph", "glusterfs", "tmpfs", "ramfs", "rootfs"};

// Matches a type on its own or with the fuse. prefix, as in fuse.ceph.
bool offDisk(const std::string& type)
{
    for (const char* t : kOffDiskTypes)
        if (type == t || type == std::string("fuse.") + t)
            return true;
    return false;
}

// mountinfo and swaps write spaces and other special bytes as a backslash and three octal digits,
// so a\040b becomes "a b"; a backslash before anything else is kept as it is.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

class Tracer {
public:
    Tracer(const HostRoots& roots, std::vector<MountEntry> mounts) : roots_(roots), mounts_(std::move(mounts)) {}

    // Adds the device and what it is built on; false when nothing was found.
    bool traceNumbers(unsigned major, unsigned minor)
    {
        char link[48];
        // The buffer holds the prefix and two 10-digit numbers; the link leads to the device's
        // sysfs folder.
        std::snprintf(link, sizeof link, "/dev/block/%u:%u", major, minor);
        std::optional<std::string> path = sysfs::resolve(roots_.sys + link);
        if (!path)
            return false;
        traceFolder(*path);
        return true;
    }

    bool traceNode(const std::string& devPath)
    {
        if (devPath.rfind("/dev/", 0) != 0)
            return false;
        // substr(4) keeps the slash: /dev/mapper/x becomes the dev root plus /mapper/x, which
        // resolves to its kernel node, such as dm-0, and that name is looked up under class/block.
        std::optional<std::string> node = sysfs::resolve(roots_.dev + devPath.substr(4));
        if (!node)
            return false;
        std::optional<std::string> path = sysfs::resolve(roots_.sys + "/class/block/" + sysfs::baseName(*node));
        if (!path)
            return false;
        traceFolder(*path);
        return true;
    }

    bool traceMount(const MountEntry& m)
    {
        if (m.type == "btrfs")
            return traceBtrfs(m);
        // The device numbers are tried first, and the source node only when they lead nowhere.
        return traceNumbers(m.major, m.minor) || traceNode(m.source);
    }

    // The device holding a file: the mount with the longest matching point.
    bool traceFile(const std::string& file)
    {
        const MountEntry* best = nullptr;
        for (const MountEntry& m : mounts_) {
            const std::string& p = m.mountPoint;
            // A point covers a file when it is a prefix ending at a slash, so /mnt/a does not
            // cover /mnt/ab; because the test is >=, a later mount of the same point replaces an
            // earlier one.
            bool under = p == "/" || file == p || (file.rfind(p, 0) == 0 && file.size() > p.size() && file[p.size()] == '/');
            if (under && (!best || p.size() >= best->mountPoint.size()))
                best = &m;
        }
        return best && traceMount(*best);
    }

    // Base names of every block device met, partitions and whole disks alike.
    std::set<std::string> names;

private:
    // A btrfs mount shows an anonymous device number and one of its devices
    // as the source; sysfs lists them all under the file system's id. Traced
    // only when the source is found there, every device with it.
    bool traceBtrfs(const MountEntry& m)
    {
        if (m.source.rfind("/dev/", 0) != 0)
            return false;
        std::optional<std::string> node = sysfs::resolve(roots_.dev + m.source.substr(4));
        if (!node)
            return false;
        const std::string source = sysfs::baseName(*node);
        const std::string fsRoot = roots_.sys + "/fs/btrfs";
        for (const std::string& fs : sysfs::list(fsRoot)) {
            const std::vector<std::string> devices = sysfs::list(fsRoot + "/" + fs + "/devices");
            // The first file system listing the source decides; every member is traced, and the
            // result is true only when each member resolved.
            if (std::find(devices.begin(), devices.end(), source) == devices.end())
                continue;
            bool all = true;
            for (const std::string& device : devices) {
                std::optional<std::string> folder = sysfs::resolve(fsRoot + "/" + fs + "/devices/" + device);
                if (folder)
                    traceFolder(*folder);
                all = all && folder;
            }
            return all;
        }
        return false;
    }

    void traceFolder(const std::string& folder)
    {
        const std::string name = sysfs::baseName(folder);
        // Each name is followed once, which also ends a cycle such as a loop device backed by a
        // file on its own chain.
        if (!names.insert(name).second)
            return;
        // A partition stands for its whole disk, so the parent folder is traced as well.
        if (sysfs::exists(folder + "/partition")) {
            traceFolder(sysfs::parentOf(folder));
            return;
        }
        // slaves lists the devices this one is built on, as device-mapper and md devices have.
        for (const std::string& slave : sysfs::list(folder + "/slaves"))
            if (std::optional<std::string> p = sysfs::resolve(folder + "/slaves/" + slave))
                traceFolder(*p);
        if (std::optional<std::string> backing = sysfs::read(folder + "/loop/backing_file")) {
            std::string file = *backing;
            const std::string deleted = " (deleted)";
            // A deleted backing file is reported with this suffix; cutting it lets the path find
            // the mount that held the file.
            if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
                file.resize(file.size() - deleted.size());
            traceFile(file);
        }
    }

    const HostRoots& roots_;
    std::vector<MountEntry> mounts_;
};

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        size_t dash = 0;
        // Six fixed fields come first, then optional ones up to the lone dash. A line is skipped
        // when it lacks the dash, lacks the type and source after it, or lacks a readable
        // major:minor.
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 2 >= f.size())
            continue;
        MountEntry m;
        if (std::sscanf(f[2].c_str(), "%u:%u", &m.major, &m.minor) != 2)
            continue;
        m.id = std::strtoul(f[0].c_str(), nullptr, 10);
        m.root = unescape(f[3]);
        m.mountPoint = unescape(f[4]);
        m.type = f[dash + 1];
        m.source = unescape(f[dash + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<SwapEntry> parseSwaps(const std::string& text)
{
    std::vector<SwapEntry> swaps;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        SwapEntry swap;
        // A line lacking either a file or a type is skipped.
        if (fields >> swap.file >> swap.type) {
            swap.file = unescape(swap.file);
            swaps.push_back(std::move(swap));
        }
    }
    return swaps;
}

SystemDevices findSystemDevices(const HostRoots& roots)
{
    SystemDevices result;
    std::vector<MountEntry> mounts = parseMountInfo(sysfs::read(roots.proc + "/self/mountinfo").value_or(""));
    Tracer tracer(roots, mounts);
    for (const char* wanted : kSystemMounts) {
        // The last mount on a point is the one in effect.
        const MountEntry* found = nullptr;
        for (const MountEntry& m : mounts)
            if (m.mountPoint == wanted)
                found = &m;
        // Only the root mount is reported untraced, and not when its file system keeps nothing on
        // a local disk; a point with no mount is skipped.
        if (found && !tracer.traceMount(*found) && std::string(wanted) == "/" && !offDisk(found->type))
            result.untraced.push_back(std::string(wanted) + " (" + found->source + ")");
    }
    for (const SwapEntry& swap : parseSwaps(sysfs::read(roots.proc + "/swaps").value_or(""))) {
        // A swap partition whose node has gone lay on a disk that has left.
        const bool gone = swap.type == "partition" && swap.file.ends_with(" (deleted)");
        // A partition is traced by its node, and a swap file by the mount that holds it.
        bool traced = swap.type == "partition" ? tracer.traceNode(swap.file) : tracer.traceFile(swap.file);
        if (!traced && !gone)
            result.untraced.push_back("swap " + swap.file);
    }
    result.names = std::move(tracer.names);
    return result;
}

}  // namespace krv::host
