/*
 * Keeps one error number per thread, in Windows' numbering, and converts errno values to it and
 * numbers to words. setLastErrorFromErrno runs errno through winErrorFromErrno and stores the
 * result where lastError() reads it. errorInWords only formats a number and never touches the
 * stored value.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace krv {

namespace {
// thread_local, so a failure on one thread never overwrites the value another thread is about to
// read; each new thread starts at 0, success.
thread_local uint32_t t_lastError = 0;
// A command's time-out as the SCSI transports report it (the system's
// "semaphore time-out"); the words are those of the other time-outs.
constexpr uint32_t kSemaphoreTimeout = 121;
}

uint32_t lastError() { return t_lastError; }
void setLastError(uint32_t code) { t_lastError = code; }

// Several errno values share one number: EACCES, EPERM and EROFS all become 5, and both EINVAL and
// ESRCH become 87. Any errno not listed becomes 31 (kGenFailure), which errorInWords turns into
// "the device does not work".
uint32_t winErrorFromErrno(int err)
{
    switch (err) {
    case 0: return winerr::kSuccess;
    case ENOENT: return winerr::kFileNotFound;
    case ENOTDIR: return winerr::kPathNotFound;
    case EMFILE:
    case ENFILE: return winerr::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return winerr::kAccessDenied;
    case EBADF: return winerr::kInvalidHandle;
    case ENOMEM: return winerr::kNotEnoughMemory;
    case EIO: return winerr::kIoDevice;
    case EBUSY: return winerr::kBusy;
    case EEXIST: return winerr::kAlreadyExists;
    case EINVAL: return winerr::kInvalidParameter;
    case EPIPE: return winerr::kBrokenPipe;
    case ENOSPC:
    case EDQUOT: return winerr::kDiskFull;
    case ENAMETOOLONG: return winerr::kFilenameExcedRange;
    case ENOTEMPTY: return winerr::kDirNotEmpty;
    case ETIMEDOUT: return winerr::kTimeout;
    case ECANCELED:
    case EINTR: return winerr::kOperationAborted;
    case ENODEV:
    case ENXIO: return winerr::kDeviceNotConnected;
    case ENOSYS:
    case EOPNOTSUPP: return winerr::kNotSupported;
    case ESRCH: return winerr::kInvalidParameter;
    case EFAULT: return winerr::kNoAccess;
    case ELOOP: return winerr::kCantResolveFilename;
    default: return winerr::kGenFailure;
    }
}

std::string errorInWords(uint32_t code)
{
    const char* words = nullptr;
    // Codes without a case here get no words. kFileNotFound and kNotFound both read "not found",
    // so only the number tells them apart.
    switch (code) {
    case winerr::kSuccess: words = "no error number"; break;
    case winerr::kInvalidFunction: words = "not a function of this device"; break;
    case winerr::kFileNotFound: words = "not found"; break;
    case winerr::kPathNotFound: words = "folder not found"; break;
    case winerr::kTooManyOpenFiles: words = "too many open files"; break;
    case winerr::kAccessDenied: words = "access refused"; break;
    case winerr::kInvalidHandle: words = "not open"; break;
    case winerr::kNotEnoughMemory: words = "out of memory"; break;
    case winerr::kNotReady: words = "device not ready"; break;
    case winerr::kCrc: words = "data error"; break;
    case winerr::kWriteFault: words = "write fault"; break;
    case winerr::kReadFault: words = "read fault"; break;
    case winerr::kGenFailure: words = "the device does not work"; break;
    case winerr::kSharingViolation: words = "in use by another program"; break;
    case winerr::kNotSupported: words = "not supported"; break;
    case winerr::kInvalidParameter: words = "invalid parameter"; break;
    case winerr::kDiskFull: words = "disk full"; break;
    case winerr::kBusy: words = "in use"; break;
    // Three different time-out numbers, 121, 258 and 1460, all read "timed out".
    case kSemaphoreTimeout:
    case winerr::kWaitTimeout:
    case winerr::kTimeout: words = "timed out"; break;
    case winerr::kOperationAborted: words = "stopped"; break;
    case winerr::kIoDevice: words = "I/O error"; break;
    case winerr::kDeviceNotConnected: words = "the device is not connected"; break;
    case winerr::kNotFound: words = "not found"; break;
    case winerr::kBadFileType: words = "not a plain file"; break;
    case winerr::kCantResolveFilename: words = "a link, not followed"; break;
    default: break;
    }
    // The number always comes first: 5 gives "error 5 (access refused)", while 1005 has no case
    // and gives just "error 1005".
    std::string text = "error " + std::to_string(code);
    if (words)
        text += std::string(" (") + words + ")";
    return text;
}

// Returns the stored value so a caller can set and test it in one step: ENOENT stores 2 and
// returns 2.
uint32_t setLastErrorFromErrno(int err)
{
    t_lastError = winErrorFromErrno(err);
    return t_lastError;
}

}  // namespace krv
