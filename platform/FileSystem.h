#pragma once
// What standard C++ lacks for the system's file work: descriptors that can be
// flushed to the medium, whole-file replacement that a crash cannot leave
// half-written, appends that other threads cannot split, and the path of the
// running program. Every failing call sets the per-thread last error
// (platform/LastError.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

class File {
public:
    enum class Mode {
        Read,             // existing file, read only
        ReadWrite,        // existing file, read and write
        CreateTruncate,   // write; created when missing, emptied when present
        Append,           // write at the end; created when missing, never emptied
        CreateNew,        // write at the end; fails when anything (a file, a link) is in the way
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Whether the path's last part may be a symbolic link that the open
    // follows. Refuse fails on a link with the last error 1921.
    enum class Links { Follow, Refuse };

    // Read and ReadWrite open regular files only (a pipe, socket or device
    // node is refused with access denied); no mode ever blocks in open().
    bool open(const std::string& path, Mode mode, Links links = Links::Follow);
    // Opens a file of the station's shared data folder (settings, day's
    // logs, message and report files, diskpart scripts), which the whole
    // group may write: the last part of the path is never followed (a link
    // fails with the last error 1921), anything but a plain file of one name
    // is refused on the descriptor (the last error 222), and a file the open makes gets
    // kSharedFileMode whatever the umask, so every operator may write it.
    bool openShared(const std::string& path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }

    // Reads until `size` bytes or the end of the file; `done` is what was
    // read. False only on an error.
    bool read(void* buffer, size_t size, size_t& done);
    // Reads from the file's start as read() does, leaving the offset where
    // the read ended. A file the page cache holds none of is read from the
    // medium straight into the buffer (O_DIRECT), as `dd iflag=direct`
    // does, when the buffer is page-aligned and the file system takes it:
    // reading through the cache costs a page of cache and a copy per 4 KiB,
    // which on a slow host CPU makes the read much slower than the drive.
    // A file with any page cached, an unaligned buffer and the part after
    // the last whole page are read through the cache, as read() does. Asked
    // for more than the file holds, a direct read may leave the rest of the
    // file's last block in the buffer after `done`.
    bool readFromStart(void* buffer, size_t size, size_t& done);
    // Writes all `size` bytes, going on after partial writes; `done` is what
    // was written. False on an error.
    bool write(const void* buffer, size_t size, size_t& done);
    bool seek(uint64_t offset);
    bool size(uint64_t& bytes);
    // Cuts the file (opened to write) back to `bytes`.
    bool truncate(uint64_t bytes);
    // The size of a file opened to read (Read, ReadWrite) as open() found
    // it, without asking again; 0 for the writing modes.
    uint64_t sizeWhenOpened() const { return sizeWhenOpened_; }
    // Flushes the file's data and metadata to the medium.
    bool sync();
    // The file will be read from start to end (a hint; never fails).
    void adviseSequential();
    // Gives this file the access and modification times and the permission
    // bits of `source`, both open: no path is looked up again, so nothing
    // put in a file's place since its open is changed.
    bool takeTimesAndModeOf(const File& source);
    bool close();

private:
    // Takes `fd` as the open file and notes its size when `reading`.
    void adopt(int fd, const std::string& path, bool reading, uint64_t size);
    // Hands what was just read to the medium of an emulated volume; `done`
    // becomes 0 when the device failed the transfer.
    bool passedThroughMedia(char* data, size_t& done);

    int fd_ = -1;
    int device_ = 0;  // the emulated device holding the file; 0: none
    uint64_t sizeWhenOpened_ = 0;
};

// The permission bits of a file the programs make in the shared data folder:
// its owner and the station's group read and write it, others read it.
constexpr unsigned kSharedFileMode = 0664;

// Full path of the running program's executable; empty on failure.
std::string executablePath();

// True when the path exists and the process may read (and, when asked,
// write) it.
bool pathAccessible(const std::string& path, bool needRead, bool needWrite);

// Replaces `path` with `data`: written to a temporary file in the same
// folder, flushed, then renamed over the old file. Readers see the old or
// the new content, never a part. An existing file's permission bits are
// kept; a new one gets kSharedFileMode. A link or anything but a plain file
// at `path` is refused as File::openShared refuses it, never replaced.
bool writeFileAtomic(const std::string& path, std::string_view data);

// Appends `data` to `path` (opened as File::openShared does, made when
// missing) in one write, so lines of concurrent writers never interleave.
bool appendToFile(const std::string& path, std::string_view data);

}  // namespace krv
