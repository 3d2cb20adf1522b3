#include "platform/host/HostDiskUse.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "platform/host/HostNamespaceMounts.h"
#include "platform/host/HostOpenFiles.h"
#include "platform/host/HostOwnHolds.h"
#include "platform/host/HostSystemDisks.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

// udev takes a shared lock on a disk for the moment it probes it (after an
// arrival, or a change): a lock that stays past this is another program's.
constexpr int kLockTries = 20;
constexpr auto kLockStep = std::chrono::milliseconds(50);
// The same probes hold a node open while they read it; a holder seen on
// every look over this long is a program that keeps it.
constexpr int kOpenLooks = 40;
constexpr auto kOpenStep = std::chrono::milliseconds(50);

std::string linkText(const std::string& path)
{
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string holderText(const std::string& holder)
{
    return holder.starts_with("dm-") ? "device-mapper " + holder : holder;
}

}  // namespace

std::string hostOwnMountRoot(const host::HostRoots& roots) { return roots.run + "/krv/volumes"; }

int hostLockDisk(int fd)
{
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK || attempt == kLockTries)
            return errno;
        std::this_thread::sleep_for(kLockStep);
    }
}

// The disk, or one of its partitions: its node and sysfs folder.
struct HostDiskUse::Member {
    std::string name;      // "sdb1"
    std::string node;      // "/dev/sdb1"
    std::string folder;    // its sysfs folder
    unsigned major = 0;
    unsigned minor = 0;
    bool numbered = false;
    bool ownFuseMount = false;  // a FUSE mount this process made stands on it
};

std::string HostDiskUse::reason(const HostDisk& disk) const
{
    // Which disk the machine runs from is unknown: every disk may be it.
    const std::vector<std::string> untraced = host::findSystemDevices(roots_).untraced;
    if (!untraced.empty()) {
        std::string mounts;
        for (const std::string& m : untraced)
            mounts += (mounts.empty() ? "" : ", ") + m;
        return "the system disks cannot be told apart from the others (" + mounts +
               " leads to no block device), so no disk is changed";
    }
    std::vector<Member> members;
    auto add = [&members](std::string name, std::string node, std::string folder) {
        Member m{std::move(name), std::move(node), std::move(folder)};
        m.numbered = std::sscanf(host::sysfs::read(m.folder + "/dev").value_or("").c_str(), "%u:%u", &m.major,
                                 &m.minor) == 2;
        members.push_back(std::move(m));
    };
    add(host::sysfs::baseName(disk.sysBlock), disk.node, disk.sysBlock);
    const std::string nodeFolder = host::sysfs::parentOf(disk.node);
    for (const std::string& name : host::sysfs::list(disk.sysBlock))
        if (host::sysfs::exists(disk.sysBlock + "/" + name + "/partition"))
            add(name, nodeFolder + "/" + name, disk.sysBlock + "/" + name);

    if (std::string why = swapOf(members); !why.empty())
        return why;
    if (disk.system)
        return disk.node + " is a disk the system runs from";
    bool ownMount = false;
    if (std::string why = mountOf(members, ownMount); !why.empty())
        return why;
    for (const Member& m : members)
        for (const std::string& holder : host::sysfs::list(m.folder + "/holders"))
            return m.node + " is held by " + holderText(holder);
    if (std::string why = lockOrBusy(disk, ownMount); !why.empty())
        return why;
    return openIn(disk, members);
}

std::string HostDiskUse::swapOf(const std::vector<Member>& members) const
{
    for (const host::SwapEntry& swap : host::parseSwaps(host::sysfs::read(roots_.proc + "/swaps", false).value_or(""))) {
        if (swap.type != "partition" || !swap.file.starts_with("/dev/"))
            continue;
        // By device number where the node is there; a fixture's stand-in
        // node (a plain file) by its name. A swap whose node has gone
        // ("(deleted)") lies on a disk that has left.
        struct stat st {};
        const bool device = ::stat((roots_.dev + swap.file.substr(4)).c_str(), &st) == 0 && S_ISBLK(st.st_mode);
        if (!device && swap.file.ends_with(" (deleted)"))
            continue;
        for (const Member& m : members) {
            const bool same = device ? m.numbered && st.st_rdev == makedev(m.major, m.minor)
                                     : host::sysfs::baseName(swap.file) == m.name;
            if (same)
                return m.node + " is active swap";
        }
    }
    return {};
}

std::string HostDiskUse::mountOf(std::vector<Member>& members, bool& ownMount) const
{
    // Namespaces kept only by a bind mount of their nsfs file, as the tables
    // read show them: where their file is reached from here.
    std::map<std::string, std::string> kept;
    auto find = [&](const std::string& mountinfo, bool ownNamespace, const std::string& reach) -> std::string {
        for (const host::MountEntry& e : host::parseMountInfo(host::sysfs::read(mountinfo, false).value_or(""))) {
            if (e.type == "nsfs" && e.root.starts_with("mnt:["))
                kept.emplace(e.root, reach + e.mountPoint);
            for (Member& m : members) {
                if (!m.numbered || m.major != e.major || m.minor != e.minor)
                    continue;
                // Ours only by the ID this process registered when it made
                // the mount, never by the folder: anyone may mount there.
                const bool own = ownNamespace && host::HostOwnHolds::process().ownsMount(e.id);
                if (!own)
                    return m.node + " is mounted at " + e.mountPoint;
                ownMount = true;
                m.ownFuseMount = m.ownFuseMount || e.type.starts_with("fuse");
            }
        }
        return {};
    };
    if (std::string why = find(roots_.proc + "/self/mountinfo", true, ""); !why.empty())
        return why;
    // Every other mount namespace once, through the first process seen in
    // it (containers, services with private mounts, a shell in unshare).
    std::set<std::string> seen{linkText(roots_.proc + "/self/ns/mnt")};
    for (const std::string& pid : host::sysfs::list(roots_.proc)) {
        if (!allDigits(pid))
            continue;
        const std::string ns = linkText(roots_.proc + "/" + pid + "/ns/mnt");
        if (ns.empty() || !seen.insert(ns).second)
            continue;
        if (std::string why = find(roots_.proc + "/" + pid + "/mountinfo", false, roots_.proc + "/" + pid + "/root");
            !why.empty())
            return why;
    }
    // Then those no process is in, read from inside.
    while (!kept.empty()) {
        auto [ns, file] = *kept.begin();
        kept.erase(kept.begin());
        if (!seen.insert(ns).second)
            continue;
        const std::optional<std::string> table = host::mountInfoOfNamespace(file);
        if (!table)
            continue;
        for (const host::MountEntry& e : host::parseMountInfo(*table)) {
            for (const Member& m : members)
                if (m.numbered && m.major == e.major && m.minor == e.minor)
                    return m.node + " is mounted at " + e.mountPoint + " in a mount namespace no program is in";
        }
    }
    return {};
}

std::string HostDiskUse::lockOrBusy(const HostDisk& disk, bool ownMount) const
{
    int fd = ::open(disk.node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    bool busy = false;
    if (fd < 0 && errno == EBUSY) {
        struct stat st {};
        const bool ours = ownMount || (::stat(disk.node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                                       host::HostOwnHolds::process().holdsExclusive(st.st_rdev));
        busy = !ours;
        fd = ::open(disk.node.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // This process's own claim is the lock the probe would find taken.
    std::optional<host::DiskDevice> device = host::diskDeviceOf(disk.sysBlock);
    const bool claimedHere = device && host::HostOwnHolds::process().claimed(*device);
    // The probe's own lock goes with its descriptor.
    const bool locked = fd >= 0 && !claimedHere && hostLockDisk(fd) == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    if (locked)
        return disk.node + " is locked by another program";
    if (busy)
        return disk.node + " is in use by another program";
    return {};
}

std::string HostDiskUse::openIn(const HostDisk& disk, const std::vector<Member>& members) const
{
    std::vector<host::OpenDevice> devices;
    std::vector<std::string> nodes;
    for (const Member& m : members)
        if (m.numbered) {
            devices.push_back({true, makedev(m.major, m.minor)});
            nodes.push_back(m.node);
        }
    // The sg node reaches the bridge as the disk does: its number is its
    // class entry's, wherever a program made a node of it.
    for (const std::string& sg : host::sysfs::list(disk.sysBlock + "/device/scsi_generic")) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(host::sysfs::read(disk.sysBlock + "/device/scsi_generic/" + sg + "/dev").value_or("").c_str(),
                        "%u:%u", &major, &minor) == 2) {
            devices.push_back({false, makedev(major, minor)});
            nodes.push_back(roots_.dev + "/" + sg);
        }
    }
    // The program serving a FUSE mount of ours (ntfs-3g) detaches from
    // this process: it is the mount's, known by its /dev/fuse beside the
    // partition the mount stands on.
    const size_t fuse = devices.size();
    unsigned fuseMajor = 0, fuseMinor = 0;
    if (std::any_of(members.begin(), members.end(), [](const Member& m) { return m.ownFuseMount; }) &&
        std::sscanf(host::sysfs::read(roots_.sys + "/class/misc/fuse/dev").value_or("").c_str(), "%u:%u", &fuseMajor,
                    &fuseMinor) == 2)
        devices.push_back({false, makedev(fuseMajor, fuseMinor)});
    std::vector<bool> ownFuse;
    for (const Member& m : members)
        if (m.numbered)
            ownFuse.push_back(m.ownFuseMount);
    auto others = [&] {
        std::vector<host::OpenHolder> found = host::otherHolders(roots_.proc, devices);
        std::set<int> fuseServers;
        for (const host::OpenHolder& h : found)
            if (h.device == fuse)
                fuseServers.insert(h.pid);
        std::erase_if(found, [&](const host::OpenHolder& h) {
            return h.device < ownFuse.size() && ownFuse[h.device] && fuseServers.contains(h.pid);
        });
        std::erase_if(found, [&](const host::OpenHolder& h) { return h.device == fuse; });
        return found;
    };
    auto same = [](const host::OpenHolder& a, const host::OpenHolder& b) {
        return a.pid == b.pid && a.device == b.device;
    };
    std::vector<host::OpenHolder> holders = others();
    for (int look = 1; !holders.empty() && look < kOpenLooks; ++look) {
        std::this_thread::sleep_for(kOpenStep);
        const std::vector<host::OpenHolder> now = others();
        std::erase_if(holders, [&](const host::OpenHolder& h) {
            return std::none_of(now.begin(), now.end(), [&](const host::OpenHolder& n) { return same(h, n); });
        });
    }
    if (holders.empty())
        return {};
    const host::OpenHolder& h = holders.front();
    return nodes[h.device] + " is open in " + h.program + " (pid " + std::to_string(h.pid) + ")";
}

}  // namespace krv
