/*
 * Small readers of sysfs and path helpers. Each read opens the file afresh and answers none when
 * it cannot be opened or a read error occurs, so a vanished device looks like a missing attribute.
 * readNumber builds on read, and linkName keeps the last part of a link's target through baseName.
 */
#include "platform/host/Sysfs.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace krv::host::sysfs {

std::optional<std::string> read(const std::string& path, bool trim)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    // Trailing newlines always go, and blanks and tabs only with trim, so "8574 \n" becomes "8574"
    // by default. Leading blanks stay.
    while (!text.empty() && (text.back() == '\n' || (trim && (text.back() == ' ' || text.back() == '\t'))))
        text.pop_back();
    return text;
}

std::optional<long long> readNumber(const std::string& path, int base)
{
    std::optional<std::string> text = read(path);
    // An empty attribute is none, not zero.
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    long long value = std::strtoll(text->c_str(), &end, base);
    // The number must start at the first character and end at the text's end or at a blank, so "12
    // 34" gives 12 and "12x" gives none.
    if (end == text->c_str() || (*end != '\0' && *end != ' '))
        return std::nullopt;
    return value;
}

std::optional<std::vector<uint8_t>> readBinary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::vector<std::string> list(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    // readdir returns names in the file system's order, so the sort below gives callers a stable
    // order.
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> resolve(const std::string& path)
{
    char buffer[PATH_MAX];
    // realpath follows every link and needs each part of the path to exist, so a path that is gone
    // gives none.
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> linkName(const std::string& path)
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    // A failure (not a link, or gone) or an empty target gives none. readlink adds no terminating
    // zero, so n alone gives the text's length.
    if (n <= 0)
        return std::nullopt;
    return baseName(std::string(buffer, static_cast<size_t>(n)));
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    // A bare name has the current folder as its parent, and a name right under the root has "/":
    // "a" gives "." and "/sys" gives "/".
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    std::string p = path;
    // Trailing slashes are dropped first, so "/sys/block/" gives "block".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace krv::host::sysfs
