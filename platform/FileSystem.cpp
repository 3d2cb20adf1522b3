#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace krv {

namespace {

bool fail(int err)
{
    setLastErrorFromErrno(err);
    return false;
}

int openFlags(File::Mode mode)
{
    switch (mode) {
    case File::Mode::Read: return O_RDONLY;
    case File::Mode::ReadWrite: return O_RDWR;
    case File::Mode::CreateTruncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case File::Mode::Append: return O_WRONLY | O_CREAT | O_APPEND;
    case File::Mode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_APPEND;
    }
    return O_RDONLY;
}

bool writeAll(int fd, const void* buffer, size_t size, size_t& done)
{
    const char* p = static_cast<const char*>(buffer);
    done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            return fail(ENOSPC);
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& path)
{
    std::string folder = parentFolder(path);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The platform's file media, when a backend has them.
FileMedia* fileMedia()
{
    Platform* platform = Platform::currentOrNull();
    return platform ? platform->fileMedia() : nullptr;
}

// What O_DIRECT asks of the buffer, the offset and the length: a page
// covers every logical block size a disk has (512 and 4096 bytes).
constexpr size_t kDirectAlignment = 4096;

// True when the page cache holds a page of the file's first `size` bytes,
// or when that cannot be told (then the cache is read as before).
bool anyPageCached(int fd, size_t size)
{
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return true;
    const size_t pages = (size + kDirectAlignment - 1) / kDirectAlignment;
    std::vector<unsigned char> resident(pages);
    const bool known = ::mincore(map, size, resident.data()) == 0;
    ::munmap(map, size);
    if (!known)
        return true;
    for (unsigned char page : resident)
        if (page & 1)
            return true;
    return false;
}

// Reads at `offset` until `size` bytes or the end of the file; `done` is
// what was read. False (errno set) only on an error.
bool preadAll(int fd, char* p, size_t size, uint64_t offset, size_t& done)
{
    done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the first `size` bytes of the file (a multiple of the alignment,
// into an aligned buffer) with O_DIRECT, set on the descriptor for this read
// only. `done` is what was read: short at the file's end, or where a read
// came back short of a whole block (a network or FUSE file system may), as
// the next direct read would start unaligned. False with `refused` when the
// file system takes no direct reads (nothing read then), false with errno
// on an error.
bool readDirect(int fd, char* p, size_t size, size_t& done, bool& refused)
{
    done = 0;
    refused = false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        refused = true;
        return false;
    }
    bool ok = true;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            refused = done == 0 && errno == EINVAL;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
        if (n == 0 || n % kDirectAlignment != 0)
            break;
    }
    const int err = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = err;
    return ok;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(std::exchange(other.device_, 0)),
      sizeWhenOpened_(std::exchange(other.sizeWhenOpened_, 0))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        device_ = std::exchange(other.device_, 0);
        sizeWhenOpened_ = std::exchange(other.sizeWhenOpened_, 0);
    }
    return *this;
}

bool File::open(const std::string& path, Mode mode, Links links)
{
    close();
    const bool reading = mode == Mode::Read || mode == Mode::ReadWrite;
    // An emulated volume refuses a name its file system cannot hold, as
    // the kernel's driver of a real one refuses the create.
    FileMedia* media = fileMedia();
    if (!reading && media && !media->takesNames(path))
        return false;
    // Never blocks in open(): a named pipe put where a file is expected
    // would otherwise wait for a writer forever.
    const int flags = openFlags(mode) | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    if (reading) {
        // What the system reads comes from files; a folder, pipe, socket or
        // device node in their place is refused, judged on the descriptor
        // itself so nothing can be swapped in between the check and the
        // open. A regular file takes no notice of O_NONBLOCK, so it stays.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            if (S_ISDIR(st.st_mode))
                return fail(EISDIR);
            setLastError(winerr::kAccessDenied);
            return false;
        }
        adopt(fd, path, true, static_cast<uint64_t>(st.st_size));
    } else {
        // The kernel refuses a folder opened for writing (EISDIR). Anything
        // else written, a pipe or a terminal as much as a file, takes the
        // writes blocking: only the status flags are set, O_NONBLOCK gone.
        ::fcntl(fd, F_SETFL, openFlags(mode));
        adopt(fd, path, false, 0);
    }
    return true;
}

void File::adopt(int fd, const std::string& path, bool reading, uint64_t size)
{
    fd_ = fd;
    sizeWhenOpened_ = reading ? size : 0;
    if (FileMedia* media = fileMedia())
        device_ = media->deviceOf(path);
}

bool File::openShared(const std::string& path, Mode mode)
{
    close();
    const bool reading = mode == Mode::Read || mode == Mode::ReadWrite;
    // A file found is opened without O_CREAT or O_TRUNC, so nothing in a
    // file's place (a pipe, a device node) is made or emptied before it is
    // judged; only a missing file is made, with O_EXCL, which the kernel
    // never lets follow a link.
    const int found = (reading ? openFlags(mode) : (O_WRONLY | (mode == Mode::Append ? O_APPEND : 0))) |
                      O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
    const int made = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW |
                     (mode == Mode::Append || mode == Mode::CreateNew ? O_APPEND : 0);
    int fd = -1;
    bool created = false;
    // Another program may make or remove the file between the two opens.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        if (mode != Mode::CreateNew) {
            do {
                fd = ::open(path.c_str(), found);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0 || errno != ENOENT || reading)
                break;
        }
        do {
            fd = ::open(path.c_str(), made, kSharedFileMode);
        } while (fd < 0 && errno == EINTR);
        created = fd >= 0;
        if (fd >= 0 || errno != EEXIST || mode == Mode::CreateNew)
            break;
    }
    if (fd < 0) {
        // A folder opened to write, and a pipe or device node without its
        // other end, are refused by the kernel before the descriptor could be
        // judged: not plain files either.
        if (errno == EISDIR || errno == ENXIO) {
            setLastError(winerr::kBadFileType);
            return false;
        }
        return fail(errno == EEXIST && mode != Mode::CreateNew ? EAGAIN : errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    // A second name of a file elsewhere (a hard link a member made to a
    // file of root's) is no file of the folder's own.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        setLastError(winerr::kBadFileType);
        return false;
    }
    // The umask narrowed what the open made; a file found keeps its mode. A
    // file system without modes (a network share) keeps its own: no failure.
    if (created)
        ::fchmod(fd, kSharedFileMode);
    if (mode == Mode::CreateTruncate && !created && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    // A plain file takes no notice of O_NONBLOCK; it goes all the same.
    ::fcntl(fd, F_SETFL, (created ? made : found) & O_APPEND);
    adopt(fd, path, reading, static_cast<uint64_t>(st.st_size));
    return true;
}

bool File::read(void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (fd_ < 0)
        return fail(EBADF);
    char* p = static_cast<char*>(buffer);
    while (done < size) {
        ssize_t n = ::read(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return passedThroughMedia(p, done);
}

bool File::readFromStart(void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (fd_ < 0)
        return fail(EBADF);
    char* p = static_cast<char*>(buffer);
    const size_t whole = size / kDirectAlignment * kDirectAlignment;
    if (whole > 0 && reinterpret_cast<uintptr_t>(p) % kDirectAlignment == 0 && !anyPageCached(fd_, whole)) {
        bool refused = false;
        if (!readDirect(fd_, p, whole, done, refused) && !refused)
            return fail(errno);
    }
    // The rest through the cache; at the file's end this finds nothing.
    size_t rest = 0;
    if (!preadAll(fd_, p + done, size - done, done, rest))
        return fail(errno);
    done += rest;
    if (::lseek(fd_, static_cast<off_t>(done), SEEK_SET) < 0)
        return fail(errno);
    return passedThroughMedia(p, done);
}

bool File::passedThroughMedia(char* data, size_t& done)
{
    if (device_ && done > 0) {
        FileMedia* media = fileMedia();
        if (media && !media->readTransfer(device_, reinterpret_cast<uint8_t*>(data), done)) {
            done = 0;
            return false;
        }
    }
    return true;
}

bool File::write(const void* buffer, size_t size, size_t& done)
{
    done = 0;
    if (fd_ < 0)
        return fail(EBADF);
    FileMedia* media = device_ ? fileMedia() : nullptr;
    if (!media || size == 0)
        return writeAll(fd_, buffer, size, done);
    // The device hands back other bytes only when it stores other bytes
    // than it was given; otherwise the caller's buffer is written as it is.
    std::vector<uint8_t> stored;
    if (!media->writeTransfer(device_, static_cast<const uint8_t*>(buffer), size, stored))
        return false;
    if (stored.empty())
        return writeAll(fd_, buffer, size, done);
    return writeAll(fd_, stored.data(), stored.size(), done);
}

bool File::seek(uint64_t offset)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail(errno);
    return true;
}

bool File::size(uint64_t& bytes)
{
    bytes = 0;
    if (fd_ < 0)
        return fail(EBADF);
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail(errno);
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::truncate(uint64_t bytes)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
        return fail(errno);
    return true;
}

bool File::sync()
{
    if (fd_ < 0)
        return fail(EBADF);
    // A file on an emulated volume is flushed by the device that holds it.
    if (FileMedia* media = device_ ? fileMedia() : nullptr)
        return media->flush(device_);
    if (::fsync(fd_) != 0)
        return fail(errno);
    return true;
}

void File::adviseSequential()
{
    if (fd_ >= 0)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool File::takeTimesAndModeOf(const File& source)
{
    if (fd_ < 0 || source.fd_ < 0)
        return fail(EBADF);
    struct stat st {};
    if (::fstat(source.fd_, &st) != 0)
        return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd_, times) != 0)
        return fail(errno);
    if (::fchmod(fd_, st.st_mode & 07777) != 0)
        return fail(errno);
    return true;
}

bool File::close()
{
    if (fd_ < 0)
        return true;
    int fd = std::exchange(fd_, -1);
    device_ = 0;
    if (::close(fd) != 0)
        return fail(errno);
    return true;
}

std::string executablePath()
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            fail(errno);
            return {};
        }
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

bool pathAccessible(const std::string& path, bool needRead, bool needWrite)
{
    int mode = F_OK;
    if (needRead)
        mode |= R_OK;
    if (needWrite)
        mode |= W_OK;
    if (::access(path.c_str(), mode) != 0)
        return fail(errno);
    return true;
}

namespace {

bool processGone(const std::string& digits)
{
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long pid = std::stol(digits);
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A writer killed between its temporary file and the rename leaves the
// temporary behind (a report can be large). The next write of the same
// file removes those of writers that are gone, never a live one's.
void removeLeftoverTemporaries(const std::string& path)
{
    static std::mutex s_mutex;
    static std::set<std::string> s_cleaned;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        if (!s_cleaned.insert(path).second)
            return;
    }
    const std::string folder = parentFolder(path);
    const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".tmp";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t dot = name.find('.', prefix.size());
        if (dot == std::string::npos || !processGone(name.substr(prefix.size(), dot - prefix.size())))
            continue;
        ::unlink(joinPath(folder.empty() ? "." : folder, name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

bool writeFileAtomic(const std::string& path, std::string_view data)
{
    removeLeftoverTemporaries(path);
    static std::atomic<unsigned> s_counter{0};
    const std::string temp =
        path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(s_counter.fetch_add(1));

    // What stands at the path is judged without following it: a link
    // planted there is refused, not replaced and not written through.
    struct stat old {};
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    if (existed && S_ISLNK(old.st_mode)) {
        setLastError(winerr::kCantResolveFilename);
        return false;
    }
    if (existed && !S_ISREG(old.st_mode)) {
        setLastError(winerr::kBadFileType);
        return false;
    }
    const mode_t mode = existed ? (old.st_mode & 07777) : kSharedFileMode;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(errno);
    size_t done = 0;
    bool ok = writeAll(fd, data.data(), data.size(), done);
    // Set explicitly: the umask would narrow what the open made.
    if (ok && ::fchmod(fd, mode) != 0)
        ok = fail(errno);
    if (ok && ::fsync(fd) != 0)
        ok = fail(errno);
    if (::close(fd) != 0 && ok)
        ok = fail(errno);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = fail(errno);
    if (!ok) {
        uint32_t err = lastError();
        ::unlink(temp.c_str());
        setLastError(err);
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool appendToFile(const std::string& path, std::string_view data)
{
    File f;
    if (!f.openShared(path, File::Mode::Append))
        return false;
    size_t done = 0;
    if (!f.write(data.data(), data.size(), done))
        return false;
    return f.close();
}


}  // namespace krv
