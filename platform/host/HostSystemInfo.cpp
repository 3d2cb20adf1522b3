#include "platform/host/HostSystemInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/LastError.h"
#include "platform/linux/FileLocks.h"

namespace krv::host {

namespace {

// The lock folder as the system makes it: every user's programs take their
// locks there.
constexpr mode_t kLockFolderMode = 01777;
// Readable by all: an operator's program started without root sees a
// root program's claim, and the other way round.
constexpr mode_t kLockFileMode = 0644;

// A claim name as a file name: letters, digits, '-', '_' and '.' stay.
std::string fileNameOf(const std::string& name)
{
    std::string file;
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return file + ".lock";
}

// The machine's lock folder, made when it has none yet (a /run just
// mounted, before the system's own set-up made it). -1 with errno.
int openLockFolder(const std::string& run)
{
    const std::string folder = run + "/lock";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 || errno != ENOENT)
        return dir;
    const bool made = ::mkdir(folder.c_str(), kLockFolderMode) == 0;
    if (!made && errno != EEXIST)
        return -1;
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The process's umask narrowed what mkdir made.
    if (dir >= 0 && made)
        ::fchmod(dir, kLockFolderMode);
    return dir;
}

// The lock file, opened read-only (flock needs no more) and never through
// a link; made when missing. A pipe opens at once (no writer is waited
// for) and is turned away by the caller. -1 with errno.
int openLockFile(int dir, const std::string& file)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // Another program may make or remove the file between the two opens.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::openat(dir, file.c_str(), kFlags | O_NONBLOCK);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::openat(dir, file.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
        if (fd >= 0) {
            ::fchmod(fd, kLockFileMode);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

HostSystemInfo::HostSystemInfo(std::string run) : run_(std::move(run)) {}

HostSystemInfo::~HostSystemInfo()
{
    for (auto& [name, fd] : claims_)
        ::close(fd);
}

bool HostSystemInfo::claimProgramInstance(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (claims_.count(name))
        return true;
    const int dir = openLockFolder(run_);
    if (dir < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    const int fd = openLockFile(dir, fileNameOf(name));
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        // ELOOP: a link stands under the lock's name.
        setLastError(openError == ELOOP ? winerr::kAccessDenied : winErrorFromErrno(openError));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        setLastError(winerr::kAccessDenied);
        return false;
    }
    if (!tryExclusiveFlock(fd)) {
        ::close(fd);
        return false;
    }
    claims_[name] = fd;
    return true;
}

}  // namespace krv::host
