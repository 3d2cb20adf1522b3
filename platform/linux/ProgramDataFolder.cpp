/*
 * Picks a program's data folder from where its executable lies and explains in words why a folder
 * cannot be written. An executable in one of the installed program folders, under the install
 * root, maps to the state root plus the program's file name; any other executable keeps its own
 * folder.
 */
#include "platform/linux/ProgramDataFolder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Paths.h"

#ifndef KRV_STATE_ROOT
#define KRV_STATE_ROOT "/var/lib/krv857x"
#endif

namespace krv {

namespace {

// The folders the package and `cmake --install` put the programs in.
constexpr const char* kInstalledProgramFolders[] = {"/usr/bin", "/usr/local/bin"};

// The tests run an installed tree under a folder of their own (DESTDIR):
// its /usr/bin and /var/lib stand for the machine's.
std::string installRoot()
{
#ifdef KRV_TEST_HOOKS
    // Only builds with test hooks read this variable. All other builds use an empty root, so the
    // installed folders are matched as they stand.
    const char* root = std::getenv("KRV_INSTALL_ROOT");
    if (root && *root)
        return root;
#endif
    return {};
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string groupName(unsigned gid)
{
    if (const group* g = ::getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

}  // namespace

std::string programDataFolder(const std::string& executablePath)
{
    const std::string folder = parentFolder(executablePath);
    const std::string root = installRoot();
    // The folders are compared as exact strings. With no install root, /usr/bin/tool gives
    // /var/lib/krv857x/tool; with root /tmp/t, /tmp/t/usr/bin/tool gives
    // /tmp/t/var/lib/krv857x/tool.
    for (const char* installed : kInstalledProgramFolders)
        if (folder == root + installed)
            return root + KRV_STATE_ROOT + "/" + baseName(executablePath);
    return folder;
}

std::string folderWriteProblem(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The folder " + folder +
               " does not exist: the package makes it when it is installed (or make it, writable by the "
               "station's group).";
    // Making files in a folder needs both the write and the search right.
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return {};
    std::string text = "This user may not write the folder " + folder + ": ";
    // The group's write bit decides which advice fits: either this user is not in a group that may
    // write, or only the owner may write.
    if (st.st_mode & S_IWGRP)
        text += "the members of its group " + groupName(st.st_gid) + " do, and this user is none.";
    else
        text += "only its owner does; a station gives it to its group (chgrp GROUP, chmod 2775).";
    // A user who is not root is also told how a production run is started.
    if (::geteuid() != 0)
        text += " A production run (\"/S\", Start) is started as root.";
    return text;
}

}  // namespace krv
