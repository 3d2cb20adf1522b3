/*
 * Walks the folder recursively with error codes instead of exceptions. It keeps regular files that
 * are not links, each with its path relative to the folder and its size, then sorts them by path.
 */
#include "platform/linux/FolderFiles.h"

#include <algorithm>
#include <filesystem>

namespace krv {

namespace fs = std::filesystem;

std::vector<VolumeFile> filesIn(const std::string& folder)
{
    std::vector<VolumeFile> list;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return list;
    // A failed step of the walk ends it, and the files listed so far are kept.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec))
            continue;
        VolumeFile f;
        f.path = fs::relative(it->path(), folder, ec).generic_string();
        f.size = it->file_size(ec);
        list.push_back(std::move(f));
    }
    std::sort(list.begin(), list.end(), [](const VolumeFile& a, const VolumeFile& b) { return a.path < b.path; });
    return list;
}

}  // namespace krv
