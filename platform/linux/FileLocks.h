#pragma once
// BSD locks (flock) on open files: the lock that goes with the process that
// holds it, also when it crashes.

namespace krv {

// Takes an exclusive flock on `fd` without waiting. False with last error
// 183 when another open file holds one, else with the system's error.
bool tryExclusiveFlock(int fd);

}  // namespace krv
