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

// The lock's folder: under the machine's /run, where only root makes
// anything, so no other user can plant a folder or a file there first.
constexpr const char* kLockFolder = "/krv";
constexpr mode_t kLockFolderMode = 0755;
// Only its owner opens it: a user who may not run the tool cannot hold a
// lock on it (flock takes any descriptor, read-only too).
constexpr mode_t kLockFileMode = 0600;

// A claim name as a file name: letters, digits, '-', '_' and '.' stay.
std::string fileNameOf(const std::string& name)
{
    std::string file;
    for (char c : name)
        file += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return file + ".lock";
}

// Owned by root or by this program's own user, as a folder or file that
// nobody else could have put there is.
bool ownedHere(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// The lock folder, made when missing. -1 with `why` in words.
int openLockFolder(const std::string& folder, std::string& why)
{
    if (::mkdir(folder.c_str(), kLockFolderMode) == 0)
        (void)::chmod(folder.c_str(), kLockFolderMode);  // the umask narrowed it
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        why = folder + (errno == ELOOP || errno == ENOTDIR ? " is not a folder (a link, or a file)"
                                                           : ": " + std::string(std::strerror(errno)));
        return -1;
    }
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !ownedHere(st)) {
        why = folder + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
        ::close(dir);
        return -1;
    }
    // Ours, but made under a wide umask: only its owner writes in it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        (void)::fchmod(dir, st.st_mode & 07755);
    return dir;
}

// The lock file, opened read-write and never through a link; made when
// missing. A pipe opens at once (no writer is waited for) and is turned
// away by the caller. -1 with errno.
int openLockFile(int dir, const std::string& file)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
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

HostSystemInfo::HostSystemInfo(std::string run, std::function<void(const std::string&)> note)
    : run_(std::move(run)), note_(std::move(note))
{
}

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
    const std::string folder = run_ + kLockFolder;
    const std::string path = folder + "/" + fileNameOf(name);
    std::string why;
    const int dir = openLockFolder(folder, why);
    if (dir < 0)
        return refuse(winerr::kAccessDenied, "the one-instance lock's folder " + why);
    const int fd = openLockFile(dir, fileNameOf(name));
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        // ELOOP: a link stands under the lock's name.
        if (openError == ELOOP)
            return refuse(winerr::kAccessDenied, "the one-instance lock " + path + " is a link");
        return refuse(openError == EACCES ? winerr::kAccessDenied : winErrorFromErrno(openError),
                      "the one-instance lock " + path + ": " + std::strerror(openError) +
                          (openError == EACCES ? " (the programs run as root)" : ""));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !ownedHere(st)) {
        ::close(fd);
        return refuse(winerr::kAccessDenied, "the one-instance lock " + path +
                                                 " is not a plain file of its own owned by root");
    }
    // Left by an earlier run that let others open it.
    if ((st.st_mode & 077) != 0)
        (void)::fchmod(fd, kLockFileMode);
    if (!tryExclusiveFlock(fd)) {
        ::close(fd);
        return false;
    }
    claims_[name] = fd;
    return true;
}

bool HostSystemInfo::refuse(uint32_t error, const std::string& why)
{
    if (note_)
        note_("host: " + why + "\n");
    setLastError(error);
    return false;
}

}  // namespace krv::host
