#include "platform/linux/GroupReadable.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace krv {

namespace {

std::string groupName(unsigned gid)
{
    if (const group* g = ::getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

// The permission bits (r, w, x) a member of `gid` who does not own it gets.
unsigned groupBits(const struct stat& st, unsigned gid)
{
    return st.st_gid == gid ? (st.st_mode >> 3) & 7u : st.st_mode & 7u;
}

// Whether the group may open every folder above the resolved path.
std::string searchRefusal(const std::string& resolved, unsigned gid)
{
    for (size_t slash = resolved.find('/', 1); slash != std::string::npos; slash = resolved.find('/', slash + 1)) {
        const std::string folder = resolved.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !(groupBits(st, gid) & 1u))
            return "the group " + groupName(gid) + " may not open the folder " + folder;
    }
    return {};
}

// Judges one resolved path: each folder above it searchable, itself readable
// (and searchable, when a folder).
std::string refusalOfResolved(const std::string& resolved, unsigned gid, bool& isFolder)
{
    isFolder = false;
    const std::string why = searchRefusal(resolved, gid);
    if (!why.empty())
        return why;
    const std::string name = groupName(gid);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0)
        return {};
    isFolder = S_ISDIR(st.st_mode);
    const unsigned need = isFolder ? 5u : 4u;
    if ((groupBits(st, gid) & need) != need)
        return "the group " + name + " may not read " + resolved;
    return {};
}

}  // namespace

std::string groupReadRefusal(const std::string& path, unsigned gid)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    bool isFolder = false;
    std::string why = refusalOfResolved(buffer, gid, isFolder);
    if (!why.empty() || !isFolder)
        return why;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(buffer, ec), end; !ec && it != end; it.increment(ec)) {
        // A link inside leads anywhere: it is judged where it leads.
        char inner[PATH_MAX];
        if (!::realpath(it->path().c_str(), inner))
            continue;
        bool innerFolder = false;
        why = refusalOfResolved(inner, gid, innerFolder);
        if (!why.empty())
            return why;
    }
    if (ec)
        return "the folder " + std::string(buffer) + " could not be read whole: " + ec.message();
    return {};
}

bool actsForWritingGroup(const std::string& folder, const std::string& settingsFile, unsigned& gid)
{
    if (::geteuid() != 0)
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    gid = st.st_gid;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return true;
    // A settings file the group may write counts where the group reaches it.
    struct stat file {};
    char resolved[PATH_MAX];
    return ::lstat(settingsFile.c_str(), &file) == 0 && S_ISREG(file.st_mode) && (groupBits(file, gid) & 2u) &&
           ::realpath(settingsFile.c_str(), resolved) && searchRefusal(resolved, gid).empty();
}

}  // namespace krv
