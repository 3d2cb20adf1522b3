#include "platform/linux/FileLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"

namespace krv {

bool tryExclusiveFlock(int fd)
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return true;
    setLastError(errno == EWOULDBLOCK ? winerr::kAlreadyExists : winErrorFromErrno(errno));
    return false;
}

namespace {

constexpr mode_t kLockFileMode = 0664;

// What the holder wrote into the lock file, on one line.
std::string holderOf(int fd)
{
    char text[128] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, n > 0 ? static_cast<size_t>(n) : 0);
    holder = holder.substr(0, holder.find_first_of("\r\n"));
    return holder.empty() ? "another program" : holder;
}

}  // namespace

ExclusiveLockFile::~ExclusiveLockFile() { unlock(); }

bool ExclusiveLockFile::tryLock(const std::string& path, std::string& why)
{
    if (fd_ >= 0)
        return true;
    // No link is followed and nothing but a plain file is taken: a lock
    // file put elsewhere through a link would lock nothing of this folder.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                          kLockFileMode);
    if (fd < 0) {
        const int err = errno;
        why = err == ELOOP ? path + " is a link" : "could not open " + path + ": " + std::strerror(err);
        setLastError(err == ELOOP ? winerr::kAccessDenied : winErrorFromErrno(err));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = path + " is not a plain file";
        setLastError(winerr::kAccessDenied);
        return false;
    }
    // The process's umask narrowed what the open made; the station's group
    // shares the folder.
    if ((st.st_mode & 0777) != kLockFileMode && st.st_uid == ::geteuid())
        ::fchmod(fd, kLockFileMode);
    if (!tryExclusiveFlock(fd)) {
        const uint32_t error = lastError();
        why = error == winerr::kAlreadyExists ? holderOf(fd) + " holds " + path
                                              : "could not lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        setLastError(error);
        return false;
    }
    char host[64] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string holder = "process " + std::to_string(::getpid()) + " on " + host + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, holder.data(), holder.size(), 0);
    fd_ = fd;
    return true;
}

void ExclusiveLockFile::unlock()
{
    if (fd_ < 0)
        return;
    // The holder's line goes first: a program that finds the file unlocked
    // must not read a holder that has left.
    (void)!::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace krv
