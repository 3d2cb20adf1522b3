#pragma once
// Reading sysfs: attributes are short text files that may vanish between
// two reads (a device leaving), so every reader answers "none" instead of
// failing, and the callers treat none as "not there any more".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::host::sysfs {

// The attribute's text without its trailing newline (and trailing blanks
// when `trim`); none when the file cannot be read.
std::optional<std::string> read(const std::string& path, bool trim = true);
std::optional<long long> readNumber(const std::string& path, int base = 10);
std::optional<std::vector<uint8_t>> readBinary(const std::string& path);
// Names in a folder, sorted, without "." and ".."; empty when it is gone.
std::vector<std::string> list(const std::string& folder);
// The link's resolved absolute path (realpath); none when it is gone.
std::optional<std::string> resolve(const std::string& path);
// The last component of a link's target ("../../../bus/usb/drivers/uas" -> "uas").
std::optional<std::string> linkName(const std::string& path);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);

std::string parentOf(const std::string& path);
std::string baseName(const std::string& path);

}  // namespace krv::host::sysfs
