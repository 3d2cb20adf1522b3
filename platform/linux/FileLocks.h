#pragma once
// BSD locks (flock) on open files: the lock that goes with the process that
// holds it, also when it crashes.
#include <string>

namespace krv {

// Takes an exclusive flock on `fd` without waiting. False with last error
// 183 when another open file holds one, else with the system's error.
bool tryExclusiveFlock(int fd);

// An exclusive lock on a lock file of its own: a plain file, opened without
// following a link (made 0664 when missing), that names its holder (process
// id and machine) while it holds it. The lock file outlives its holders;
// only the lock comes and goes. Works between machines where the folder's
// file system passes flock on (NFS, SMB).
class ExclusiveLockFile {
public:
    ExclusiveLockFile() = default;
    ~ExclusiveLockFile();
    ExclusiveLockFile(const ExclusiveLockFile&) = delete;
    ExclusiveLockFile& operator=(const ExclusiveLockFile&) = delete;

    // False, with the reason in `why` (the holder when another holds it)
    // and the last error set, when the lock cannot be had now. Taking a lock
    // this object holds already is true.
    bool tryLock(const std::string& path, std::string& why);
    bool held() const { return fd_ >= 0; }
    void unlock();

private:
    int fd_ = -1;
};

}  // namespace krv
