#include "platform/linux/FileLocks.h"

#include <sys/file.h>

#include <cerrno>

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

}  // namespace krv
