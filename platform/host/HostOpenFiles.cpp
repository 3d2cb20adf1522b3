#include "platform/host/HostOpenFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

int pidOf(const char* name)
{
    if (!*name)
        return 0;
    for (const char* c = name; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return 0;
    return std::atoi(name);
}

// The parent of `pid` from its stat line ("pid (comm) state ppid ..."; the
// command name may hold blanks and parentheses), 0 when it is gone.
int parentOf(const std::string& proc, int pid)
{
    const std::string stat = sysfs::read(proc + "/" + std::to_string(pid) + "/stat", false).value_or("");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// Whether `pid` is this process or one of the programs it started (and
// theirs), by the parent chain.
bool ownProcess(const std::string& proc, int pid, int self, std::map<int, bool>& known)
{
    std::vector<int> chain;
    bool own = false;
    for (int p = pid; p > 1;) {
        if (auto it = known.find(p); it != known.end()) {
            own = it->second;
            break;
        }
        chain.push_back(p);
        if (p == self) {
            own = true;
            break;
        }
        const int parent = parentOf(proc, p);
        // A broken chain (a fixture's, or a process that ended) ends the walk.
        if (parent == p || chain.size() > 4096)
            break;
        p = parent;
    }
    for (int p : chain)
        known[p] = own;
    return own;
}

// The devices of `devices` that the process's descriptors in `fdFolder` hold.
std::set<size_t> heldBy(const std::string& fdFolder, const std::vector<OpenDevice>& devices)
{
    std::set<size_t> held;
    const int dir = ::open(fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return held;  // a kernel thread, a process that ended, or not ours to read
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return held;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        struct statx target {};
        // Cached attributes: a FUSE file's are never asked of its program.
        if (::statx(dir, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &target) != 0)
            continue;
        const bool block = S_ISBLK(target.stx_mode);
        if (!block && !S_ISCHR(target.stx_mode))
            continue;
        const dev_t number = makedev(target.stx_rdev_major, target.stx_rdev_minor);
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].block == block && devices[i].number == number)
                held.insert(i);
    }
    ::closedir(listing);
    return held;
}

}  // namespace

std::vector<OpenHolder> otherHolders(const std::string& proc, const std::vector<OpenDevice>& devices)
{
    std::vector<OpenHolder> holders;
    if (devices.empty())
        return holders;
    const int self = static_cast<int>(::getpid());
    std::map<int, bool> known;
    for (const std::string& name : sysfs::list(proc)) {
        const int pid = pidOf(name.c_str());
        if (pid <= 0 || pid == self)
            continue;
        const std::set<size_t> held = heldBy(proc + "/" + name + "/fd", devices);
        if (held.empty() || ownProcess(proc, pid, self, known))
            continue;
        const std::string program = sysfs::read(proc + "/" + name + "/comm").value_or("?");
        for (size_t device : held)
            holders.push_back({pid, program, device});
    }
    return holders;
}

}  // namespace krv::host
