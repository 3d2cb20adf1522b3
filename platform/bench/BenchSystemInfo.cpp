/*
 * Holds the bench's active power scheme and its per-name program-instance claims as files in one
 * folder. The scheme is read from the power_scheme file at construction, with Balanced when the
 * file is missing or unknown, and each change is written to the file before it is taken. A claim
 * is an exclusive flock on a per-name lock file; its descriptor stays open until destruction. One
 * mutex guards the scheme and the claim map.
 */
#include "platform/bench/BenchSystemInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/bench/BenchFiles.h"
#include "platform/LastError.h"
#include "platform/linux/FileLocks.h"
#include "platform/Paths.h"

namespace krv::bench {

namespace {

const std::vector<PowerScheme>& schemes()
{
    // Function-local static: built on first call and shared by knownScheme and powerSchemes
    // afterwards.
    static const std::vector<PowerScheme> kSchemes = {
        {kSchemeBalanced, "Balanced"},
        {kSchemeHighPerformance, "High performance"},
        {kSchemePowerSaver, "Power saver"},
    };
    return kSchemes;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool knownScheme(const std::string& guid)
{
    const auto& all = schemes();
    return std::any_of(all.begin(), all.end(), [&](const PowerScheme& s) { return s.guid == guid; });
}

// A claim name as a file-name part: letters, digits, '-', '_' and '.' stay.
std::string fileNamePart(const std::string& name)
{
    std::string part;
    for (char c : name)
        part += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return part;
}

}  // namespace

BenchSystemInfo::BenchSystemInfo(std::string folder) : folder_(std::move(folder)), active_(kSchemeBalanced)
{
    std::string text, ignored;
    if (readTextFile(powerSchemePath(folder_), text, ignored)) {
        // Only the first line counts, lowercased; an unreadable file or unknown text leaves
        // Balanced.
        std::string line = lowerCase(text.substr(0, text.find('\n')));
        if (knownScheme(line))
            active_ = line;
    }
}

BenchSystemInfo::~BenchSystemInfo()
{
    for (auto& [name, fd] : claims_)
        ::close(fd);
}

std::string BenchSystemInfo::powerSchemePath(const std::string& folder) { return joinPath(folder, "power_scheme"); }

std::string BenchSystemInfo::instanceLockPath(const std::string& folder, const std::string& name)
{
    return joinPath(folder, "instance-" + fileNamePart(name) + ".lock");
}

std::vector<PowerScheme> BenchSystemInfo::powerSchemes() { return schemes(); }

std::string BenchSystemInfo::activePowerScheme()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool BenchSystemInfo::setActivePowerScheme(const std::string& guid)
{
    // Lowercasing makes the check and the stored text case-insensitive; the check needs no lock
    // since it reads only the static list.
    const std::string wanted = lowerCase(guid);
    if (!knownScheme(wanted)) {
        setLastError(winerr::kFileNotFound);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writeFileAtomic(powerSchemePath(folder_), wanted + "\n"))
        return false;
    // active_ changes only after the write succeeds, so memory and file agree when it fails.
    active_ = wanted;
    return true;
}

bool BenchSystemInfo::claimProgramInstance(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A name this object already holds is claimed again without reopening; the first descriptor
    // stays.
    if (claims_.count(name))
        return true;
    const std::string path = instanceLockPath(folder_, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    // The descriptor is closed on a failed lock, so claims_ holds a name only while its flock is
    // held.
    if (!tryExclusiveFlock(fd)) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open to keep the lock; the destructor's close releases it.
    claims_[name] = fd;
    return true;
}

}  // namespace krv::bench
