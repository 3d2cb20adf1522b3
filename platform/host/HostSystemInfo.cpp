#include "platform/host/HostSystemInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/LastError.h"
#include "platform/linux/FileLocks.h"

namespace krv::host {

namespace {

// Root's, read by all: an operator's program reaches the file inside.
constexpr mode_t kFolderMode = 0755;
// Root's and the group's: a user of neither cannot open it, so cannot hold it.
constexpr mode_t kLockFileMode = 0660;

// A claim name as a file name: letters, digits, '-', '_' and '.' stay.
std::string fileNameOf(const std::string& name)
{
    std::string file;
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return file + ".lock";
}

// Sets errno to `err` and returns -1, with the reason in `why`.
int refuse(std::string& why, std::string text, int err)
{
    why = std::move(text);
    errno = err;
    return -1;
}

// Root, or the user this program runs as (a test's machine tree is its own).
bool ownedByUs(const struct stat& st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// The tool's folder under /run, made when it has none yet. -1 with errno
// and the reason in `why` when it cannot be had or is not the tool's own.
int openToolFolder(const std::string& folder, std::string& why)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int dir = ::open(folder.c_str(), kFlags);
    if (dir < 0 && errno == ENOENT) {
        const bool made = ::mkdir(folder.c_str(), kFolderMode) == 0;
        if (!made && errno != EEXIST)
            return refuse(why, "could not make " + folder + ": " + std::strerror(errno), errno);
        dir = ::open(folder.c_str(), kFlags);
        // The process's umask narrowed what mkdir made.
        if (dir >= 0 && made)
            ::fchmod(dir, kFolderMode);
    }
    if (dir < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR)
            return refuse(why, folder + " is not a folder of its own (a link or a file stands there)", EACCES);
        return refuse(why, "could not open " + folder + ": " + std::strerror(err), err);
    }
    // A member of the group who may write the folder could remove the held
    // lock file, and a second program would then make a new one and start.
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !ownedByUs(st) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(dir);
        std::string text = folder + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
        if (st.st_mode & S_IWOTH)
            text = folder + " may be written by any user";
        else if (st.st_mode & S_IWGRP)
            text = folder + " may be written by group " + std::to_string(st.st_gid);
        return refuse(why, text, EACCES);
    }
    return dir;
}

// The lock file, opened read-write and never through a link; made when
// missing. A pipe opens at once (no writer is waited for) and is turned
// away after. -1 with errno and the reason in `why`.
int openLockFile(int dir, const std::string& path, const std::string& file, std::string& why)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // Another program may make or remove the file between the two opens.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::openat(dir, file.c_str(), kFlags | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dir, file.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
            if (fd >= 0)
                ::fchmod(fd, kLockFileMode);
            else if (errno == EEXIST)
                continue;
        }
        if (fd >= 0)
            return fd;
        const int err = errno;
        if (err == ELOOP)
            return refuse(why, path + " is a link", EACCES);
        if (err == EACCES || err == EPERM)
            return refuse(why,
                          "this user may not open " + path +
                              " (root and the station's group may; its package makes the file for the group)",
                          err);
        return refuse(why, "could not open " + path + ": " + std::strerror(err), err);
    }
    return refuse(why, path + " came and went while it was opened", EAGAIN);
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
    refusal_.clear();
    if (claims_.count(name))
        return true;
    const std::string folder = run_ + "/krv";
    const int dir = openToolFolder(folder, refusal_);
    if (dir < 0) {
        setLastError(errno == EACCES ? winerr::kAccessDenied : winErrorFromErrno(errno));
        return false;
    }
    const std::string file = fileNameOf(name);
    const std::string path = folder + "/" + file;
    const int fd = openLockFile(dir, path, file, refusal_);
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        setLastError(openError == EACCES ? winerr::kAccessDenied : winErrorFromErrno(openError));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !ownedByUs(st)) {
        refusal_ = S_ISREG(st.st_mode) && st.st_nlink == 1
                       ? path + " belongs to user " + std::to_string(st.st_uid) + ", not to root"
                       : path + " is not a plain file of its own";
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

std::string HostSystemInfo::claimRefusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusal_;
}

}  // namespace krv::host
