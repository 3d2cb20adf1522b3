#pragma once
// The files kept under a folder that stands for a volume's root, as the
// volumes service lists them: every regular file below it, its path
// relative to the folder ('/' separated) and size, sorted by path. Links
// are left out: a volume's own files are never links to elsewhere.
#include <string>
#include <vector>

#include "platform/Volumes.h"

namespace krv {

// Empty when the folder is empty or not there.
std::vector<VolumeFile> filesIn(const std::string& folder);

}  // namespace krv
