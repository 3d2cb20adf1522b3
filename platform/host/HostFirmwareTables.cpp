/*
 * Lists and reads the ACPI tables that Linux exports as files in the folder under the sysfs root.
 * acpiTableIds keeps the regular files whose names pass tableName, sorts them, and packs each
 * name's first four characters into a 32-bit id, so SSDT1 and SSDT2 give the same id.
 * readAcpiTable turns an id back into four characters and reads the bare-named file, or else the
 * one ending in "1". Failures are reported through the thread's last error, mapped from errno.
 */
#include "platform/host/HostFirmwareTables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/LastError.h"

namespace krv::host {

namespace {

// A table's file name: four signature characters, then perhaps a number.
bool tableName(const std::string& name)
{
    if (name.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_')
            return false;
    // The rest must be digits, and an empty rest passes, so both "MCFG" and "SSDT12" qualify.
    return std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c); });
}

uint32_t idOf(const std::string& name)
{
    // Character 0 goes in the low byte, so "MCFG" gives 0x4746434D, its bytes in memory order on a
    // little-endian machine.
    return uint32_t(uint8_t(name[3])) << 24 | uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[1])) << 8 |
           uint8_t(name[0]);
}

std::string signatureOf(uint32_t id)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(id >> (8 * i));
    return s;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved across close because readAcpiTable inspects it after a failure.
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool HostFirmwareTables::acpiTableIds(std::vector<uint32_t>& ids) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    // An error from the iterator or from is_regular_file ends the walk, and the whole listing then
    // fails.
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (tableName(name) && it->is_regular_file(ec))
            names.push_back(name);
    }
    if (ec) {
        setLastErrorFromErrno(ec.value());
        return false;
    }
    std::sort(names.begin(), names.end());
    ids.clear();
    for (const std::string& name : names)
        ids.push_back(idOf(name));
    return true;
}

bool HostFirmwareTables::readAcpiTable(uint32_t tableId, std::vector<uint8_t>& table) const
{
    const std::string signature = signatureOf(tableId);
    // An id whose bytes cannot form a table file name, such as a NUL or a slash, is reported as
    // not found without touching the folder.
    if (!tableName(signature)) {
        setLastError(winerr::kNotFound);
        return false;
    }
    // The only one of its kind has the bare name; the first of several is "1".
    for (const char* suffix : {"", "1"}) {
        if (readWhole(folder() + "/" + signature + suffix, table))
            return true;
        // Only ENOENT moves on to the next name; any other error, such as EACCES without root,
        // stops and is reported.
        if (errno != ENOENT) {
            setLastErrorFromErrno(errno);
            return false;
        }
    }
    setLastError(winerr::kNotFound);
    return false;
}

}  // namespace krv::host
