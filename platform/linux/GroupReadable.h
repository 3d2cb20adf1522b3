#pragma once
// What root may read on the station's group's behalf. The group writes the
// shared data folder and so the settings, which name the firmware file, the
// preload folder and the write/read test file a run reads and puts on the
// drives; the group reads the drives back through the nodes the rule gives
// it. A run as root therefore reads only what the group could read itself.
#include <string>

namespace krv {

// Why the group `gid` could not read `path` itself, by the mode bits of the
// file and of every folder on its resolved path (the group's bits where the
// group owns it, the others' bits elsewhere); empty when it could, and when
// the path cannot be resolved (the run's own checks name a missing file). A
// folder is read whole: every file and folder under it is judged too.
std::string groupReadRefusal(const std::string& path, unsigned gid);

// Whether a process of this user acts on behalf of a group that writes its
// data folder `folder`: root, with a folder that the folder's group or
// anyone may write, or a settings file `settingsFile` in it that the group
// may reach and write. `gid` is the folder's group.
bool actsForWritingGroup(const std::string& folder, const std::string& settingsFile, unsigned& gid);

}  // namespace krv
